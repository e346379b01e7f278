// What the application object sees of the update manager: configure the update feed
// and the program's details, check with or without the user interface, and the
// signals by which the updater asks to close the program and reports the feed's version.
#pragma once

#include <QObject>
#include <QString>

#include <string>

class AbstractUpdateManager : public QObject {
    Q_OBJECT

 public:
    using QObject::QObject;

    virtual void configure(const std::string& company, const std::string& appName, const std::string& appVersion,
                           const std::string& updatesUrl, const std::string& buildVersion) = 0;
    virtual void checkForUpdatesWithUi() = 0;
    virtual void approve(bool approved) = 0;
    virtual void setLanguage(const std::string& language) = 0;
    // Stops the update library; until the next configure the configured details read empty.
    virtual void cleanup() = 0;
    virtual void checkForUpdatesInBackground() = 0;
    virtual std::string language() = 0;
    virtual std::string company() = 0;
    virtual std::string appName() = 0;
    virtual std::string appVersion() = 0;
    virtual std::string updatesUrl() = 0;
    virtual std::string buildVersion() = 0;

 signals:
    void permissionToUpdateRequested();
    void versionStringChanged(QString version);
    void requestPermission2Close();
    void permissionApproved();
};
