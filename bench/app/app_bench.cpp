// The application's start, its first opens and its idle time, each against a yardstick, timed as
// a user sees them: by the window's pictures (WindowWatcher grabs them about every millisecond),
// from outside the programs, as tkx-outside-timer times them; the programs' own lines are printed
// beside, for what they say about themselves.
//  - Cold start to the sign-in page's first picture, from process start: TalvexVPN (signed out,
//    against the daemon simulator) and, as the yardstick, the smallest Qt Quick Controls 2
//    window in the Material style. Both run as processes of their own on the same display, in
//    interleaved rounds; the medians and their ratio are printed. Once as on the desktop (Qt
//    Quick's OpenGL renderer, Mesa's llvmpipe under Xvfb) and once in software.
//  - Signed-in cold start: TalvexVPN with a stored session and the account cached, from process
//    start to the moment its window first showed the picture it settled on (every pixel
//    counted), once the home page with the account and the start's refresh from the service have
//    been drawn (the program's "settled" line says when that is over), against the yardstick's
//    settled picture; and the resident memory (RSS, PSS) and threads of both at the line,
//    medians printed after the table. In GL and in software too.
//  - First opens, each in a process that has not shown it before, 5 s after the signed-in home
//    page settled (as a user who looks at it first): the drawer from the menu button, then the
//    preferences from the drawer; the locations page, its server list grown to 200 locations,
//    from the home page's location button, against a plain ListView of the same 200 names under
//    a search field pushed onto a Material stack view by a button at the same place (the
//    smallest window's --list). Each click, through the X server's test pointer, to the first
//    picture that differs (the page or drawer on its way in: its transition's first frame), and
//    to the picture it rests on (the transition over). With the graphics driver's compilation
//    cache kept between the starts, as on a user's computer, and without it (MESA's cache off),
//    as at the first start after an installation.
//  - A quick user's first opens: every page the drawer leads to (from the menu button, then the
//    page's row as soon as the drawer rested) and the locations page against the plain list, the
//    first click 0.5 s and 5 s after the picture the home page settled on, the pointer waiting
//    there already; the load printed beside.
//  - The connect, click to the first daemon request of the attempt: through the program's
//    window (the X server's test pointer on the home page's connect switch) against the
//    controller of the application in this process asked directly, in interleaved rounds.
//  - Idle, signed in and connected: TalvexVPN from the staged folder as a process, started as
//    `make run` starts it (signed in from the stored session, connecting at start) against the
//    simulators, and the smallest window beside it, both left alone for a while on the same
//    display: each one's CPU use (utime + stime of /proc/<pid>/stat) and its GUI thread's
//    wakeups (voluntary and involuntary context switches of /proc/<pid>/task/<pid>/status).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ApplicationHarness.h"
#include "ManyLocations.h"
#include "PairedRounds.h"
#include "Pointer.h"
#include "SideRounds.h"
#include "WindowWatcher.h"
#include "common/requests.h"
#include "settings/ISettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "vpn/IVpnController.h"
#include "web/RequestParams.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How the programs draw: as on the desktop (Qt Quick's OpenGL renderer; under Xvfb that is
// Mesa's llvmpipe) or Qt Quick's software renderer.
enum class Drawing { GL, Software };

const char* named(Drawing d) { return d == Drawing::GL ? "GL" : "software"; }

// A session bus of the benchmark's own, as a desktop has one: the programs ask it what a desktop
// offers (a tray, notifications, accessibility) as they start. Empty when none could be started.
std::string sessionBus() {
    static tkxtest::ChildProcess bus;
    static std::string address;
    static bool started = false;
    if (!started) {
        started = true;
        try {
            bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
            if (bus.waitForOutput("unix:", 10s) &&
                tkxtest::spinUntil([] { return bus.out().find('\n') != std::string::npos; }, 5s))
                address = bus.out().substr(0, bus.out().find('\n'));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no session bus: %s\n", e.what());
        }
    }
    return address;
}

