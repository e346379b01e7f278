// The application object built in-process for tests and benchmarks (see ApplicationHarness.h).
#include "ApplicationHarness.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTimer>

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ProgramUnderTest.h"
#include "app/TalvexProgram.h"
#include "common/qt_message_log.h"
#include "common/requests.h"
#include "demo/LoopbackServices.h"
#include "program/AppPaths.h"
#include "program/Logging.h"
#include "repository/WebLoginRepository.h"
#include "rx/rx.h"
#include "settings/ProdSettingsRepository.h"
#include "startup/StartUp.h"
#include "testsupport/PrivateUserFolders.h"
#include "testsupport/Process.h"
#include "testsupport/QmlWarnings.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"

namespace {

std::string rootFolder;
std::string rootPrefix;
SimDaemon* daemonSim = nullptr;
pushsim::PushSimulator* push = nullptr;
TKXApplication* app = nullptr;
QQmlApplicationEngine* pageEngine = nullptr;
QQuickWindow* programWindow = nullptr;  // runProgram's: the engine is the program's own
// What startApplication was given, for the application objects made again after it.
TKXApplicationSetup programSetup;
int* programArgc = nullptr;
char** programArgv = nullptr;
std::function<void()> startRefreshHook;

void useOwnUser(const std::string& prefix) {
    rootPrefix = "/tmp/" + prefix;
    rootFolder = tkxtest::usePrivateUserFolders(prefix);
    const std::string runtime = rootFolder + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    // Toasts stay in the emulated surface: no desktop session's notifications pop up.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + rootFolder + "/no-session-bus").c_str(), 1);
}

// The discovery resolvers a test put in place of the simulator's (empty: the simulator's).
std::mutex resolverMutex;
ResolverListProvider resolverOverride;

void pointAtSimulators(TKXApplicationSetup& setup, std::vector<std::string> daemonArgs) {
    const auto& ca = tkxtest::TestCa::instance();
    daemonSim = new SimDaemon();  // its own emulated-system root, for this process too
    if (daemonArgs.empty()) daemonArgs = {"--connect-ms", "0", "--disconnect-ms", "0", "--handshake-ms", "0"};
    daemonSim->start(daemonArgs);
    // The test's own requests to the simulators.
    requests::setCaBundlePath(ca.caBundlePath());
    push = new pushsim::PushSimulator(ca.serverCertPath(), ca.serverKeyPath());
    // Tests wait for logins on the program's own thread: the program goes on meanwhile
    // (its watchdog replaces a receiver that went away), as it would for a user.
    push->mcs().setWaitPump([] {
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    });
    // The program reads them as a program pointed at the simulators does, and the receiver the
    // bridge starts takes them from the program's environment.
    programtest::Environment environment;
    programtest::pointAtSimulators(environment, repotest::WebSimProcess::instance(), *push);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    useLoopbackServices(setup);
    setup.resolverLists = [simulators = setup.resolverLists](int group, const std::string& txtRecord) {
        ResolverListProvider lists;
        {
            std::lock_guard<std::mutex> lock(resolverMutex);
            lists = resolverOverride;
        }
        return discoveryResolverList(lists ? lists : simulators, group, txtRecord);
    };
    setup.appDir = QString::fromStdString(tkxtest::appDir());
}

}  // namespace

