// The application's start and its theme tick.
//  - Cold start to the first frame of the main window, from process start: TalvexVPN (signed
//    out, against the daemon simulator) and, as the yardstick, the smallest Qt Quick Controls 2
//    window in the Material style. Both run as processes of their own on the same display, in
//    interleaved rounds; the medians and their ratio are printed.
//  - Signed-in cold start: TalvexVPN with a stored session and the account cached, from process
//    start to the first frame after the home page with the account was asked for, against the
//    yardstick's first frame; and the resident memory (RSS, PSS) and threads of both at that
//    moment, medians printed after the table.
//  - One tick of the 500 ms theme timer on the GUI thread (setupTheme with refreshCachedData),
//    signed in with the account cached, in an application built in-process.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ApplicationHarness.h"
#include "PairedRounds.h"
#include "repository/WebLoginRepository.h"
#include "settings/ISettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::map<std::string, std::string> displayEnvironment() {
    // On the benchmark runner's X server when there is one, else offscreen.
    const char* display = std::getenv("DISPLAY");
    return {{"TKX_REPORT_FIRST_FRAME", "1"}, {"QT_QPA_PLATFORM", display && *display ? "xcb" : "offscreen"}};
}

// Starts `program` and waits for its "first frame" line: milliseconds from the start, or -1.
double firstFrameMs(const std::string& program, std::string& failure) {
    const auto env = displayEnvironment();
    tkxtest::ChildProcess child;
    const auto start = Clock::now();
    child.start(program, {}, env);
    if (!child.waitForOutput("first frame", 60s)) {
        failure = "no first frame: " + child.output();
        return -1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    child.wait(20s);
    return ms;
}

// The application, signed out, to the sign-in page's first frame, against the smallest window.
void BM_ColdStartToFirstFrame_vs_MinimalMaterialWindow(benchmark::State& state) {
    // The application's own daemon simulator serves this process's emulated system too; the
    // program starts signed out, so its first frame waits for no web request.
    apptest::application().settings()->setToken("");
    std::string failure;
    const auto run = [&failure](const std::string& program) {
        return [&failure, program] {
            const double ms = firstFrameMs(program, failure);
            if (ms < 0) std::fprintf(stderr, "%s\n", failure.c_str());
            return ms;
        };
    };
    benchsupport::pairedRounds(state, "cold start to the sign-in page's first frame / the smallest Material window",
                               run(tkxtest::appDir() + "/TalvexVPN"), run(MINIMAL_WINDOW_PROGRAM));
}
BENCHMARK(BM_ColdStartToFirstFrame_vs_MinimalMaterialWindow)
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

// Starts `program` and waits for `line`: milliseconds from the start (or -1), with the process's
// footprint at that moment; then ends it.
double timeToLine(const std::string& program, const std::vector<std::string>& args,
                  std::map<std::string, std::string> env, const std::string& line, Footprint& footprint,
                  std::string& failure) {
    env.erase("TKX_REPORT_FIRST_FRAME");
    tkxtest::ChildProcess child;
    const auto start = Clock::now();
    child.start(program, args, env);
    if (!child.waitForOutput(line, 60s)) {
        failure = "no \"" + line + "\": " + child.output();
        return -1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    footprint = footprintOf(child.pid());
    // An orderly end, so that the program stops what it started (the push receiver).
    child.terminate();
    if (child.wait(20s) < 0) child.kill();
    return ms;
}

void signIn(TKXApplication& app) {
    auto& sim = apptest::webSim();
    WebLoginRepository login(app.webExecuter(), app.settings());
    std::atomic<bool> signedIn{false};  // set on the request's worker
    auto s = login.login(sim.demoEmail, sim.demoPassword, "")
                 .subscribe([&](const LoginInfo&) { signedIn = true; }, [](rx::error_ptr) {});
    tkxtest::spinUntil([&] { return signedIn.load(); }, 30s);
}

// The application with a stored session and its account and locations cached, to the settled
// home page; the yardstick to its first frame. Both stay until measured.
void BM_SignedInColdStartToSettledHome_vs_MinimalMaterialWindow(benchmark::State& state) {
    TKXApplication& app = apptest::application();
    signIn(app);
    bool ready = false;
    const auto c = QObject::connect(&app, &TKXApplication::gotoMainPage, [&] { ready = true; });
    app.loginSucceded();  // fills the cache the program reads at start
    const bool loaded =
        tkxtest::spinUntil([&] { return ready && !app.property("accountId").toString().isEmpty(); }, 30s);
    QObject::disconnect(c);
    if (!loaded) {
        state.SkipWithError("the account was not loaded");
        return;
    }
    std::string failure;
    std::vector<Footprint> project, anchor;
    auto env = displayEnvironment();
    env["TKX_REPORT_SETTLED"] = "1";
    const auto runProject = [&] {
        Footprint f;
        const double ms = timeToLine(tkxtest::appDir() + "/TalvexVPN", {}, env, "settled", f, failure);
        if (ms < 0) std::fprintf(stderr, "%s\n", failure.c_str());
        else project.push_back(f);
        return ms;
    };
    const auto runAnchor = [&] {
        Footprint f;
        const double ms = timeToLine(MINIMAL_WINDOW_PROGRAM, {"--stay"}, env, "first frame", f, failure);
        if (ms < 0) std::fprintf(stderr, "%s\n", failure.c_str());
        else anchor.push_back(f);
        return ms;
    };
    benchsupport::pairedRounds(state, "signed-in cold start to the settled home page / the smallest Material window",
                               runProject, runAnchor);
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
        "resident memory, settled and signed in / the smallest Material window: RSS %.0f MiB / %.0f MiB = "
        "%.2fx, PSS %.0f MiB / %.0f MiB = %.2fx, threads %.0f / %.0f (medians)\n",
        rss, rssAnchor, rssAnchor > 0 ? rss / rssAnchor : 0, pss, pssAnchor, pssAnchor > 0 ? pss / pssAnchor : 0,
        threads, threadsAnchor);
    std::fflush(stdout);
}
BENCHMARK(BM_SignedInColdStartToSettledHome_vs_MinimalMaterialWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

void BM_ThemeTick(benchmark::State& state) {
    TKXApplication& app = apptest::application();
    signIn(app);
    bool ready = false;
    QObject::connect(&app, &TKXApplication::gotoMainPage, [&] { ready = true; });
    app.loginSucceded();
    if (!tkxtest::spinUntil([&] { return ready && !app.property("accountId").toString().isEmpty(); }, 30s)) {
        state.SkipWithError("the account was not loaded");
        return;
    }
    for (auto _ : state) app.setupTheme();
}
BENCHMARK(BM_ThemeTick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!apptest::startApplication(argc, argv, "tkx-app-bench-")) return 1;
    benchmark::RunSpecifiedBenchmarks();
    apptest::stopApplication();
    return 0;
}