std::map<std::string, std::string> displayEnvironment(Drawing drawing = Drawing::Software) {
    // On the benchmark runner's X server when there is one, else offscreen; with a session bus
    // as on a desktop (an empty address would make each program start one of its own first).
    const char* display = std::getenv("DISPLAY");
    std::map<std::string, std::string> env = {{"TKX_REPORT_FIRST_FRAME", "1"},
                                              {"QT_QPA_PLATFORM", display && *display ? "xcb" : "offscreen"},
                                              {"QT_QUICK_BACKEND", drawing == Drawing::GL ? "" : "software"}};
    if (const std::string bus = sessionBus(); !bus.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    return env;
}

// What both sides of a start's rounds say of themselves: the times their lines name.
struct OutsideTimes {
    std::vector<double> project, anchor;

    void print(const std::string& what, const char* source) const {
        if (project.empty() || anchor.empty()) return;
        // The first of each is pairedRounds' warm-up run.
        const auto rounds = [](const std::vector<double>& all) {
            return all.size() > 1 ? std::vector<double>(all.begin() + 1, all.end()) : all;
        };
        const double p = benchsupport::median(rounds(project)), a = benchsupport::median(rounds(anchor));
        std::printf("  %s %s: project / anchor = %.3g ms / %.3g ms = %.2fx (medians of %zu / %zu)\n", what.c_str(),
                    source, p, a, p / a, rounds(project).size(), rounds(anchor).size());
        std::fflush(stdout);
    }
};

// When the program's report `line` says it happened, in milliseconds from `start`: the line
// carries the program's steady clock ("first frame <ns>"); without it, when the line came.
double reportedMs(const tkxtest::ChildProcess& child, const std::string& line, Clock::time_point start,
                  double arrivedMs) {
    std::smatch m;
    const std::string out = child.output();
    if (!std::regex_search(out, m, std::regex(line + " (\\d+)\n"))) return arrivedMs;
    const auto at = Clock::time_point(std::chrono::nanoseconds(std::stoll(m[1])));
    return std::chrono::duration<double, std::milli>(at - start).count();
}

// Starts `program` and waits for its "first frame" line (it ends after that frame): the
// milliseconds from the start at which its window showed that frame, as a user sees it (without a
// display: the line's), or -1; `lines` gets the time the line names.
double firstFrameMs(const std::string& program, Drawing drawing, std::vector<double>& lines, std::string& failure) {
    const auto env = displayEnvironment(drawing);
    tkxtest::ChildProcess child;
    const auto start = Clock::now();
    child.start(program, {}, env);
    benchsupport::WindowWatcher watcher(child.pid(), start);
    if (!child.waitForOutput("first frame", 60s)) {
        failure = "no first frame: " + child.output();
        return -1;
    }
    const double arrived = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The program ends after its first frame; its window shows that frame until it goes.
    child.wait(20s);
    const double ms = reportedMs(child, "first frame", start, arrived);
    lines.push_back(ms);
    const double seen = watcher.settledMs();
    return seen >= 0 ? seen : ms;
}

// The application, signed out, to the sign-in page's first frame, against the smallest window.
void BM_ColdStartToFirstFrame_vs_MinimalMaterialWindow(benchmark::State& state) {
    const auto drawing = Drawing(state.range(0));
    // The application's own daemon simulator serves this process's emulated system too; the
    // program starts signed out, so its first frame waits for no web request.
    apptest::application().settings()->setToken("");
    std::string failure;
    OutsideTimes lines;
    const auto run = [&](const std::string& program, std::vector<double>& line) {
        return [&, program] {
            const double ms = firstFrameMs(program, drawing, line, failure);
            if (ms < 0) std::fprintf(stderr, "%s\n", failure.c_str());
            return ms;
        };
    };
    const std::string what =
        std::string("cold start to the sign-in page's first picture / the smallest Material window, ") + named(drawing);
    benchsupport::pairedRounds(state, what, run(tkxtest::appDir() + "/TalvexVPN", lines.project),
                               run(MINIMAL_WINDOW_PROGRAM, lines.anchor), drawing == Drawing::GL ? 1.3 : 0);
    lines.print(what, "by the programs' own lines");
}
BENCHMARK(BM_ColdStartToFirstFrame_vs_MinimalMaterialWindow)
    ->ArgName("software")
    ->Arg(int(Drawing::GL))
    ->Arg(int(Drawing::Software))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

// What a process holds at one moment: resident and proportional set in MiB, and its threads.
struct Footprint {
    double rssMiB = 0, pssMiB = 0, threads = 0;
};

double procField(const std::string& path, const std::string& name) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, name.size(), name) != 0) continue;
        std::istringstream value(line.substr(name.size()));
        double number = 0;
        value >> number;
        return number;
    }
    return 0;
}

Footprint footprintOf(int pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    return {procField(proc + "/smaps_rollup", "Rss:") / 1024, procField(proc + "/smaps_rollup", "Pss:") / 1024,
            procField(proc + "/status", "Threads:")};
}

// One start timed to its report `line`: when the program says it happened, and when its window
// first showed the picture it settled on (every pixel counted; -1 without a display), both in
// milliseconds from the start, with the process's footprint at the line.
struct Settled {
    double lineMs = -1;
    double seenMs = -1;
    Footprint footprint;
};

