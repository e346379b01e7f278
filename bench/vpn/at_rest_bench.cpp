// The program at rest, signed in and connected: TalvexVPN from the staged folder as a process,
// started as `make run` starts it (signed in from the stored session, connecting at start with the
// default protocol) against the simulators, and the smallest Material window beside it on the same
// display (bench/app/MinimalWindow.cpp), both left alone.
//  - resident memory a while after connecting (TKX_BENCH_REST_SECONDS, default 60): RSS and PSS of
//    both, their ratio, and the threads of each by name (gRPC's, Mesa's, the rest);
//    Meanwhile the threads and sockets it holds at most: the refresh 30 s after the connection
//    comes and goes in that time;
//  - then idle over a window as long (TKX_BENCH_IDLE_WINDOW_SECONDS, default 60): CPU in percent of
//    one core as the scheduler measured the threads' run time (schedstat) and in whole ticks (utime
//    + stime), gRPC's timer threads' share of it beside (they wake on gRPC's schedule whatever the
//    program does: the floor), and the wakeups (context switches) of each kind of thread, the GUI
//    thread's against its goal of none.
// Each row prints its goal and the machine's load; the CPU goal is 0.1 % of a core on a quiet
// machine and 0.3 % from a load of 10 on (the load of 20 `scripts/busy.sh 20` makes beside it).
// Idle, connected, per protocol (the default one, "Auto", and VexLink TLS Plus, whose back-end asks
// the daemon for the tunnel's state every 500 ms for as long as it is connected): the program alone,
// 20 s after connecting, over TKX_BENCH_IDLE_WINDOWS windows (default 3) of
// TKX_BENCH_IDLE_WINDOW_SECONDS: its CPU counted so that threads that lived between two looks count
// too (utime + stime of /proc/<pid>/stat, which holds the ended threads' time, in whole ticks), the
// threads it made in the window (every pthread_create, counted inside the program by
// bench_thread_count, loaded with LD_PRELOAD), the threads' run time as the living threads' schedstat
// sees it beside, and the GUI thread's wakeups; the medians of the windows against the same goals.
// TKX_BENCH_PROGRAM_ENV="NAME=value ..." adds environment to the program only (to compare a library's setting against
// the figures without it).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ApplicationHarness.h"
#include "LoadAverage.h"
#include "PairedRounds.h"
#include "records/VpnProtocolId.h"
#include "settings/ISettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int secondsFrom(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : fallback;
}

double procField(const std::string& path, const std::string& name) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.compare(0, name.size(), name) != 0) continue;
        std::istringstream value(line.substr(name.size()));
        double number = 0;
        value >> number;
        return number;
    }
    return 0;
}

std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// What a thread is, by the name it gave itself.
std::string kindOf(const std::string& name, bool main) {
    if (main) return "GUI";
    if (name == "grpc_global_tim" || name == "timer_manager") return "gRPC timers";
    if (name == "event_engine" || name == "default-executo" || name == "resolver-execut") return "gRPC pools";
    if (name.rfind("llvmpipe", 0) == 0 || name.find(":disk$") != std::string::npos ||
        name.find(":sh") != std::string::npos)
        return "Mesa";
    if (name.rfind("Q", 0) == 0) return "Qt";
    return "other";
}

// The sockets a process holds open.
std::size_t socketsOf(int pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::size_t n = 0;
    for (const QString& fd : QDir(QString::fromStdString(fds)).entryList(QDir::AllEntries | QDir::System)) {
        char target[64] = {};
        const std::string link = fds + "/" + fd.toStdString();
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0)
            ++n;
    }
    return n;
}

struct ThreadUse {
    std::string kind;
    long switches = 0;
    double runSeconds = 0;
};

