/*
 * Runs the receiver from its command line to the end of its event loop. A second instance returns
 * 0 at once. Otherwise the options and the link secret are read, logging is set up unless the run
 * is standalone, and libcurl is prepared before FBManager is built. Failures on the way return 1;
 * after that the event loop's result is the exit code.
 */
#include "ReceiverMain.h"

#include "Application.h"
#include "FBManager.h"
#include "LinkFrame.h"
#include "Logging.h"
#include "PushConfig.h"
#include "ReceiverConfig.h"

#include "common/log_secrets.h"
#include "common/qt_message_log.h"
#include "common/requests.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDebug>
#include <QTimer>

#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <memory>

int runReceiver(int argc, char* argv[]) {
    QCoreApplication::setOrganizationName(receiver_config::kOrganizationName);
    QCoreApplication::setOrganizationDomain(receiver_config::kOrganizationDomain);
    // setupLogging names the log file after the application, here tkxfb.log.
    QCoreApplication::setApplicationName(receiver_config::kApplicationName);

    Application app(argc, argv);
    if (app.isRunning()) {
        // The running receiver needs nothing from a second one.
        qInfo() << "Attempt to send message to the primary process";
        return 0;
    }

    QCommandLineParser parser;
    const QCommandLineOption logFolderOption(QStringLiteral("logFolder"), QStringLiteral("unknown"),
                                             QStringLiteral("logFolder"));
    const QCommandLineOption serverNameOption(QStringLiteral("serverName"), QStringLiteral("unknown"),
                                              QStringLiteral("serverName"));
    const QCommandLineOption settingsIniOption(QStringLiteral("settingsIni"), QStringLiteral("unknown"),
                                               QStringLiteral("settingsIni"));
    const QCommandLineOption standaloneOption(QStringLiteral("standalone"), QStringLiteral("unknown"));
    parser.addOption(logFolderOption);
    parser.addOption(serverNameOption);
    parser.addOption(settingsIniOption);
    parser.addOption(standaloneOption);
    // process() ends the program itself on an unknown option, so the code below sees only a valid
    // command line.
    parser.process(app);

    QString logFolder = parser.value(logFolderOption);
    // A missing or non-numeric serverName gives port 0.
    const int guiPort = parser.value(serverNameOption).toInt(nullptr, 10);
    const QString settingsIni = parser.value(settingsIniOption);
    const bool standalone = parser.isSet(standaloneOption);

    // The GUI proves the link with a secret made for this launch, handed over in
    // the environment so that no other process sees it on the command line.
    const QString linkSecret = qEnvironmentVariable(link_frame::kSecretVariable);
    // Removed so that processes started from here do not inherit it, and registered before
    // setupLogging opens the log.
    qunsetenv(link_frame::kSecretVariable);
    log_secrets::registerSecret(linkSecret.toStdString());

    // A standalone run opens no log file and does without a link secret.
    if (!standalone) {
        logFolder.remove(QLatin1Char('"'));
        try {
            setupLogging(logFolder);
        } catch (const std::exception& e) {
            // There is no log to write to yet, so the reason goes to stderr.
            std::fprintf(stderr, "tkxfb: cannot open the log file: %s\n", e.what());
            return 1;
        }
        qInstallMessageHandler(qt_message_log::handler);
        // Checked after the message handler is installed, so that the warning passes through it.
        if (linkSecret.isEmpty()) {
            qWarning() << "tkxfb: no link secret given; not linking to the GUI";
            return 1;
        }
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string& caBundle = push_config::endpoints().caBundlePath;
    if (!caBundle.empty()) requests::setCaBundlePath(caBundle);

    std::unique_ptr<FBManager> manager;
    try {
        manager = std::make_unique<FBManager>(guiPort, settingsIni, standalone, linkSecret);
    } catch (const std::exception& e) {
        qCritical() << "tkxfb: cannot start:" << e.what();
        return 1;
    }
    // Queued rather than called: start runs once exec() is processing events, and not at all if
    // the manager is gone by then.
    QTimer::singleShot(0, manager.get(), &FBManager::start);
    const int result = app.exec();
    // Destroys the manager while the application object still exists.
    manager.reset();
    return result;
}
