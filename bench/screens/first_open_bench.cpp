// The first open of what the window makes only when it is first needed: the drawer, a dialog
// (the sign-out question while connected) and each page the drawer leads to (and the locations
// page, from the home page's location button), each timed from the user's click to the first
// picture of the window that shows it (where its entry begins), as a user sees it: the window's
// pictures are watched from this program (WindowWatcher), the click's time is the round's own;
// in a process that has not shown it before, 5 s after the home page came to rest (a user looks
// at it first; the window makes what is likely to open next in that time); then opened once more
// in the same process. The frame the round's window swapped with it is printed beside. Goal: a
// first open within 100 ms. (bench_app times the drawer, the preferences and the locations page
// of the program itself, clicked through the X server.)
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
#include "WindowWatcher.h"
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
// How long the user looks at the home page before the click.
constexpr std::chrono::seconds kLooksFirst{5};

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

// The steady clock's nanoseconds, as the round prints them.
long long ns(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The click on `c.click` and the first frame drawn with what it opened (the first of its entry),
// once the window rests again; false when it did not open.
struct Open {
    Clock::time_point click, frame;
};
bool timedOpen(PageHarness& h, const Case& c, Open& open) {
    if (!c.ready(h)) return false;
    QQuickItem* target = h.find(c.click);
    if (!target) return false;
    QQuickWindow* window = h.window();
    const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    // The pointer is over the control already: its hover is not part of the open.
    QTest::mouseMove(window, centre);
    if (!h.waitUntilStill()) return false;
    Clock::time_point shownAt{};
    const auto watch = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (shownAt == Clock::time_point{} && c.shown(h)) shownAt = Clock::now();
    });
    const auto start = Clock::now();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    window->update();
    tkxtest::spinUntil([&] { return shownAt != Clock::time_point{}; }, PageHarness::kPatience);
    QObject::disconnect(watch);
    if (shownAt == Clock::time_point{}) return false;
    open = {start, shownAt};
    // The entry's end is on the screen before anything else happens.
    return h.waitUntilStill();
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
        // The user looks at the home page for a while before the click.
        tkxtest::spinUntil([] { return false; }, kLooksFirst);
        Open first, again;
        const bool opened = timedOpen(harness, *c, first) && home(app, harness) && timedOpen(harness, *c, again);
        if (opened)
            std::printf("first %lld %lld\nagain %lld %lld\n", ns(first.click), ns(first.frame), ns(again.click),
                        ns(again.frame));
        std::fflush(stdout);
        rc = opened ? 0 : 1;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!tkxtest::qmlwarnings::noneLeft("while the round ran")) rc = 1;
    return rc;
}

// --- The benchmark: the rounds of each case ---------------------------------------------------

std::string self;

// One round of `c` in a new process, its first open and its second: from the click to the first
// picture of the window after it (and to the frame the round's window swapped with it), in
// milliseconds.
struct RoundTimes {
    double first = -1, again = -1, firstFrame = -1, againFrame = -1;
};
bool round(const Case& c, RoundTimes& times, std::string& failure) {
    tkxtest::ChildProcess child;
    const auto start = Clock::now();
    child.start(self, {"--open", c.name});
    benchsupport::WindowWatcher watcher(child.pid(), start);
    const int rc = child.wait(180s);
    std::smatch m;
    const std::string out = child.out();
    if (rc != 0 || !std::regex_search(out, m, std::regex("first (\\d+) (\\d+)\nagain (\\d+) (\\d+)\n"))) {
        failure = child.describe();
        return false;
    }
    const auto ms = [&](const std::string& text) {
        return std::chrono::duration<double, std::milli>(Clock::time_point(std::chrono::nanoseconds(std::stoll(text))) -
                                                         start)
            .count();
    };
    const double firstClick = ms(m[1]), againClick = ms(m[3]);
    times.firstFrame = ms(m[2]) - firstClick;
    times.againFrame = ms(m[4]) - againClick;
    watcher.settledMs();  // stops watching
    const double firstSeen = watcher.firstChangeAfter(firstClick, benchsupport::WindowWatcher::kBlinkTolerance);
    const double againSeen = watcher.firstChangeAfter(againClick, benchsupport::WindowWatcher::kBlinkTolerance);
    // Without a display the frames are all there is.
    times.first = benchsupport::WindowWatcher::displayAvailable() ? firstSeen - firstClick : times.firstFrame;
    times.again = benchsupport::WindowWatcher::displayAvailable() ? againSeen - againClick : times.againFrame;
    if (benchsupport::WindowWatcher::displayAvailable() && (firstSeen < 0 || againSeen < 0)) {
        failure = "no picture of the open was seen";
        return false;
    }
    return true;
}

void BM_FirstOpen(benchmark::State& state, const Case& c) {
    RoundTimes t;
    std::string failure;
    // The warm-up: the QML compilation cache of the private folders is filled as by the
    // program's first start.
    if (!round(c, t, failure)) {
        state.SkipWithError(("the warm-up round failed: " + failure).c_str());
        return;
    }
    std::vector<double> firsts, agains, firstFrames, againFrames;
    for (auto _ : state) {
        if (!round(c, t, failure)) {
            state.SkipWithError(("a round failed: " + failure).c_str());
            return;
        }
        firsts.push_back(t.first);
        agains.push_back(t.again);
        firstFrames.push_back(t.firstFrame);
        againFrames.push_back(t.againFrame);
        state.SetIterationTime(t.first / 1000);
    }
    const double mf = benchsupport::median(firsts), ma = benchsupport::median(agains);
    const double worst = *std::max_element(firsts.begin(), firsts.end());
    state.counters["first_ms"] = mf;
    state.counters["again_ms"] = ma;
    std::printf(
        "first open of %s, click to its first picture: %.3g ms (median of %zu processes, the slowest %.3g ms%s); "
        "opened again: %.3g ms; to the frame the window swapped with it: %.3g ms, again %.3g ms\n",
        c.title, mf, firsts.size(), worst, benchsupport::goalAndLoad(mf, kGoalMs, " ms").c_str(), ma,
        benchsupport::median(firstFrames), benchsupport::median(againFrames));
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