// Every thread of a process now: its kind, context switches and run time.
std::map<int, ThreadUse> threadsOf(int pid) {
    std::map<int, ThreadUse> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const QString& task : QDir(QString::fromStdString(tasks)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string dir = tasks + "/" + task.toStdString();
        ThreadUse use;
        use.kind = kindOf(firstLine(dir + "/comm"), task.toInt() == pid);
        use.switches = long(procField(dir + "/status", "voluntary_ctxt_switches:") +
                            procField(dir + "/status", "nonvoluntary_ctxt_switches:"));
        std::ifstream schedstat(dir + "/schedstat");
        double ns = 0;
        if (schedstat >> ns) use.runSeconds = ns / 1e9;
        threads[task.toInt()] = use;
    }
    return threads;
}

double tickSeconds(int pid) {
    const std::string line = firstLine("/proc/" + std::to_string(pid) + "/stat");
    if (line.empty()) return -1;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 13) return -1;
    return (std::stod(f[11]) + std::stod(f[12])) / double(::sysconf(_SC_CLK_TCK));
}

std::string threadCounts(const std::map<int, ThreadUse>& threads) {
    std::map<std::string, int> counts;
    for (const auto& [tid, use] : threads) ++counts[use.kind];
    std::string text;
    for (const auto& [kind, n] : counts) text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(n);
    return text;
}

std::map<std::string, std::string> programEnvironment() {
    const char* display = std::getenv("DISPLAY");
    // As `make run` starts it: the display's own platform and Qt Quick's default renderer (in GL: Mesa's
    // llvmpipe under Xvfb), whatever this process was given.
    std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", display && *display ? "xcb" : "offscreen"},
                                           {"QT_QUICK_BACKEND", ""}};
    if (const char* extra = std::getenv("TKX_BENCH_PROGRAM_ENV")) {
        std::istringstream items(extra);
        for (std::string item; items >> item;) {
            const auto eq = item.find('=');
            if (eq != std::string::npos) env[item.substr(0, eq)] = item.substr(eq + 1);
        }
    }
    return env;
}

