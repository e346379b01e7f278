// Figures of the form "project / anchor": both are timed alternately in one run, round by
// round, so that the load of a shared machine falls on both alike; the medians of the rounds
// and their ratio are printed ("<what>: project / anchor = 45.1 ms / 14.9 ms = 3.03x"), with the
// row's goal and the machine's load, and kept as the benchmark's counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace benchsupport {

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The machine's load averages over 1, 5 and 15 minutes ("3.1 2.7 2.2"), for the rows' lines.
inline std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// "; goal <= 1.3x: met; load 3.1 2.7 2.2": how `value` stands to `goal` (none when `goal` is 0).
inline std::string goalAndLoad(double value, double goal, const char* unit) {
    char text[160];
    if (goal > 0)
        std::snprintf(text, sizeof text, "; goal <= %g%s: %s; load %s", goal, unit, value <= goal ? "met" : "not met",
                      loadAverage().c_str());
    else std::snprintf(text, sizeof text, "; load %s", loadAverage().c_str());
    return text;
}

// One timed run in milliseconds, or a negative value when it failed.
using TimedRun = std::function<double()>;

inline double timeMs(const std::function<bool()>& run) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs one warm-up of each side, then one round per benchmark iteration: the project and
// the anchor, their order swapped every round. The iteration's time is the project's.
inline void pairedRounds(benchmark::State& state, const std::string& what, const TimedRun& project,
                         const TimedRun& anchor, double goalRatio = 0) {
    if (project() < 0 || anchor() < 0) {
        state.SkipWithError("the warm-up run failed");
        return;
    }
    std::vector<double> p, a;
    bool projectFirst = true;
    for (auto _ : state) {
        double tp = 0, ta = 0;
        if (projectFirst) {
            tp = project();
            ta = anchor();
        } else {
            ta = anchor();
            tp = project();
        }
        projectFirst = !projectFirst;
        if (tp < 0 || ta < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        p.push_back(tp);
        a.push_back(ta);
        state.SetIterationTime(tp / 1000);
    }
    const double mp = median(p), ma = median(a);
    const double ratio = ma > 0 ? mp / ma : 0;
    state.counters["project_ms"] = mp;
    state.counters["anchor_ms"] = ma;
    state.counters["ratio"] = ratio;
    std::printf("%s: project / anchor = %.3g ms / %.3g ms = %.2fx (medians of %zu interleaved rounds%s)\n",
                what.c_str(), mp, ma, ratio, p.size(), goalAndLoad(ratio, goalRatio, "x").c_str());
    std::fflush(stdout);
}

}  // namespace benchsupport
