// The first open of what the window makes only when it is first needed: the drawer, a dialog
// (the sign-out question while connected) and each page the drawer leads to (and the locations
// page, from the home page's location button), each timed from the user's click to the first
// frame drawn with it (where its entry begins), in a process that has not shown it before; then
// opened once more in the same process, where what was made is kept (the drawer, the dialog) or
// its compiled component is (a page, made again each time it is shown). Goal: a first open
// within 100 ms.
//
// Each round is a process of its own (this program with --open <case>): the real main.qml in a
// window drawn as the program draws it, with the pages' test application object, signed in on
// the home page with a connection up. The rounds share the private folders, and so the QML
// compilation cache, as the program's starts do; a warm-up round of each case is not counted.
// A warning of our QML in a round fails it.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <QApplication>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "PageHarness.h"
#include "PairedRounds.h"
#include "SampleData.h"
#include "TestApp.h"
#include "WebTestSupport.h"
#include "rx/rxqt.h"
#include "testsupport/PrivateUserFolders.h"
#include "testsupport/Process.h"
#include "testsupport/QmlWarnings.h"
#include "testsupport/SpinUntil.h"
#include "web/WebExecuter.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using screenstest::PageHarness;
using screenstest::TestApp;

constexpr double kGoalMs = 100;

// What a round opens: how the window is readied (from the home page), the click, and what the
// window shows once it is open.
struct Case {
    const char* name;
    const char* title;  // as printed
    std::function<bool(PageHarness&)> ready;
    QString click;
    std::function<bool(PageHarness&)> shown;
};

bool popupShown(PageHarness& h, const QString& name) {
    for (QObject* popup : h.window()->findChildren<QObject*>(name))
        if (popup->inherits("QQuickPopup") && popup->property("visible").toBool()) return true;
    return false;
}

bool drawerOpen(PageHarness& h) { return h.click("menuBurger") && h.waitUntilOpen("drawer") && h.waitUntilStill(); }

Case page(const char* name, const char* title, const char* row, const char* pageName) {
    return {name, title, drawerOpen, row, [pageName](PageHarness& h) { return h.currentPageName() == pageName; }};
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"drawer", "the drawer", [](PageHarness&) { return true; }, "menuBurger",
         [](PageHarness& h) { return popupShown(h, "drawer"); }},
        {"logout_question", "the sign-out question (from the drawer, connected)", drawerOpen, "drawerLogout",
         [](PageHarness& h) { return popupShown(h, "logoutDialog"); }},
        {"locations", "the locations page (from the home page)", [](PageHarness&) { return true; }, "locationButton",
         [](PageHarness& h) { return h.currentPageName() == "LocationsForm"; }},
        page("preferences", "the preferences page", "drawerPreferences", "PreferencesForm"),
        page("support", "the support page", "drawerSupport", "ChatPage"),
        page("promo", "the promo-code page", "drawerPromo", "PromoCodesPage"),
        page("referral", "the referral page", "drawerReferral", "RefferalCodesPage"),
        page("about", "the about page", "drawerAbout", "AboutForm"),
    };
    return all;
}

// --- One round, in a process of its own -------------------------------------------------------

// Back to the home page with nothing open over it.
bool home(TestApp& app, PageHarness& h) {
    for (const char* popup : {"logoutDialog", "drawer"})
        for (QObject* open : h.window()->findChildren<QObject*>(popup))
            if (open->property("visible").toBool()) QMetaObject::invokeMethod(open, "close");
    emit app.gotoMainPage();
    return h.waitForPage("HomeForm") && h.waitUntilClosed("drawer") && h.waitUntilClosed("logoutDialog") &&
           h.waitUntilStill();
}

// Milliseconds from the click on `c.click` to the first frame drawn with what it opened (the
// first of its entry), or -1.
double timedOpen(PageHarness& h, const Case& c) {
    if (!c.ready(h)) return -1;
    QQuickItem* target = h.find(c.click);
    if (!target) return -1;
    QQuickWindow* window = h.window();
    const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    // The pointer is over the control already: its hover is not part of the open.
    QTest::mouseMove(window, centre);
    if (!h.waitUntilStill()) return -1;
    Clock::time_point shownAt{};
    const auto watch = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (shownAt == Clock::time_point{} && c.shown(h)) shownAt = Clock::now();
    });
    const auto start = Clock::now();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    window->update();
    tkxtest::spinUntil([&] { return shownAt != Clock::time_point{}; }, PageHarness::kPatience);
    QObject::disconnect(watch);
    if (shownAt == Clock::time_point{}) return -1;
    return std::chrono::duration<double, std::milli>(shownAt - start).count();
}