namespace apptest {

TKXApplication& application() { return *app; }
QQmlApplicationEngine& engine() { return *pageEngine; }
QQuickWindow* mainWindow() {
    if (programWindow) return programWindow;
    const auto roots = pageEngine->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}
SimDaemon& daemon() { return *daemonSim; }
repotest::WebSimProcess& webSim() { return repotest::WebSimProcess::instance(); }
pushsim::PushSimulator& pushSim() { return *push; }
std::string root() { return rootFolder; }

void useResolverLists(ResolverListProvider lists) {
    std::lock_guard<std::mutex> lock(resolverMutex);
    resolverOverride = std::move(lists);
}

std::string logText() {
    spdlog::default_logger()->flush();
    QFile file(logsFolderPath() + QStringLiteral("/Talvex VPN.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

int logCount(const std::string& text) {
    const std::string log = logText();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

bool storeDemoSession() {
    TKXApplication& app = application();
    if (!app.settings()->token().empty()) return true;
    auto& sim = webSim();
    WebLoginRepository login(app.webExecuter(), app.settings());
    std::atomic<bool> signedIn{false};  // set on the request's worker
    auto s = login.login(sim.demoEmail, sim.demoPassword, "")
                 .subscribe([&](const LoginInfo&) { signedIn = true; }, [](rx::error_ptr) {});
    tkxtest::spinUntil([&] { return signedIn.load(); }, std::chrono::seconds(30));
    return signedIn.load();
}

void prepareRun(const std::string& folderPrefix, TKXApplicationSetup& setup,
                const std::vector<std::string>& daemonArgs) {
    useOwnUser(folderPrefix);
    curl_global_init(CURL_GLOBAL_ALL);
    pointAtSimulators(setup, daemonArgs);
}

int runProgram(int& argc, char** argv, const std::string& folderPrefix, const std::vector<std::string>& daemonArgs,
               const std::function<int()>& body, const std::function<int(int)>& afterProgram) {
    TKXApplicationSetup setup;
    prepareRun(folderPrefix, setup, daemonArgs);
    // The program installs its own log's handler before it makes the application object: the
    // guard of our QML's warnings goes on top of it as the object is made, before any page loads.
    qAddPreRoutine([] { tkxtest::qmlwarnings::install(); });
    tkxtest::qmlwarnings::failTestsOnThem();
    setup.mainWindowShown = [body](QQuickWindow* window) {
        programWindow = window;
        app = qobject_cast<TKXApplication*>(QCoreApplication::instance());
        // From the event loop, not from inside the showing of the window.
        QTimer::singleShot(0, window, [body] { QCoreApplication::exit(body()); });
    };
    int rc = runTalvexVpn(argc, argv, setup);
    if (!tkxtest::qmlwarnings::noneLeft("after the tests, while the program ended") && rc == 0) rc = 1;
    programWindow = nullptr;
    app = nullptr;
    if (afterProgram) {
        const int after = afterProgram(rc);
        if (rc == 0) rc = after;
    }
    endRun();
    return rc;
}

namespace {

// The application object and its main page, made from the stored settings as a start makes
// them; `first`: the test program's first, whose settings are those of a first start.
bool buildApplication(bool first) {
    auto settings = std::make_shared<ProdSettingsRepository>();
    if (first) {
        settings->setLanguage("en_US");
        settings->setRemoteVersion("4.0.9");
        // Resolved addresses of earlier programs play no part here.
        settings->setPrimaryScreenPosition("", {});
        settings->setDefaultScreenPosition({});
    }

    app = new TKXApplication(*programArgc, programArgv, settings, programSetup);
    startup::initResources();
    if (app->buildServices() != 0) {
        std::fprintf(stderr, "the application's services were not built:\n%s\n", logText().c_str());
        return false;
    }
    // The style holds for the process, and only before the first page loads.
    if (first) QQuickStyle::setStyle(QStringLiteral("Material"));
    pageEngine = new QQmlApplicationEngine;
    app->initializeQml(pageEngine);
    return true;
}

}  // namespace

bool startApplication(int& argc, char** argv, const std::string& folderPrefix) {
    TKXApplicationSetup setup;
    prepareRun(folderPrefix, setup);
    setup.startRefreshEnded = [] {
        if (startRefreshHook) startRefreshHook();
    };
    programSetup = setup;
    programArgc = &argc;
    programArgv = argv;

    QCoreApplication::setOrganizationName("TalvexVPN");
    QCoreApplication::setOrganizationDomain("org");
    QCoreApplication::setApplicationName("Talvex VPN");
    spdlog::set_default_logger(
        createLogger("Talvex VPN", logsFolderPath().toStdString(), kLogPattern, kLogFileBytes, kLogRotatedFiles));
    qInstallMessageHandler(qt_message_log::handler);
    tkxtest::qmlwarnings::install();
    tkxtest::qmlwarnings::failTestsOnThem();
    return buildApplication(true);
}

void onStartRefreshEnded(std::function<void()> hook) { startRefreshHook = std::move(hook); }

int quitApplication(std::chrono::milliseconds bound) {
    QTimer::singleShot(0, app, [] { emit app->appQuitRequested(false); });
    // A bound keeps a quit that never ends from hanging the test.
    QTimer::singleShot(static_cast<int>(bound.count()), app, [] { QCoreApplication::exit(99); });
    return app->exec();
}

void endApplication() {
    delete pageEngine;
    pageEngine = nullptr;
    delete app;
    app = nullptr;
}

bool restartApplication() {
    endApplication();
    return buildApplication(false);
}

bool stopApplication() {
    endApplication();
    const bool clean = tkxtest::qmlwarnings::noneLeft("after the tests, while the pages were taken down");
    endRun();
    return clean;
}

void endRun() {
    delete push;
    push = nullptr;
    delete daemonSim;
    daemonSim = nullptr;
    // Worker threads end before the logger they write to goes away; what they still
    // deliver to this thread is handled meanwhile.
    tkxtest::spinUntil([] { return rx::schedulers::wait_for_new_threads_to_end(std::chrono::milliseconds(0)); },
                       std::chrono::seconds(10));
    qInstallMessageHandler(nullptr);
    spdlog::shutdown();
    // Only the folder this program made, which holds nothing else.
    if (!rootPrefix.empty() && rootFolder.rfind(rootPrefix, 0) == 0 && ::chdir("/tmp") == 0) {
        std::error_code ec;
        std::filesystem::remove_all(rootFolder, ec);
    }
}

}  // namespace apptest
