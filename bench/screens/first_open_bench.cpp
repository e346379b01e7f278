// The first open of what the window makes only when it is first needed: the drawer, a dialog
// (the sign-out question while connected) and each page the drawer leads to (and the locations
// page, from the home page's location button), as a user sees it: the window's pictures are
// watched from this program (WindowWatcher), the click's time is the round's own. Each is timed
// from the user's click to the first picture of the window that shows it (where its entry
// begins), and to the picture it comes to rest on (its entry over and what it shows at once
// filled in), with the longest time the picture stood still on its way there (a frozen entry: the
// GUI thread held by work the open waits for); in a process that has not shown it before, 5 s
// after the home page came to rest (a user looks at it first; the window makes what is likely to
// open next in that time) and, in the `quick` rows, 0.5 s after (a quick user, while the window
// is still making it); then opened once more in the same process. The frame the round's window
// swapped with it is printed beside. Goals: a first open within 100 ms, and no stall of more than
// 100 ms before the picture it rests on: the GUI thread's work between two frames (its run time,
// from the round's own frames), which holds the picture still whatever the load; the time between
// two frames and the picture's longest still time are printed beside (on a quiet machine they are
// that work; on a busy one they also hold the waits for a CPU, the GUI thread's and the X
// server's). A row whose worst round stalls longer fails (its error, and the program's exit
// status). (bench_app times the drawer, the preferences
// and the locations page of the program itself, clicked through the X server.)
//
// Each round is a process of its own (this program with --open <case> <ms looked first>): the
// real main.qml in a window drawn as the program draws it, with the pages' test application
// object, signed in on the home page with a connection up. The rounds share the private folders,
// and so the QML compilation cache, as the program's starts do; a warm-up round of each case is
// not counted. A warning of our QML in a round fails it.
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
#include <fstream>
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
constexpr double kStallGoalMs = 100;
// How long the user looks at the home page before the click: a while, or hardly at all.
constexpr std::chrono::milliseconds kLooksFirst{5000};
constexpr std::chrono::milliseconds kQuickLooksFirst{500};
// How long the round leaves the picture an open rested on before it goes on: long enough for the
// watcher to see it alone.
constexpr std::chrono::milliseconds kRestShown{300};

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

// How long this thread has run so far, and waited for a CPU (its run-queue time), in nanoseconds.
struct CpuTimes {
    long long run = 0, waited = 0;
};
CpuTimes cpuTimes() {
    std::ifstream schedstat("/proc/thread-self/schedstat");
    CpuTimes t;
    schedstat >> t.run >> t.waited;
    return t;
}

// The click on `c.click`, the first frame drawn with what it opened (the first of its entry), and
// the last frame drawn before the window rested again; between two frames from the first frame
// after the click to that last one: the longest time, the longest once the GUI thread's waits for a
// CPU are taken out, and the longest time the GUI thread ran (the work that held the picture, what
// the program itself did whatever the load); false when it did not open.
struct Open {
    Clock::time_point click, frame, rest;
    Clock::duration longestGap{}, longestOwnGap{}, longestRun{};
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
    // Every frame after the click (the first may show the press only): when each was swapped, and
    // the GUI thread's waits for a CPU by then.
    std::vector<std::pair<Clock::time_point, CpuTimes>> frames;
    const auto watch = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const auto now = Clock::now();
        if (shownAt == Clock::time_point{} && c.shown(h)) shownAt = now;
        frames.emplace_back(now, cpuTimes());
    });
    const auto start = Clock::now();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    window->update();
    tkxtest::spinUntil([&] { return shownAt != Clock::time_point{}; }, PageHarness::kPatience);
    if (shownAt == Clock::time_point{}) {
        QObject::disconnect(watch);
        return false;
    }
    // The entry's end is on the screen before anything else happens.
    const bool rested = h.waitUntilStill();
    QObject::disconnect(watch);
    open = {start, shownAt, frames.back().first};
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const auto gap = frames[i].first - frames[i - 1].first;
        const auto own = gap - std::chrono::nanoseconds(frames[i].second.waited - frames[i - 1].second.waited);
        open.longestGap = std::max(open.longestGap, gap);
        open.longestOwnGap = std::max(open.longestOwnGap, own);
        open.longestRun =
            std::max(open.longestRun,
                     Clock::duration(std::chrono::nanoseconds(frames[i].second.run - frames[i - 1].second.run)));
    }
    return rested;
}

