// The application's start and its theme tick.
//  - Cold start to the first frame of the main window, from process start: TalvexVPN (signed
//    out, against the daemon simulator) and, as the yardstick, the smallest Qt Quick Controls 2
//    window in the Material style. Both run as processes of their own on the same display, in
//    interleaved rounds; the medians and their ratio are printed.
//  - One tick of the 500 ms theme timer on the GUI thread (setupTheme with refreshCachedData),
//    signed in with the account cached, in an application built in-process.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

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

void BM_ThemeTick(benchmark::State& state) {
    TKXApplication& app = apptest::application();
    auto& sim = apptest::webSim();
    WebLoginRepository login(app.webExecuter(), app.settings());
    std::atomic<bool> signedIn{false};  // set on the request's worker
    auto s = login.login(sim.demoEmail, sim.demoPassword, "")
                 .subscribe([&](const LoginInfo&) { signedIn = true; }, [](rx::error_ptr) {});
    tkxtest::spinUntil([&] { return signedIn.load(); }, 30s);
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