int openOnce(int argc, char** argv, const std::string& name) {
    const Case* c = nullptr;
    for (const Case& each : cases())
        if (name == each.name) c = &each;
    if (!c) {
        std::fprintf(stderr, "no case %s\n", name.c_str());
        return 2;
    }
    QApplication application(argc, argv);
    tkxtest::qmlwarnings::install();
    int rc = 0;
    {
        rxqt::run_loop loop;
        TestApp app(loop.observe_on_run_loop());
        app.scriptedRepository->publishConfig(screenstest::sampleConfig());
        AccountInfo account;
        account.paid = true;
        account.paid_till = 1893456000;
        app.scriptedRepository->publishAccount(account);
        PageHarness harness(app, QDir::tempPath() + "/flags", {"de", "nl", "lv", "fi", "ch", "us", "sg"});
        if (!harness.window()) return 1;
        emit app.gotoMainPage();
        if (!harness.waitForPage("HomeForm")) return 1;
        // The support page asks a web API that is not there: its conversation cannot be loaded
        // (on a worker thread; the page shows that in a note).
        app.settingsRepository->setPrimaryScreenPosition("127.0.0.1:9", {"127.0.0.1"});
        app.executer = std::make_shared<WebExecuter>(webtest::testWebServices(app.settingsRepository, app.mainThread));
        // Connected: the drawer's "Log Out" asks first.
        app.vpn->publish(CONNECTED);
        if (!tkxtest::spinUntil([&] { return !app.isDisconnected(); }, PageHarness::kPatience) ||
            !harness.waitUntilStill())
            return 1;
        const double first = timedOpen(harness, *c);
        const double again = first >= 0 && home(app, harness) ? timedOpen(harness, *c) : -1;
        std::printf("first %.3f\nagain %.3f\n", first, again);
        std::fflush(stdout);
        rc = first >= 0 && again >= 0 ? 0 : 1;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!tkxtest::qmlwarnings::noneLeft("while the round ran")) rc = 1;
    return rc;
}

// --- The benchmark: the rounds of each case ---------------------------------------------------

std::string self;

// One round of `c` in a new process: its first open and its second, in milliseconds.
bool round(const Case& c, double& first, double& again, std::string& failure) {
    tkxtest::ChildProcess child;
    child.start(self, {"--open", c.name});
    const int rc = child.wait(120s);
    std::smatch m;
    const std::string out = child.out();
    if (rc != 0 || !std::regex_search(out, m, std::regex("first ([0-9.]+)\nagain ([0-9.]+)\n"))) {
        failure = child.describe();
        return false;
    }
    first = std::stod(m[1]);
    again = std::stod(m[2]);
    return true;
}

void BM_FirstOpen(benchmark::State& state, const Case& c) {
    double first = 0, again = 0;
    std::string failure;
    // The warm-up: the QML compilation cache of the private folders is filled as by the
    // program's first start.
    if (!round(c, first, again, failure)) {
        state.SkipWithError(("the warm-up round failed: " + failure).c_str());
        return;
    }
    std::vector<double> firsts, agains;
    for (auto _ : state) {
        if (!round(c, first, again, failure)) {
            state.SkipWithError(("a round failed: " + failure).c_str());
            return;
        }
        firsts.push_back(first);
        agains.push_back(again);
        state.SetIterationTime(first / 1000);
    }
    const double mf = benchsupport::median(firsts), ma = benchsupport::median(agains);
    const double worst = *std::max_element(firsts.begin(), firsts.end());
    state.counters["first_ms"] = mf;
    state.counters["again_ms"] = ma;
    std::printf(
        "first open of %s, click to the first frame drawn with it: %.3g ms (median of %zu processes, the slowest "
        "%.3g ms; goal <= %.0f ms: %s); opened again: %.3g ms\n",
        c.title, mf, firsts.size(), worst, kGoalMs, mf <= kGoalMs ? "met" : "not met", ma);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // As the program draws: the GUI thread renders and swaps (the frame times are its own).
    ::setenv("QSG_RENDER_LOOP", "basic", 1);
    if (!::getenv("DISPLAY") && !::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication::setOrganizationName("TalvexVPN");
    QGuiApplication::setApplicationName("Talvex VPN");
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    if (argc == 3 && std::string(argv[1]) == "--open") return openOnce(argc, argv, argv[2]);

    const std::string root = tkxtest::usePrivateUserFolders("tkx-first-open-bench-");
    self = std::filesystem::read_symlink("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    for (const Case& c : cases())
        benchmark::RegisterBenchmark((std::string("BM_FirstOpen/") + c.name).c_str(), BM_FirstOpen, c)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(7);
    benchmark::RunSpecifiedBenchmarks();
    if (root.rfind("/tmp/tkx-first-open-bench-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return 0;
}
