// The application's start and its theme tick.
//  - Cold start to the first frame of the main window, from process start: TalvexVPN (signed
//    out, against the daemon simulator) and, as the yardstick, the smallest Qt Quick Controls 2
//    window in the Material style. Both run as processes of their own on the same display.
//  - One tick of the 500 ms theme timer on the GUI thread (setupTheme with refreshCachedData),
//    signed in with the account cached, in an application built in-process.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "ApplicationHarness.h"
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

void firstFrame(benchmark::State& state, const std::string& program) {
    const auto env = displayEnvironment();
    for (auto _ : state) {
        tkxtest::ChildProcess child;
        const auto start = Clock::now();
        child.start(program, {}, env);
        if (!child.waitForOutput("first frame", 60s)) {
            state.SkipWithError(("no first frame: " + child.output()).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        child.wait(20s);
    }
}

void BM_ColdStartToFirstFrame_TalvexVPN(benchmark::State& state) {
    // The application's own daemon simulator serves this process's emulated system too; the
    // program starts signed out, so its first frame waits for no web request.
    apptest::application().settings()->setToken("");
    firstFrame(state, tkxtest::appDir() + "/TalvexVPN");
}
BENCHMARK(BM_ColdStartToFirstFrame_TalvexVPN)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ColdStartToFirstFrame_MinimalMaterialWindow(benchmark::State& state) {
    firstFrame(state, MINIMAL_WINDOW_PROGRAM);
}
BENCHMARK(BM_ColdStartToFirstFrame_MinimalMaterialWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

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