int openOnce(int argc, char** argv, const std::string& name, std::chrono::milliseconds looksFirst) {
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
        tkxtest::spinUntil([] { return false; }, looksFirst);
        Open first, again;
        const auto restShown = [] {
            tkxtest::spinUntil([] { return false; }, kRestShown);
            return true;
        };
        const bool opened = timedOpen(harness, *c, first) && restShown() && home(app, harness) &&
                            timedOpen(harness, *c, again) && restShown();
        const auto print = [](const char* what, const Open& o) {
            std::printf("%s %lld %lld %lld %lld %lld %lld\n", what, ns(o.click), ns(o.frame), ns(o.rest),
                        (long long)std::chrono::nanoseconds(o.longestGap).count(),
                        (long long)std::chrono::nanoseconds(o.longestOwnGap).count(),
                        (long long)std::chrono::nanoseconds(o.longestRun).count());
        };
        if (opened) {
            print("first", first);
            print("again", again);
        }
        std::fflush(stdout);
        rc = opened ? 0 : 1;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!tkxtest::qmlwarnings::noneLeft("while the round ran")) rc = 1;
    return rc;
}

// --- The benchmark: the rounds of each case ---------------------------------------------------

std::string self;

// A row: a case, opened after the user looked at the home page for `looksFirst`.
struct Row {
    const Case* c;
    std::chrono::milliseconds looksFirst;
};

// Rows whose worst round stalled longer than the goal.
int stalledRows = 0;

// One open of a round, in milliseconds: from the click to the first picture of the window after it
// (and to the frame the round's window swapped with it), to the picture it rested on (and the
// last frame drawn before it rested); the longest time the picture stood still between the first
// picture and that one (with a display; between two frames without); between two frames: the
// longest time, the longest without the GUI thread's waits for a CPU, and the longest time the GUI
// thread ran (the stall: work of the program that held the picture).
struct OpenTimes {
    double first = -1, frame = -1, rest = -1, restFrame = -1, still = -1, stillFrom = -1, frameGap = -1, ownGap = -1,
           stall = -1;
};
struct RoundTimes {
    OpenTimes first, again;
};

bool round(const Row& row, RoundTimes& times, std::string& failure) {
    tkxtest::ChildProcess child;
    const auto start = Clock::now();
    child.start(self, {"--open", row.c->name, std::to_string(row.looksFirst.count())});
    benchsupport::WindowWatcher watcher(child.pid(), start);
    const int rc = child.wait(180s);
    std::smatch m;
    const std::string out = child.out();
    const std::string open = "(\\d+) (\\d+) (\\d+) (\\d+) (\\d+) (\\d+)\n";
    if (rc != 0 || !std::regex_search(out, m, std::regex("first " + open + "again " + open))) {
        failure = child.describe();
        return false;
    }
    const auto ms = [&](const std::string& text) {
        return std::chrono::duration<double, std::milli>(Clock::time_point(std::chrono::nanoseconds(std::stoll(text))) -
                                                         start)
            .count();
    };
    watcher.settledMs();  // stops watching
    const bool display = benchsupport::WindowWatcher::displayAvailable();
    const auto timesOf = [&](int at, OpenTimes& t) {
        const double click = ms(m[at]), frame = ms(m[at + 1]), restFrame = ms(m[at + 2]);
        t.frame = frame - click;
        t.restFrame = restFrame - click;
        t.frameGap = std::stod(m[at + 3]) / 1e6;
        t.ownGap = std::stod(m[at + 4]) / 1e6;
        t.stall = std::stod(m[at + 5]) / 1e6;
        if (!display) {
            // Without a display the frames are all there is.
            t.first = t.frame;
            t.rest = t.restFrame;
            t.still = t.frameGap;
            return true;
        }
        const double seen = watcher.firstChangeAfter(click, benchsupport::WindowWatcher::kBlinkTolerance);
        // The picture shown a while after the last frame, alone on the screen since the round waits
        // there: since when it showed (a text cursor's blink aside).
        const double rest = watcher.shownSinceMs(restFrame + double(kRestShown.count()) * 2 / 3,
                                                 benchsupport::WindowWatcher::kBlinkTolerance);
        if (seen < 0 || rest < 0) return false;
        t.first = seen - click;
        t.rest = std::max(rest, seen) - click;
        t.still = watcher.longestStillMs(seen, std::max(rest, seen), &t.stillFrom);
        t.stillFrom -= click;
        return true;
    };
    if (!timesOf(1, times.first) || !timesOf(7, times.again)) {
        failure = "no picture of the open was seen";
        return false;
    }
    return true;
}

