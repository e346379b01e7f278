// The update manager over the update library: configures its appcast (the service's
// feed under the account's updates URL), the program's details, the key that signs the
// installers and the callbacks. Outside beta testing and manual checks it answers the
// library's version question from the build version the web API gives for the account,
// not from the feed. The library's callbacks are plain functions and reach the one
// instance through a process-wide pointer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "desktop/AbstractUpdateManager.h"

class ISettingsRepository;

class WinSparkleUpdateManager : public AbstractUpdateManager {
    Q_OBJECT

 public:
    // `settings` gives the beta-test switch; `appLocaleName` the short interface
    // language ("en" or "ru") of the feed's file name and of the library;
    // `closePermissionTimeout` how long the library waits for the permission to close the
    // program before it closes it all the same.
    WinSparkleUpdateManager(std::shared_ptr<ISettingsRepository> settings, std::function<std::string()> appLocaleName,
                            std::chrono::milliseconds closePermissionTimeout = std::chrono::seconds(20));
    ~WinSparkleUpdateManager() override;

    void configure(const std::string& company, const std::string& appName, const std::string& appVersion,
                   const std::string& updatesUrl, const std::string& buildVersion) override;
    void checkForUpdatesWithUi() override;
    void approve(bool approved) override;
    void setLanguage(const std::string& language) override;
    void cleanup() override;
    void checkForUpdatesInBackground() override;
    std::string language() override { return language_; }
    std::string company() override { return company_; }
    std::string appName() override { return appName_; }
    std::string appVersion() override { return appVersion_; }
    std::string updatesUrl() override { return updatesUrl_; }
    std::string buildVersion() override { return buildVersion_; }

    // The feed's address for these settings: <updates URL>/win/[beta/]appcast_<locale>.xml.
    static std::string appcastUrl(const std::string& updatesUrl, bool betaTesting, const std::string& localeName);
    // The comparator of automatic checks: -1, 0 or 1 as this program's version is older
    // than, equal to or newer than the account's build version; `second` (the feed's
    // version) is only reported.
    static int compareBuildVersion(const std::string& first, const std::string& second);

 signals:
    void approved(bool value);

 private:
    void initWinSparkle();

    static int canShutdownCallback();
    static void shutdownRequestCallback();
    static void didFinishUpdateCallback();
    static int (*versionComparatorProvider())(const std::string&, const std::string&);

    std::string language_;
    std::string company_;
    std::string appName_;
    std::string appVersion_;
    std::string updatesUrl_;
    std::string buildVersion_;
    std::atomic<bool> manualCheck{false};
    std::shared_ptr<ISettingsRepository> settings;
    std::function<std::string()> appLocaleName;
    std::chrono::milliseconds closePermissionTimeout;
};