void BM_AtRestSignedInConnected_vs_MinimalWindow(benchmark::State& state) {
    TKXApplication& app = apptest::application();
    if (!apptest::storeDemoSession()) {
        state.SkipWithError("the demo account did not sign in");
        return;
    }
    app.settings()->setAutoConnect(true);
    tkxtest::ChildProcess program;
    program.start(tkxtest::appDir() + "/TalvexVPN", {}, programEnvironment());
    tkxtest::ChildProcess anchor;
    anchor.start(MINIMAL_WINDOW_PROGRAM, {"--stay"}, programEnvironment());
    const bool connected = tkxtest::spinUntil(
        [] { return apptest::logText().find("current status: CONNECTING -> CONNECTED") != std::string::npos; }, 90s);
    app.settings()->setAutoConnect(false);
    if (!connected || !anchor.waitForOutput("first frame", 30s)) {
        std::fprintf(stderr, "not connected:\n%s\n%s\n", program.output().c_str(), anchor.output().c_str());
        state.SkipWithError("the program did not connect");
        return;
    }
    const int rest = secondsFrom("TKX_BENCH_REST_SECONDS", 60);
    const int window = secondsFrom("TKX_BENCH_IDLE_WINDOW_SECONDS", 60);
    for (auto _ : state) {
        // From 20 s after the connection, when what the connection started has ended, to 10 s after
        // the refresh that comes 30 s after it: what the threads and sockets were before, and at most.
        std::size_t threadsBefore = 0, socketsBefore = 0, peakThreads = 0, peakSockets = 0;
        const auto connectedAt = Clock::now();
        for (const auto end = connectedAt + std::chrono::seconds(rest); Clock::now() < end;) {
            const auto since = Clock::now() - connectedAt;
            if (since >= 20s && since < 40s) {
                const std::size_t threads = threadsOf(program.pid()).size(), sockets = socketsOf(program.pid());
                if (threadsBefore == 0) {
                    threadsBefore = threads;
                    socketsBefore = sockets;
                }
                peakThreads = std::max(peakThreads, threads);
                peakSockets = std::max(peakSockets, sockets);
            }
            std::this_thread::sleep_for(20ms);
        }
        const auto memory = [](int pid) {
            const std::string proc = "/proc/" + std::to_string(pid);
            return std::make_pair(procField(proc + "/smaps_rollup", "Rss:") / 1024,
                                  procField(proc + "/smaps_rollup", "Pss:") / 1024);
        };
        const auto [rss, pss] = memory(program.pid());
        const auto [anchorRss, anchorPss] = memory(anchor.pid());
        const auto p0 = threadsOf(program.pid()), a0 = threadsOf(anchor.pid());
        const double ticks0 = tickSeconds(program.pid());
        std::printf(
            "resident memory %d s after connecting / the smallest Material window: RSS %.0f MiB / %.0f MiB = %.2fx "
            "(goal <= 1.4x), PSS %.0f MiB / %.0f MiB = %.2fx; threads %zu (%s) / %zu (%s) (load %.1f)\n",
            rest, rss, anchorRss, rss / anchorRss, pss, anchorPss, pss / anchorPss, p0.size(), threadCounts(p0).c_str(),
            a0.size(), threadCounts(a0).c_str(), loadAverage());
        if (rest >= 40)
            std::printf(
                "  the refresh 30 s after the connection: at most %zu threads and %zu sockets, %zu and %zu before "
                "it\n",
                peakThreads, peakSockets, threadsBefore, socketsBefore);
        std::fflush(stdout);

        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(window));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto p1 = threadsOf(program.pid()), a1 = threadsOf(anchor.pid());
        const double ticks1 = tickSeconds(program.pid());
        if (p1.empty() || a1.empty() || ticks0 < 0 || ticks1 < 0) {
            state.SkipWithError("a process ended");
            return;
        }
        // Threads alive at both readings; one that came or went in between is counted as "came".
        // gRPC's timer threads' run time goes to `floor` too.
        const auto use = [&](const std::map<int, ThreadUse>& from, const std::map<int, ThreadUse>& to,
                             std::map<std::string, double>* wakeups, double* floor) {
            double run = 0;
            for (const auto& [tid, after] : to) {
                const auto before = from.find(tid);
                const long switches = after.switches - (before == from.end() ? 0 : before->second.switches);
                const double ran = after.runSeconds - (before == from.end() ? 0 : before->second.runSeconds);
                run += ran;
                if (floor && before != from.end() && after.kind == "gRPC timers") *floor += 100 * ran / elapsed;
                if (wakeups) (*wakeups)[before == from.end() ? "came" : after.kind] += double(switches) / elapsed;
            }
            return 100 * run / elapsed;
        };
        std::map<std::string, double> wakeups;
        double floor = 0;
        const double cpu = use(p0, p1, &wakeups, &floor), anchorCpu = use(a0, a1, nullptr, nullptr);
        double all = 0;
        std::string byKind;
        for (const auto& [kind, perSecond] : wakeups) {
            all += perSecond;
            if (perSecond > 0)
                byKind += (byKind.empty() ? "" : ", ") + kind + " " + std::to_string(perSecond).substr(0, 4);
        }
        const double load = loadAverage();
        const double goal = load >= 10 ? 0.3 : 0.1;
        std::printf(
            "idle %d s, signed in and connected / the smallest Material window: CPU %.3f %% / %.3f %% of a core "
            "(goal <= %.1f %% at this load: %s; <= 0.3 %% on a busy machine, <= 0.1 %% on a quiet one; gRPC's timer "
            "threads %.3f %% of it, the floor, the rest %.3f %%; in whole ticks %.3f %%); wakeups %.1f/s (%s), the GUI "
            "thread's %.1f/s (goal 0) (load %.1f)\n",
            window, cpu, anchorCpu, goal, cpu <= goal ? "met" : "not met", floor, cpu - floor,
            100 * (ticks1 - ticks0) / elapsed, all, byKind.c_str(), wakeups["GUI"], load);
        std::fflush(stdout);
        state.SetIterationTime(elapsed);
        state.counters["rss_ratio"] = rss / anchorRss;
        state.counters["rss_MiB"] = rss;
        state.counters["threads"] = double(p0.size());
        state.counters["cpu_percent"] = cpu;
        state.counters["wakeups_per_s"] = all;
        state.counters["gui_wakeups_per_s"] = wakeups["GUI"];
        state.counters["grpc_floor_cpu_percent"] = floor;
        state.counters["load"] = load;
    }
    program.terminate();
    program.wait(20s);
    anchor.terminate();
    anchor.wait(20s);
    // The tunnel the program left goes; the application in this process is not to take it over.
    apptest::daemon().post("/reset", nlohmann::json::object());
}
BENCHMARK(BM_AtRestSignedInConnected_vs_MinimalWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The threads a program started with threadCountEnvironment() has made so far; -1 unread.
long long threadsMade(const std::string& countFile) {
    std::uint64_t n = 0;
    const int fd = ::open(countFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const bool read = ::pread(fd, &n, sizeof n, 0) == ssize_t(sizeof n);
    ::close(fd);
    return read ? static_cast<long long>(n) : -1;
}

// The environment that makes the program count the threads it makes into `countFile` (made here,
// zeroed).
std::map<std::string, std::string> threadCountEnvironment(const std::string& countFile) {
    const int fd = ::open(countFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (::ftruncate(fd, 4096) != 0) std::perror("ftruncate");
        ::close(fd);
    }
    // In a sanitized build the sanitizer's runtime need not come first for this.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", THREAD_COUNT_LIBRARY},
            {"TKX_BENCH_THREAD_COUNT", countFile},
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"}};
}

struct Protocol {
    const char* name;  // as printed
    ConnectionPreset preset;
};

void BM_IdleConnected(benchmark::State& state, const Protocol& protocol) {
    TKXApplication& app = apptest::application();
    if (!apptest::storeDemoSession()) {
        state.SkipWithError("the demo account did not sign in");
        return;
    }
    app.settings()->setSavedProtocol(protocol.preset);
    app.settings()->setAutoConnect(true);
    apptest::daemon().post("/reset", nlohmann::json::object());
    const std::size_t startsBefore = apptest::daemon().requests("StartVpn").size();
    const int connectedBefore = apptest::logCount("current status: CONNECTING -> CONNECTED");
    tkxtest::TempDir folder;
    const std::string countFile = folder.path() + "/threads";
    std::map<std::string, std::string> env = programEnvironment();
    env.merge(threadCountEnvironment(countFile));
    tkxtest::ChildProcess program;
    program.start(tkxtest::appDir() + "/TalvexVPN", {}, env);
    const bool connected = tkxtest::spinUntil(
        [&] { return apptest::logCount("current status: CONNECTING -> CONNECTED") > connectedBefore; }, 90s);
    app.settings()->setAutoConnect(false);
    // The TLS tunnel core is started by the daemon; the WireGuard family's tunnels are services.
    const auto starts = apptest::daemon().requests("StartVpn");
    const bool tlsStarted = starts.size() > startsBefore && starts.back()["request"].contains("singbox");
    if (!connected || tlsStarted != (protocol.preset.implementationId == VPN_PROTOCOL_VEXLINK_TLS_PLUS)) {
        std::fprintf(stderr, "not connected with %s:\n%s\n", protocol.name, program.output().c_str());
        state.SkipWithError("the program did not connect with the protocol");
        return;
    }
    if (threadsMade(countFile) <= 0) {
        state.SkipWithError("the program's threads are not counted (bench_thread_count not loaded)");
        return;
    }
    // What the connection started ends: the account's refresh after connecting among it.
    tkxtest::spinFor(20s);
    const int window = secondsFrom("TKX_BENCH_IDLE_WINDOW_SECONDS", 60);
    std::vector<double> cpu, schedCpu, made, guiWakeups;
    std::map<std::string, std::vector<double>> byKind;  // the living threads' run time per kind
    for (auto _ : state) {
        const double ticks0 = tickSeconds(program.pid());
        const long long made0 = threadsMade(countFile);
        const auto t0 = threadsOf(program.pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(window));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double ticks1 = tickSeconds(program.pid());
        const long long made1 = threadsMade(countFile);
        const auto t1 = threadsOf(program.pid());
        if (ticks0 < 0 || ticks1 < 0 || t1.empty()) {
            state.SkipWithError("the program ended");
            return;
        }
        double run = 0;
        long gui = 0;
        std::map<std::string, double> kinds;
        for (const auto& [tid, after] : t1) {
            const auto before = t0.find(tid);
            const double ran = after.runSeconds - (before == t0.end() ? 0 : before->second.runSeconds);
            run += ran;
            kinds[after.kind] += 100 * ran / elapsed;
            if (tid == program.pid()) gui = after.switches - (before == t0.end() ? 0 : before->second.switches);
        }
        for (const auto& [kind, percent] : kinds) byKind[kind].push_back(percent);
        cpu.push_back(100 * (ticks1 - ticks0) / elapsed);
        schedCpu.push_back(100 * run / elapsed);
        made.push_back(double(made1 - made0));
        guiWakeups.push_back(double(gui) / elapsed);
        state.SetIterationTime(elapsed);
    }
    const double load = loadAverage();
    const double goal = load >= 10 ? 0.3 : 0.1;
    const double c = benchsupport::median(cpu), threads = benchsupport::median(made);
    std::string kinds;
    for (const auto& [kind, percents] : byKind)
        kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(benchsupport::median(percents)).substr(0, 5);
    std::printf(
        "idle %d s, connected with %s: CPU %.3f %% of a core with the threads that ended in the window (utime + "
        "stime; goal <= %.1f %% at this load: %s; <= 0.3 %% on a busy machine, <= 0.1 %% on a quiet one); threads "
        "made in the window %.0f (%.1f/s); the living threads' run time %.3f %% (%s); the GUI thread's wakeups "
        "%.1f/s (medians of %zu windows; load %.1f)\n",
        window, protocol.name, c, goal, c <= goal ? "met" : "not met", threads, threads / window,
        benchsupport::median(schedCpu), kinds.c_str(), benchsupport::median(guiWakeups), cpu.size(), load);
    std::fflush(stdout);
    state.counters["cpu_percent"] = c;
    state.counters["threads_made"] = threads;
    state.counters["schedstat_cpu_percent"] = benchsupport::median(schedCpu);
    state.counters["gui_wakeups_per_s"] = benchsupport::median(guiWakeups);
    state.counters["load"] = load;
    if (c > goal) state.SkipWithError("idle CPU above its goal");
    program.terminate();
    program.wait(20s);
    apptest::daemon().post("/reset", nlohmann::json::object());
}

int windows() { return secondsFrom("TKX_BENCH_IDLE_WINDOWS", 3); }

const Protocol kDefault{"the default protocol (Auto)",
                        ConnectionPreset{VPN_PROTOCOL_AUTO, VPN_PROTOCOL_VEXLINK, 0, "", ""}};
const Protocol kTlsPlus{"VexLink TLS Plus",
                        ConnectionPreset{VPN_PROTOCOL_VEXLINK_TLS_PLUS, VPN_PROTOCOL_VEXLINK_TLS_PLUS,
                                         ConnectionPreset::automaticPort, "", ""}};
BENCHMARK_CAPTURE(BM_IdleConnected, default_protocol, kDefault)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(windows());
BENCHMARK_CAPTURE(BM_IdleConnected, tls_plus, kTlsPlus)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(windows());

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!apptest::startApplication(argc, argv, "tkx-at-rest-bench-")) return 1;
    benchmark::RunSpecifiedBenchmarks();
    apptest::stopApplication();
    return 0;
}
