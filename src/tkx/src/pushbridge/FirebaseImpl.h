// The GUI's end of the push link: starts the push receiver `tkxfb` with a secret
// made for that launch, accepts its one connection on 127.0.0.1, registers the
// messaging token it reports with the web API, and turns each push message into
// one signal. A watchdog and a six-minute timer replace the receiver; every
// replacement first has the daemon stop the running one.
#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <string>

#include "rx/rx.h"

// What the bridge uses of the rest of the program; the application object fills it in.
struct PushBridgeLinks {
    // Registers the messaging token for the signed-in session: one request per
    // subscription, emitting whether the service accepted it (the repository's registerPush).
    std::function<rx::observable<bool>(const std::string& sessionToken, const std::string& messagingToken)>
        registerPush;
    // Asks the daemon to stop a running receiver (the daemon client's stopTkxfb).
    std::function<rx::observable<bool>()> stopReceiver;
    // True for an error that ends the session (a sign-out reply). Called on worker threads.
    std::function<bool(const std::exception_ptr&)> endsSession;
    // Takes such an error on the GUI thread and signs the user out (the error funnel).
    std::function<void(const std::exception_ptr&)> sessionEnded;
    QString receiverProgram;  // the application folder's "tkxfb"
    QString logFolder;        // the receiver's log folder
    QString settingsPath;     // the receiver's settings file, pushSettingsPath()

    int watchdogMs = 10000;       // how often a missing connection is noticed
    int restartMs = 360000;       // how often a healthy receiver is replaced anyway
    int registerRetryMs = 10000;  // the pause after a failed registration
};

// AppLocalData + "/tkxfb.ini".
QString pushSettingsPath();
// Call before Qt settings open the receiver's settings file: a damaged file is moved aside
// (logged once). False when it could not be moved: the file must not be opened.
bool pushSettingsReadable(const QString& path);

class FirebaseImpl : public QObject {
    Q_OBJECT

 public:
    // `mainThread` delivers on the GUI thread. Starts nothing.
    FirebaseImpl(PushBridgeLinks links, rx::coordination mainThread, QObject* parent = nullptr);
    ~FirebaseImpl() override;

    // Keeps the session token and (re)starts the receiver. At every start of a
    // receiver, a token that one stored but the service never acknowledged is
    // registered again.
    void initialize(const std::string& sessionToken);
    // Ends the receiver's link and any registration in flight, and deletes the
    // receiver's settings file so that the next start registers afresh.
    void stop();

 signals:
    void logout();
    void refreshLocations();
    void refreshSubscription();
    void updateUrls();
    void updateTemplates();
    void updateDomain(QString domain);
    void handleSupportMessage(QString title, QString text, int id);
    void handleTextMessage(QString title, QString text);
    void handleOpenPaymentPage(QString title, QString text);
    // Never emitted (no push event maps to it); kept: the application connects it to a refresh.
    void subscriptionEnded();
    void stopVpn();

 private:
    class Impl;
    Impl* impl;
};
