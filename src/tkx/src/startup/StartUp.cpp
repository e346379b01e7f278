/*
 * Takes the process from its environment variables to its exit code, in an order that matters.
 * Process-wide settings come first, then the libraries, the log and the settings repository, and
 * only then the application object. A start that finds another instance sends it a message and
 * ends with code 0; otherwise services are built and the interface runs. The dock filter and later
 * starts both lead to the same raise call. Teardown destroys the application before the settings,
 * curl and Winsock it may still use.
 */
#include "startup/StartUp.h"

#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <QOperatingSystemVersion>
#include <QQuickStyle>
#include <QtDebug>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <spdlog/spdlog.h>

#include <boost/filesystem/path.hpp>

#include <cstdio>
#include <cstdlib>

#include "common/crash_handler.h"
#include "common/qt_message_log.h"
#include "desktop/DockClickEventFilter.h"
#include "program/AppPaths.h"
#include "program/AppVersion.h"
#include "program/Logging.h"
#include "settings/ProdSettingsRepository.h"
#include "singleapp/QtSingleApplication.h"
#include "startup/UsableLocale.h"
#include "system/SystemInfo.h"
#include "winshim/mutex.h"
#include "winshim/winsock.h"

// Outside any namespace, as the resource system asks.
static void initCompiledResources() { Q_INIT_RESOURCE(tkx_resources); }

namespace startup {

namespace {

const char kOrganizationName[] = "TalvexVPN";
const char kOrganizationDomain[] = "org";
const char kApplicationName[] = "Talvex VPN";

}  // namespace

// An existing mutex of this name is opened just the same and that case is not looked at, so
// finding a running instance is left to handOverToRunningInstance.
ProgramMutex::ProgramMutex() : handle(CreateMutexA(nullptr, FALSE, kProgramMutexName)) {}

ProgramMutex::~ProgramMutex() {
    if (handle) CloseHandle(handle);
}

void initResources() { initCompiledResources(); }

// True means that another instance was found, not that it took the message; run then skips the
// services and the interface.
bool handOverToRunningInstance(QtSingleApplication& app) {
    if (!app.isRunning()) return false;
    qInfo() << "Attempt to send message to the primary process";
    app.sendMessage(kRiseUpMessage, 5000);
    return true;
}

void onInstanceMessage(const QString& text, const std::function<void()>& raise) {
    qInfo() << "Message received" << text;
    // The text must match exactly, and an empty callback is skipped because calling an empty
    // std::function throws.
    if (text == kRiseUpMessage && raise) raise();
}

void loadBundledFonts() {
    const QDir fonts(QStringLiteral(":/fonts/Roboto"), QStringLiteral("*.ttf"), QDir::Name, QDir::Files);
    // entryList gives bare file names, so filePath has to put the resource folder back in front.
    for (const QString& file : fonts.entryList()) QFontDatabase::addApplicationFont(fonts.filePath(file));
}

int run(int& argc, char** argv, ProgramParts& parts) {
    qputenv("LOG2FILE", "1");
    // Qt Quick reads this when it picks its render loop; "basic" keeps rendering on the GUI
    // thread.
    qputenv("QSG_RENDER_LOOP", "basic");
    // Before the first file name is converted; said once the log is open.
    const std::string localeWarning = useUsableLocale();

    WSADATA wsa{};
    // WSAStartup returns its error code directly. Nothing that needs cleaning up has been started
    // yet, so a plain return is enough.
    if (const int failed = WSAStartup(0x0202, &wsa)) {
        // Before the log exists: the only place left to say it.
        std::fprintf(stderr, "WSAStartup failed: %d\n", failed);
        return 1;
    }
    // Qt reads this attribute and the high-DPI ones below while the application object is
    // constructed, so they must be set before createApplication.
    if (QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows10)
        QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    // RegistrySettings::openUserScope builds its key from the organisation and application names,
    // so they must be set before anything opens those settings.
    QCoreApplication::setOrganizationName(kOrganizationName);
    QCoreApplication::setOrganizationDomain(kOrganizationDomain);
    QCoreApplication::setApplicationName(kApplicationName);
    qputenv("QT_DPI_ADJUSTMENT_POLICY", "AdjustDpi");
    QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    curl_global_init(CURL_GLOBAL_ALL);

    auto logger =
        createLogger(kApplicationName, logsFolderPath().toStdString(), kLogPattern, kLogFileBytes, kLogRotatedFiles);
    // Without a logger, spdlog's own default stays in use and start-up goes on.
    if (logger) spdlog::set_default_logger(logger);
    initOpenSslSecureHeap();
    // Qt messages take this route only from here on, which is why the locale warning was held back
    // until the next line.
    qInstallMessageHandler(qt_message_log::handler);
    if (!localeWarning.empty()) qWarning().noquote() << QString::fromStdString(localeWarning);

    std::shared_ptr<ISettingsRepository> settings = std::make_shared<ProdSettingsRepository>();
    if (settings->isDefaultScale()) settings->removeScale();
    setDebugLogging(settings->devMode());

    int exitCode = 0;
    {
        // The enclosing block ends the application's life before the settings, curl and Winsock
        // are released below.
        std::unique_ptr<QtSingleApplication> app = parts.createApplication(argc, argv, settings);
        qInfo() << "\n\n Start Logging...";
        qInfo() << "Application version:" << QString::fromStdString(kApplicationVersion)
                << ", build =" << QString::fromStdString(kBuildIdentifier);
        qInfo() << "OS version:" << QString::fromStdString(osVersionText());

        // Asked before anything is built: a second start must not run the daemon
        // handshake or start services only to end right after.
        if (!handOverToRunningInstance(*app)) {
            const boost::filesystem::path dump =
                boost::filesystem::path(logsFolderPath().toStdString()) / "tkx_crash_dump.dmp";
            // Making the path wide, or narrow before that, converts through the locale that
            // useUsableLocale settled at the top of run.
            installCrashHandler(dump.wstring());
            initResources();
            loadBundledFonts();
            auto* dockFilter = new DockClickEventFilter(app.get());
            // The filter is installed before the services exist, but its signal is connected only
            // once they are built, so an early click cannot reach parts.raise.
            app->installEventFilter(dockFilter);

            exitCode = parts.buildServices(*app);
            // A code other than 0 skips the interface and becomes the program's exit code; the
            // teardown below still runs.
            if (exitCode == 0) {
                QtSingleApplication* application = app.get();
                QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationName));
                QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/Resources/AppIcon.ico")));
                QQuickStyle::setStyle(QStringLiteral("Material"));
                QObject::connect(dockFilter, &DockClickEventFilter::clickedOnDock, application,
                                 [&parts, application] { parts.raise(*application); });
                // With the application as context object, the connection ends when it is
                // destroyed, so the captured raw pointer is not used after that. The direct
                // connection runs the handler inside the emit, not through a later event.
                QObject::connect(
                    application, &QtSingleApplication::messageReceived, application,
                    [&parts, application](const QString& text) {
                        onInstanceMessage(text, [&parts, application] { parts.raise(*application); });
                    },
                    Qt::DirectConnection);
                exitCode = parts.runInterface(*app);
            }
        }
    }
    settings.reset();
    logger.reset();
    curl_global_cleanup();
    WSACleanup();
    return exitCode;
}

}  // namespace startup