// Starts `program` and waits for `line`; then, once its window's picture has not changed for a
// second and a half (at most 10 s), takes the moment it first showed that picture, and the
// program ends. lineMs -1 (and `failure` says why) when the line did not come.
Settled timeToLine(const std::string& program, const std::vector<std::string>& args,
                   std::map<std::string, std::string> env, const std::string& line, std::string& failure) {
    env.erase("TKX_REPORT_FIRST_FRAME");
    Settled result;
    tkxtest::ChildProcess child;
    const auto start = Clock::now();
    child.start(program, args, env);
    benchsupport::WindowWatcher watcher(child.pid(), start);
    if (!child.waitForOutput(line, 60s)) {
        failure = "no \"" + line + "\": " + child.output();
        return result;
    }
    child.waitForOutput(line + " ", 1s);
    tkxtest::spinUntil([&] { return child.output().find('\n', child.output().find(line)) != std::string::npos; }, 1s);
    result.lineMs =
        reportedMs(child, line, start, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    result.footprint = footprintOf(child.pid());
    if (benchsupport::WindowWatcher::displayAvailable()) {
        const auto since = [start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
        while (since() < result.lineMs + 10000 && (!watcher.sawPicture() || since() - watcher.lastChangeMs() < 1500))
            std::this_thread::sleep_for(20ms);
        result.seenMs = watcher.settledMs(0);
        if (std::getenv("TKX_BENCH_PICTURES"))
            std::fprintf(stderr, "%s (pid %d): \"%s\" at %.1f ms, settled picture from %.1f ms\n", program.c_str(),
                         child.pid(), line.c_str(), result.lineMs, result.seenMs);
    }
    // An orderly end, so that the program stops what it started (the push receiver).
    child.terminate();
    if (child.wait(20s) < 0) child.kill();
    return result;
}

// CPU seconds a process has used: as the kernel's tick accounting charges them (utime + stime,
// whole ticks to whoever runs at a tick: coarse for a process that wakes briefly, in step with
// the tick) and as the scheduler measured its threads' run time (schedstat, in nanoseconds, of
// the threads alive at the reading); and the context switches of its main (GUI) thread and of
// all its threads.
struct ProcessUse {
    double cpuSeconds = -1;
    double runSeconds = -1;
    long guiSwitches = -1;
    long allSwitches = -1;
};

double runSeconds(const std::string& schedstatPath) {
    std::ifstream schedstat(schedstatPath);
    double ns = 0;
    return schedstat >> ns ? ns / 1e9 : 0;
}

long contextSwitches(const std::string& statusPath) {
    std::ifstream status(statusPath);
    long switches = 0;
    for (std::string l; std::getline(status, l);) {
        if (l.rfind("voluntary_ctxt_switches:", 0) == 0 || l.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            switches += std::stol(l.substr(l.find(':') + 1));
    }
    return switches;
}

ProcessUse processUse(int pid) {
    ProcessUse use;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return use;
    // After the command's closing parenthesis: state is field 3, utime and stime 14 and 15.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 13) return use;
    use.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / double(::sysconf(_SC_CLK_TCK));
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    use.guiSwitches = contextSwitches(tasks + "/" + std::to_string(pid) + "/status");
    use.allSwitches = 0;
    use.runSeconds = 0;
    for (const QString& task : QDir(QString::fromStdString(tasks)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        use.allSwitches += contextSwitches(tasks + "/" + task.toStdString() + "/status");
        use.runSeconds += runSeconds(tasks + "/" + task.toStdString() + "/schedstat");
    }
    return use;
}

// CPU in percent of one core and GUI-thread wakeups per second over a window of time.
struct IdleFigures {
    double cpuPercent = 0;
    double tickCpuPercent = 0;
    double wakeupsPerSecond = 0;
    double allThreadsWakeupsPerSecond = 0;
};

IdleFigures idleFigures(const ProcessUse& from, const ProcessUse& to, double seconds) {
    return {100 * (to.runSeconds - from.runSeconds) / seconds, 100 * (to.cpuSeconds - from.cpuSeconds) / seconds,
            double(to.guiSwitches - from.guiSwitches) / seconds, double(to.allSwitches - from.allSwitches) / seconds};
}

int idleSeconds() {
    const char* text = std::getenv("TKX_BENCH_IDLE_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 10;
}

// The program signed in and connected, then left alone, against the smallest window left
// alone beside it. Each iteration is one window of TKX_BENCH_IDLE_SECONDS (default 10).
void BM_IdleSignedInConnected_vs_MinimalWindow(benchmark::State& state) {
    TKXApplication& app = apptest::application();
    if (!apptest::storeDemoSession()) {
        state.SkipWithError("the demo account did not sign in");
        return;
    }
    app.settings()->setAutoConnect(true);
    // As `make run` starts it: the display's own platform and Qt Quick's default renderer.
    std::map<std::string, std::string> env = displayEnvironment(Drawing::GL);
    env.erase("TKX_REPORT_FIRST_FRAME");
    tkxtest::ChildProcess program;
    program.start(tkxtest::appDir() + "/TalvexVPN", {}, env);
    tkxtest::ChildProcess anchor;
    anchor.start(MINIMAL_WINDOW_PROGRAM, {"--stay"}, env);
    const bool connected = tkxtest::spinUntil(
        [] { return apptest::logText().find("current status: CONNECTING -> CONNECTED") != std::string::npos; }, 90s);
    app.settings()->setAutoConnect(false);
    if (!connected || !anchor.waitForOutput("first frame", 30s)) {
        std::fprintf(stderr, "not connected:\n%s\n%s\n", program.output().c_str(), anchor.output().c_str());
        state.SkipWithError("the program did not connect");
        return;
    }
    // What follows the connection (the refresh after connecting, the first pictures) settles.
    std::this_thread::sleep_for(5s);
    const int seconds = idleSeconds();
    std::vector<double> cpu, tickCpu, wakeups, allWakeups, anchorCpu, anchorWakeups;
    for (auto _ : state) {
        const ProcessUse p0 = processUse(program.pid()), a0 = processUse(anchor.pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const ProcessUse p1 = processUse(program.pid()), a1 = processUse(anchor.pid());
        if (p0.cpuSeconds < 0 || p1.cpuSeconds < 0 || a0.cpuSeconds < 0 || a1.cpuSeconds < 0) {
            state.SkipWithError("a process ended");
            return;
        }
        const IdleFigures p = idleFigures(p0, p1, elapsed), a = idleFigures(a0, a1, elapsed);
        cpu.push_back(p.cpuPercent);
        tickCpu.push_back(p.tickCpuPercent);
        wakeups.push_back(p.wakeupsPerSecond);
        allWakeups.push_back(p.allThreadsWakeupsPerSecond);
        anchorCpu.push_back(a.cpuPercent);
        anchorWakeups.push_back(a.wakeupsPerSecond);
        state.SetIterationTime(elapsed);
    }
    const double mc = benchsupport::median(cpu), mw = benchsupport::median(wakeups);
    const double ac = benchsupport::median(anchorCpu), aw = benchsupport::median(anchorWakeups);
    const double all = benchsupport::median(allWakeups), ticks = benchsupport::median(tickCpu);
    state.counters["cpu_percent"] = mc;
    state.counters["gui_wakeups_per_s"] = mw;
    state.counters["all_threads_wakeups_per_s"] = all;
    state.counters["tick_accounted_cpu_percent"] = ticks;
    state.counters["anchor_cpu_percent"] = ac;
    state.counters["anchor_gui_wakeups_per_s"] = aw;
    std::printf(
        "idle, signed in and connected, %d s windows: project / anchor = CPU %.2f %% / %.2f %% of a core, GUI-thread "
        "wakeups %.1f/s / %.1f/s; the project's threads together %.1f wakeups/s, its CPU in whole ticks (utime + "
        "stime) %.2f %% (medians of %zu windows)\n",
        seconds, mc, ac, mw, aw, all, ticks, cpu.size());
    std::fflush(stdout);
    program.terminate();
    program.wait(20s);
    anchor.terminate();
    anchor.wait(20s);
    // The tunnel the program left goes; the application in this process is not to take it over.
    apptest::daemon().post("/reset", nlohmann::json::object());
}
BENCHMARK(BM_IdleSignedInConnected_vs_MinimalWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The account's cache filled as a sign-in leaves it: the home page asked for with the account
// loaded, from the service's replies (the program's starts read that cache).
bool accountCached() {
    TKXApplication& app = apptest::application();
    bool ready = false;
    const auto c = QObject::connect(&app, &TKXApplication::gotoMainPage, [&] { ready = true; });
    app.loginSucceded();
    const bool loaded =
        tkxtest::spinUntil([&] { return ready && !app.property("accountId").toString().isEmpty(); }, 30s);
    QObject::disconnect(c);
    return loaded;
}

// The service's server list grown to 200 locations named "Location 1" to "Location 200", as the
// simulator answers it from now on.
bool twoHundredLocations() {
    auto& sim = apptest::webSim();
    try {
        const std::string url = "https://127.0.0.1:" + std::to_string(sim.apiPort) + "/hosts-win";
        TKXApplication& app = apptest::application();
        const std::string body = RequestParams(app.settings()->token()).addClientInfo(*app.webExecuter()).toJson();
        // As the program asks.
        const requests::Headers headers = {{"Content-Type", "text/html; charset=UTF-8"}};
        nlohmann::json hosts = nlohmann::json::parse(requests::post(url, body, headers, 10000).as_blocking().first());
        benchsupport::growLocations(hosts, 200);
        benchsupport::nameLocations(hosts);
        // As JSON: the simulator takes no long form-encoded body.
        const nlohmann::json reply = {{"path", "hosts-win"}, {"status", 200}, {"body", hosts.dump()}};
        requests::post("https://127.0.0.1:" + std::to_string(sim.apiPort) + "/_sim/reply", reply.dump(),
                       {{"Content-Type", "application/json"}}, 10000)
            .as_blocking()
            .first();
        return hosts["locations"].size() == 200;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the server list: %s\n", e.what());
        return false;
    }
}

int benchRounds() {
    const char* text = std::getenv("TKX_BENCH_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 7;
}

// The places clicked, in the window's pixels at the default scale (80 %): the home page's menu
// button, the drawer's "Preferences" row, the home page's location button (and the plain list's
// button at the same place).
const benchsupport::Click kMenuButton{"the menu button", 24, 32};
const benchsupport::Click kPreferencesRow{"the drawer's Preferences", 100, 230};
const benchsupport::Click kLocationButton{"the location button", 144, 113};

// What a first open's program starts with: a display, the demo account signed in with its 200
// locations cached, the route split's tooltip seen; none (the benchmark skipped) otherwise.
std::optional<std::map<std::string, std::string>> firstOpenEnvironment(benchmark::State& state) {
    if (!benchsupport::WindowWatcher::displayAvailable()) {
        state.SkipWithError("no display: a first open is timed by the window's pictures");
        return std::nullopt;
    }
    if (!apptest::storeDemoSession() || !twoHundredLocations() || !accountCached()) {
        state.SkipWithError("the demo account did not sign in, or its 200 locations did not load");
        return std::nullopt;
    }
    apptest::application().settings()->setShowRouteSplitTooltipFirstTime(false);
    auto env = displayEnvironment(Drawing::GL);
    env.erase("TKX_REPORT_FIRST_FRAME");
    return env;
}

// The drawer, the preferences and the locations page opened for the first time, 5 s after the
// signed-in home page settled, each in a process of its own, against the plain list; with the
// graphics driver's compilation cache (argument 0) and without (1).
void BM_FirstOpens_vs_PlainList(benchmark::State& state) {
    const bool emptyDriverCache = state.range(0) != 0;
    auto prepared = firstOpenEnvironment(state);
    if (!prepared) return;
    auto env = *prepared;
    env["TKX_REPORT_SETTLED"] = "1";
    if (emptyDriverCache) env["MESA_SHADER_CACHE_DISABLE"] = "true";
    benchsupport::RunPlan program;
    program.program = tkxtest::appDir() + "/TalvexVPN";
    program.env = env;
    program.startLine = "settled";
    program.lines = {"settled"};
    program.beforeClicks = 5s;
    benchsupport::RunPlan plainList;
    plainList.program = MINIMAL_WINDOW_PROGRAM;
    plainList.args = {"--list"};
    plainList.env = env;
    plainList.beforeClicks = 5s;
    plainList.clicks = {kLocationButton};
    std::vector<benchsupport::Side> sides(3);
    sides[0].name = "the drawer, then the preferences";
    sides[0].plan = program;
    sides[0].plan.clicks = {kMenuButton, kPreferencesRow};
    sides[1].name = "the locations page";
    sides[1].plan = program;
    sides[1].plan.clicks = {kLocationButton};
    sides[2].name = "the plain list";
    sides[2].plan = plainList;
    std::string failure;
    bool ran = false;
    for (auto _ : state) {
        ran = benchsupport::runRounds(sides, benchRounds(), failure);
        if (!ran) break;
        state.SetIterationTime(benchsupport::median(benchsupport::figures(sides[1], benchsupport::clickFirst(0))) /
                               1000);
    }
    apptest::webSim().reset();
    if (!ran) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const auto median = [&](size_t side, const std::function<double(const benchsupport::RunTimes&)>& of) {
        return benchsupport::median(benchsupport::figures(sides[side], of));
    };
    const char* cache = emptyDriverCache ? "the driver's compilation cache empty" : "the driver's cache kept";
    const size_t n = sides[0].rounds.size();
    const double drawer = median(0, benchsupport::clickFirst(0)), preferences = median(0, benchsupport::clickFirst(1));
    const double locations = median(1, benchsupport::clickFirst(0)), list = median(2, benchsupport::clickFirst(0));
    std::printf(
        "first open of the drawer, %s: click to its first picture %.3g ms (medians of %zu processes%s), to "
        "the picture it rested on %.3g ms\n",
        cache, drawer, n, benchsupport::goalAndLoad(drawer, 100, " ms").c_str(),
        median(0, benchsupport::clickRested(0)));
    std::printf(
        "first open of the preferences (from the drawer), %s: click to its first picture %.3g ms (medians of "
        "%zu processes%s), to the picture it rested on %.3g ms\n",
        cache, preferences, n, benchsupport::goalAndLoad(preferences, 100, " ms").c_str(),
        median(0, benchsupport::clickRested(1)));
    std::printf(
        "first open of the locations page with 200 locations / the plain list, %s: click to its first "
        "picture %.3g ms / %.3g ms = %.2fx (medians of %zu interleaved rounds%s), to the picture it rested on "
        "%.3g ms / %.3g ms\n",
        cache, locations, list, locations / list, n, benchsupport::goalAndLoad(locations / list, 2, "x").c_str(),
        median(1, benchsupport::clickRested(0)), median(2, benchsupport::clickRested(0)));
    std::fflush(stdout);
    state.counters["drawer_ms"] = drawer;
    state.counters["preferences_ms"] = preferences;
    state.counters["locations_ms"] = locations;
    state.counters["plain_list_ms"] = list;
    state.counters["locations_ratio"] = locations / list;
}
BENCHMARK(BM_FirstOpens_vs_PlainList)
    ->ArgName("empty_driver_cache")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The drawer's rows that lead to pages, in the window's pixels at the default scale: the drawer's
// header is 89 units high and each row 44, at 80 %.
benchsupport::Click drawerRow(const char* name, int index) { return {name, 100, int(71.2 + (index + 0.5) * 35.2)}; }

// A quick user: the first open of each page the drawer leads to (the drawer from the menu
// button, then the page's row as soon as the drawer rested) and of the locations page, against
// the plain list, each in a process of its own, the first click `range(0)` ms after the picture
// the signed-in home page settled on (0.5 s: a user who knows where to go; 5 s: one who looks
// first), the pointer already there. Goals: each page's first picture within 150 ms at 0.5 s and
// 100 ms at 5 s; the locations page within twice the plain list at both.
void BM_QuickUserFirstOpens(benchmark::State& state) {
    const int afterMs = int(state.range(0));
    auto prepared = firstOpenEnvironment(state);
    if (!prepared) return;
    auto env = *prepared;
    benchsupport::RunPlan program;
    program.program = tkxtest::appDir() + "/TalvexVPN";
    program.env = env;
    // A quick user's eye: the picture has rested once it has not changed for 0.3 s.
    program.quiet = 300ms;
    program.quickPointer = true;
    program.beforeClicks = std::chrono::milliseconds(afterMs);
    benchsupport::RunPlan plainList = program;
    plainList.program = MINIMAL_WINDOW_PROGRAM;
    plainList.args = {"--list"};
    plainList.clicks = {kLocationButton};
    struct Page {
        const char* name;
        benchsupport::Click row;
    };
    const std::vector<Page> pages = {{"the preferences", kPreferencesRow},
                                     {"the support page", drawerRow("the drawer's Support", 8)},
                                     {"the promo-code page", drawerRow("the drawer's Promo codes", 6)},
                                     {"the referral page", drawerRow("the drawer's Refer a friend", 2)},
                                     {"the about page", drawerRow("the drawer's About", 9)}};
    std::vector<benchsupport::Side> sides;
    for (const Page& page : pages) {
        benchsupport::Side side;
        side.name = std::string("the drawer, then ") + page.name;
        side.plan = program;
        side.plan.clicks = {kMenuButton, page.row};
        sides.push_back(side);
    }
    const size_t locationsSide = sides.size(), listSide = sides.size() + 1;
    sides.push_back({"the locations page", program, {}});
    sides.back().plan.clicks = {kLocationButton};
    sides.push_back({"the plain list", plainList, {}});
    std::string failure;
    bool ran = false;
    for (auto _ : state) {
        ran = benchsupport::runRounds(sides, benchRounds(), failure);
        if (!ran) break;
        state.SetIterationTime(
            benchsupport::median(benchsupport::figures(sides[locationsSide], benchsupport::clickFirst(0))) / 1000);
    }
    apptest::webSim().reset();
    if (!ran) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const double goal = afterMs < 1000 ? 150 : 100;
    const auto median = [&](size_t side, const std::function<double(const benchsupport::RunTimes&)>& of) {
        return benchsupport::median(benchsupport::figures(sides[side], of));
    };
    std::vector<double> drawers, clickedAfter;
    for (size_t k = 0; k < sides.size(); ++k) {
        for (const benchsupport::RunTimes& t : sides[k].rounds) {
            if (k < pages.size() && !t.clickFirstMs.empty()) drawers.push_back(t.clickFirstMs[0]);
            clickedAfter.push_back(t.firstClickAfterSettledMs);
        }
    }
    const size_t n = sides[0].rounds.size();
    const double drawer = benchsupport::median(drawers);
    std::printf(
        "quick user, first click %d ms after the home page settled (in fact %.0f ms, median; %zu processes "
        "a page, the driver's cache kept):\n",
        afterMs, benchsupport::median(clickedAfter), n);
    std::printf("  the drawer: click to its first picture %.3g ms (median of %zu%s)\n", drawer, drawers.size(),
                benchsupport::goalAndLoad(drawer, goal, " ms").c_str());
    state.counters["drawer_ms"] = drawer;
    for (size_t k = 0; k < pages.size(); ++k) {
        const double first = median(k, benchsupport::clickFirst(1));
        std::printf(
            "  %s (from the drawer): click to its first picture %.3g ms, slowest %.3g ms, to the picture it "
            "rested on %.3g ms%s\n",
            pages[k].name, first,
            [&] {
                const auto all = benchsupport::figures(sides[k], benchsupport::clickFirst(1));
                return all.empty() ? -1.0 : *std::max_element(all.begin(), all.end());
            }(),
            median(k, benchsupport::clickRested(1)), benchsupport::goalAndLoad(first, goal, " ms").c_str());
    }
    const double locations = median(locationsSide, benchsupport::clickFirst(0));
    const double list = median(listSide, benchsupport::clickFirst(0));
    std::printf(
        "  the locations page with 200 locations / the plain list: click to its first picture %.3g ms / %.3g ms "
        "= %.2fx%s; the page itself%s\n",
        locations, list, locations / list, benchsupport::goalAndLoad(locations / list, 2, "x").c_str(),
        benchsupport::goalAndLoad(locations, goal, " ms").c_str());
    std::fflush(stdout);
    state.counters["locations_ms"] = locations;
    state.counters["plain_list_ms"] = list;
    state.counters["locations_ratio"] = locations / list;
}
BENCHMARK(BM_QuickUserFirstOpens)
    ->ArgName("after_ms")
    ->Arg(500)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The wall clock in milliseconds, as the daemon simulator notes its requests.
std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Milliseconds from `clickMs` to the first request of a connect the daemon simulator received at
// or after it (not a question of the state: those come at any time), or -1 when none came in 30 s;
// `method` gets its name.
double firstDaemonRequestAfter(std::int64_t clickMs, std::string& method) {
    double first = -1;
    tkxtest::spinUntil(
        [&] {
            for (const nlohmann::json& r : apptest::daemon().requests()) {
                const std::string name = r.value("method", "");
                const std::int64_t at = r.value("at_ms", std::int64_t(0));
                if (at < clickMs || name.find("GetVpnStatus") != std::string::npos ||
                    name.find("/Is") != std::string::npos || name.rfind("Is", 0) == 0)
                    continue;
                if (first < 0 || double(at - clickMs) < first) {
                    first = double(at - clickMs);
                    method = name;
                }
            }
            return first >= 0;
        },
        30s);
    return first;
}

// The home page's connect switch, in the window's pixels at the default scale (80 %).
const benchsupport::Click kConnectSwitch{"the connect switch", 144, 231};

// The connect, from the click to the first request of the attempt the daemon received: clicked
// through the X server's test pointer on the connect switch of the program's window (TalvexVPN
// as a process, signed in, its home page at rest for a second) / asked of the controller of the
// application in this process (userRequestedConnect), in interleaved rounds against the same
// daemon simulator; the tunnel each made is taken down before the next round.
void BM_ConnectFromWindowClick_vs_Controller(benchmark::State& state) {
    if (!benchsupport::WindowWatcher::displayAvailable()) {
        state.SkipWithError("no display: the click goes through the X server");
        return;
    }
    TKXApplication& app = apptest::application();
    if (!apptest::storeDemoSession() || !accountCached()) {
        state.SkipWithError("the demo account did not sign in");
        return;
    }
    app.settings()->setAutoConnect(false);
    app.settings()->setShowRouteSplitTooltipFirstTime(false);
    auto env = displayEnvironment(Drawing::GL);
    env.erase("TKX_REPORT_FIRST_FRAME");
    // The first request of the last attempt of each.
    std::string clickedFirst, calledFirst;
    const auto reset = [] { apptest::daemon().post("/reset", nlohmann::json::object()); };
    const auto byClick = [&]() -> double {
        reset();
        tkxtest::ChildProcess program;
        const auto start = Clock::now();
        program.start(tkxtest::appDir() + "/TalvexVPN", {}, env);
        benchsupport::WindowWatcher watcher(program.pid(), start);
        benchsupport::Pointer pointer;
        int x = 0, y = 0;
        double ms = -1;
        if (pointer.ok() && watcher.waitUntilQuiet(1500ms, 60s) && watcher.origin(x, y)) {
            pointer.moveTo(x + kConnectSwitch.x, y + kConnectSwitch.y);
            std::this_thread::sleep_for(300ms);
            watcher.waitUntilQuiet(400ms, 10s);
            const std::int64_t clickMs = wallMs();
            pointer.click();
            ms = firstDaemonRequestAfter(clickMs, clickedFirst);
        }
        if (ms < 0) std::fprintf(stderr, "the click connected nothing: %s\n", program.describe().c_str());
        program.terminate();
        if (program.wait(20s) < 0) program.kill();
        return ms;
    };
    const auto byController = [&]() -> double {
        reset();
        tkxtest::spinFor(1s);
        const std::int64_t clickMs = wallMs();
        app.vpnController()->userRequestedConnect();
        const double ms = firstDaemonRequestAfter(clickMs, calledFirst);
        tkxtest::spinUntil([&] { return !app.isDisconnected(); }, 30s);
        app.vpnController()->disconnect().subscribe([](bool) {}, [](rx::error_ptr) {});
        tkxtest::spinUntil([&] { return app.isDisconnected(); }, 30s);
        return ms;
    };
    benchsupport::pairedRounds(state,
                               "connect, click to the first daemon request: through the program's window (the X "
                               "server's pointer on its connect switch) / the controller in this process",
                               byClick, byController, 0);
    std::printf("  the first request of the attempt: %s / %s\n", clickedFirst.c_str(), calledFirst.c_str());
    std::fflush(stdout);
    reset();
}
BENCHMARK(BM_ConnectFromWindowClick_vs_Controller)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// The application with a stored session and its account and locations cached, to the settled
// home page; the yardstick to its first frame. Both stay until measured.
void BM_SignedInColdStartToSettledHome_vs_MinimalMaterialWindow(benchmark::State& state) {
    const auto drawing = Drawing(state.range(0));
    TKXApplication& app = apptest::application();
    if (!apptest::storeDemoSession()) {
        state.SkipWithError("the demo account did not sign in");
        return;
    }
    if (!accountCached()) {
        state.SkipWithError("the account was not loaded");
        return;
    }
    // A user who has seen the route-split hint once: it does not come at every start.
    app.settings()->setShowRouteSplitTooltipFirstTime(false);
    std::string failure;
    std::vector<Footprint> project, anchor;
    // The programs' own lines, beside the pictures the rounds are timed by.
    OutsideTimes lines;
    auto env = displayEnvironment(drawing);
    env["TKX_REPORT_SETTLED"] = "1";
    const auto timed = [&](const Settled& s, std::vector<Footprint>& footprints, std::vector<double>& line) {
        if (s.lineMs < 0) {
            std::fprintf(stderr, "%s\n", failure.c_str());
            return -1.0;
        }
        footprints.push_back(s.footprint);
        line.push_back(s.lineMs);
        // What a user sees; without a display, what the program says.
        return s.seenMs >= 0 ? s.seenMs : s.lineMs;
    };
    const auto runProject = [&] {
        return timed(timeToLine(tkxtest::appDir() + "/TalvexVPN", {}, env, "settled", failure), project, lines.project);
    };
    const auto runAnchor = [&] {
        return timed(timeToLine(MINIMAL_WINDOW_PROGRAM, {"--stay"}, env, "first frame", failure), anchor, lines.anchor);
    };
    const std::string what =
        std::string("signed-in cold start to the settled home page / the smallest Material window, ") + named(drawing);
    benchsupport::pairedRounds(state, what, runProject, runAnchor, drawing == Drawing::GL ? 1.6 : 0);
    lines.print(what, "by the programs' own lines");
    if (project.empty() || anchor.empty()) return;
    const auto medianOf = [](const std::vector<Footprint>& all, double Footprint::*field) {
        std::vector<double> values;
        for (const Footprint& f : all) values.push_back(f.*field);
        return benchsupport::median(values);
    };
    const double rss = medianOf(project, &Footprint::rssMiB), rssAnchor = medianOf(anchor, &Footprint::rssMiB);
    const double pss = medianOf(project, &Footprint::pssMiB), pssAnchor = medianOf(anchor, &Footprint::pssMiB);
    const double threads = medianOf(project, &Footprint::threads);
    const double threadsAnchor = medianOf(anchor, &Footprint::threads);
    state.counters["rss_MiB"] = rss;
    state.counters["anchor_rss_MiB"] = rssAnchor;
    std::printf(
        "resident memory, settled and signed in / the smallest Material window, %s: RSS %.0f MiB / %.0f MiB = "
        "%.2fx, PSS %.0f MiB / %.0f MiB = %.2fx, threads %.0f / %.0f (medians)\n",
        named(drawing), rss, rssAnchor, rssAnchor > 0 ? rss / rssAnchor : 0, pss, pssAnchor,
        pssAnchor > 0 ? pss / pssAnchor : 0, threads, threadsAnchor);
    std::fflush(stdout);
}
BENCHMARK(BM_SignedInColdStartToSettledHome_vs_MinimalMaterialWindow)
    ->ArgName("software")
    ->Arg(int(Drawing::GL))
    ->Arg(int(Drawing::Software))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!apptest::startApplication(argc, argv, "tkx-app-bench-")) return 1;
    benchmark::RunSpecifiedBenchmarks();
    apptest::stopApplication();
    return 0;
}