double worstOf(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

void BM_FirstOpen(benchmark::State& state, const Row& row) {
    const Case& c = *row.c;
    RoundTimes t;
    std::string failure;
    // The warm-up: the QML compilation cache of the private folders is filled as by the
    // program's first start.
    if (!round(row, t, failure)) {
        state.SkipWithError(("the warm-up round failed: " + failure).c_str());
        return;
    }
    std::vector<double> firsts, agains, firstFrames, againFrames, rests, stills, gaps, stalls, againStalls;
    for (auto _ : state) {
        if (!round(row, t, failure)) {
            state.SkipWithError(("a round failed: " + failure).c_str());
            return;
        }
        firsts.push_back(t.first.first);
        agains.push_back(t.again.first);
        firstFrames.push_back(t.first.frame);
        againFrames.push_back(t.again.frame);
        rests.push_back(t.first.rest);
        stills.push_back(t.first.still);
        gaps.push_back(t.first.frameGap);
        stalls.push_back(t.first.stall);
        againStalls.push_back(t.again.stall);
        for (const auto& [open, what] : {std::pair{&t.first, "first"}, std::pair{&t.again, "again"}})
            if (open->still > kStallGoalMs || open->frameGap > kStallGoalMs)
                std::printf(
                    "  %s open: the picture stood still for %.0f ms from %.0f ms after the click (first picture at "
                    "%.0f ms, at rest from %.0f ms); frames from %.0f to %.0f ms, at most %.0f ms apart (%.0f ms "
                    "without the GUI thread's waits for a CPU), the GUI thread working at most %.0f ms between two\n",
                    what, open->still, open->stillFrom, open->first, open->rest, open->frame, open->restFrame,
                    open->frameGap, open->ownGap, open->stall);
        state.SetIterationTime(t.first.first / 1000);
    }
    const double mf = benchsupport::median(firsts), ma = benchsupport::median(agains);
    const double worstStall = std::max(worstOf(stalls), worstOf(againStalls));
    std::string each;
    for (double s : stalls) each += (each.empty() ? "" : " ") + std::to_string(int(s + 0.5));
    state.counters["first_ms"] = mf;
    state.counters["again_ms"] = ma;
    state.counters["rest_ms"] = benchsupport::median(rests);
    state.counters["still_ms"] = worstOf(stills);
    state.counters["frame_gap_ms"] = worstOf(gaps);
    state.counters["stall_ms"] = worstStall;
    std::printf(
        "first open of %s, %.1f s after the home page rested, click to its first picture: %.3g ms (median of %zu "
        "processes, the slowest %.3g ms%s); opened again: %.3g ms; to the frame the window swapped with it: %.3g ms, "
        "again %.3g ms\n"
        "  to the picture it rests on: %.3g ms (median); on its way there the picture stood still for at most %.3g "
        "ms; the GUI thread's longest work between two frames (the stall) %s ms in each process, opened again %.3g "
        "ms (worst %.3g ms; goal <= %g ms: %s)\n",
        c.title, double(row.looksFirst.count()) / 1000, mf, firsts.size(), worstOf(firsts),
        benchsupport::goalAndLoad(mf, kGoalMs, " ms").c_str(), ma, benchsupport::median(firstFrames),
        benchsupport::median(againFrames), benchsupport::median(rests), worstOf(stills), each.c_str(),
        worstOf(againStalls), worstStall, kStallGoalMs, worstStall <= kStallGoalMs ? "met" : "not met");
    std::fflush(stdout);
    if (worstStall > kStallGoalMs) {
        ++stalledRows;
        state.SkipWithError("the GUI thread held the picture still for longer than the goal on its way to rest");
    }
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
    if (argc == 4 && std::string(argv[1]) == "--open")
        return openOnce(argc, argv, argv[2], std::chrono::milliseconds(std::atoi(argv[3])));

    const std::string root = tkxtest::usePrivateUserFolders("tkx-first-open-bench-");
    self = std::filesystem::read_symlink("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    static std::vector<Row> rows;
    for (const Case& c : cases()) {
        rows.push_back({&c, kLooksFirst});
        rows.push_back({&c, kQuickLooksFirst});
    }
    for (const Row& row : rows)
        benchmark::RegisterBenchmark(
            (std::string("BM_FirstOpen/") + row.c->name + (row.looksFirst == kLooksFirst ? "" : "/quick")).c_str(),
            BM_FirstOpen, row)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(7);
    benchmark::RunSpecifiedBenchmarks();
    if (root.rfind("/tmp/tkx-first-open-bench-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return stalledRows == 0 ? 0 : 1;
}
