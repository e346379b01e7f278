// What the explorers share around their own steps: a sequence's outcome, shrinking and replaying a
// failing sequence for its report, the daemon's record printed for a failure, and the runs of the
// kept sequences and of random ones.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimDaemon.h"
#include "vpn/owner/ConnectionMachine.h"

namespace explorer {

// A step of a sequence: one of the explorer's own acts, its argument, and the gap before it.
template <class Act>
struct Step {
    Act act;
    int arg = 0;
    int gapMs = 0;  // before the step
};

// "{Act::Connect, 0, 12}": a step as a kept sequence writes it, and as a replay reads it back.
template <class Act, std::size_t N>
std::string stepText(const Step<Act>& s, const char* const (&names)[N]) {
    return std::string("{Act::") + names[static_cast<int>(s.act)] + ", " + std::to_string(s.arg) + ", " +
           std::to_string(s.gapMs) + "}";
}

template <class Act, std::size_t N>
std::string sequenceText(const std::vector<Step<Act>>& steps, const char* const (&names)[N]) {
    std::string out = "{";
    for (std::size_t i = 0; i < steps.size(); ++i) out += (i ? ", " : "") + stepText(steps[i], names);
    return out + "}";
}

// A sequence as sequenceText prints it ("{{Act::Connect, 0, 12}, ...}"); an unknown act is
// std::invalid_argument.
template <class Act, std::size_t N>
std::vector<Step<Act>> parseSequence(const std::string& text, const char* const (&names)[N]) {
    std::vector<Step<Act>> steps;
    std::size_t at = 0;
    while ((at = text.find("Act::", at)) != std::string::npos) {
        at += 5;
        const std::size_t comma = text.find(',', at);
        const std::string name = text.substr(at, comma - at);
        int act = -1;
        for (int i = 0; i < int(N); ++i)
            if (name == names[i]) act = i;
        if (act < 0 || comma == std::string::npos) throw std::invalid_argument("no act named " + name);
        Step<Act> s{static_cast<Act>(act), 0, 0};
        const std::size_t close = text.find('}', comma);
        std::istringstream numbers(text.substr(comma + 1, close - comma - 1));
        char sep = 0;
        numbers >> s.arg >> sep >> s.gapMs;
        steps.push_back(s);
        at = close;
    }
    return steps;
}

// A random step: its act chosen by weight, its gap none a quarter of the time, a few
// milliseconds another quarter, up to 0.7 s else. `pick(n)` is a random number below n.
template <class Act, std::size_t N, class Pick>
Step<Act> randomStep(const std::pair<Act, int> (&weights)[N], const Pick& pick) {
    int total = 0;
    for (const auto& w : weights) total += w.second;
    int r = pick(total);
    Step<Act> s{weights[0].first, 0, 0};
    for (const auto& w : weights) {
        if (r < w.second) {
            s.act = w.first;
            break;
        }
        r -= w.second;
    }
    const int g = pick(4);
    s.gapMs = g == 0 ? 0 : g == 1 ? pick(50) : 50 + pick(650);
    return s;
}

// The rules a sequence broke (empty when none), and what each step met as it landed.
template <class Meeting>
struct Outcome {
    std::vector<std::string> broken;
    std::vector<std::set<Meeting>> meetings;
};

// The daemon's requests and timeline since `fromMs`, a line each, for a failure's trace.
std::vector<std::string> daemonTrace(const std::vector<SimDaemon::Call>& calls,
                                     const std::vector<nlohmann::json>& timeline, std::int64_t fromMs);

// One step of the connection's owner, a line for a failure's trace: the event, the phase after it
// and the effects that followed, by name.
std::string ownerStepText(const connection::Event& event, const std::vector<connection::Effect>& effects,
                          const connection::ConnectionState& after);

// Fewer steps that still break a rule: each step left out in turn, kept out while it still fails.
template <class Step, class Broken>
std::vector<Step> shrink(std::vector<Step> steps, const Broken& broken) {
    for (std::size_t i = 0; i < steps.size();) {
        std::vector<Step> shorter = steps;
        shorter.erase(shorter.begin() + static_cast<long>(i));
        if (!broken(shorter).empty()) steps = shorter;
        else ++i;
    }
    return steps;
}

// The report of a failing sequence: shrunk, and the shrunk one replayed: only a row that fails
// again is offered for the table.
template <class Step, class Broken, class Text>
std::string report(const std::vector<Step>& steps, const std::vector<std::string>& failures, const Broken& broken,
                   const Text& text) {
    std::string out;
    for (const auto& f : failures) out += "\n  " + f;
    const std::vector<Step> small = shrink(steps, broken);
    const std::vector<std::string> again = broken(small);
    out += "\n  as it came: " + text(steps);
    if (!again.empty()) {
        out += "\n  shrunk, failed again on replay, to keep as a named case: " + text(small);
        for (const auto& f : again) out += "\n    " + f;
    } else {
        out += "\n  shrunk to " + text(small) + ", which passed on replay: keep the sequence as it came";
    }
    return out;
}

// A kept sequence's step for one kept as a random run found it, whose meeting depends on the
// machine's timing: it keeps the rules, and a named row beside it pins the meeting.
constexpr std::size_t kAsItCame = static_cast<std::size_t>(-1);

// Each kept sequence keeps the rules and meets, at its step, what it is named for.
// TKX_EXPLORER_KEPT runs only the rows whose name holds its text.
template <class Kept, class Run>
void checkKeptSequences(const std::vector<Kept>& kept, const Run& run) {
    const char* only = std::getenv("TKX_EXPLORER_KEPT");
    for (const Kept& k : kept) {
        if (only && std::string(k.name).find(only) == std::string::npos) continue;
        SCOPED_TRACE(k.name);
        const auto outcome = run(k.steps);
        if (!outcome.broken.empty()) {
            std::string text;
            for (const auto& b : outcome.broken) text += "\n  " + b;
            ADD_FAILURE() << k.name << text;
            continue;
        }
        if (k.step == kAsItCame) continue;
        ASSERT_LT(k.step, outcome.meetings.size());
        EXPECT_TRUE(outcome.meetings[k.step].count(k.meeting))
            << k.name << ": step " << k.step << " did not meet what it is named for";
    }
}

// How the random sequences run: the variables that set the time budget and replay one seed.
struct RandomRuns {
    const char* secondsVariable;
    const char* seedVariable;
    int defaultSeconds;
    int length;  // steps in a sequence
};

// Random sequences from a random first seed, one after the other until the budget is spent; the
// first that breaks a rule fails the test with its seed and report.
template <class Random, class Run, class Report>
void exploreRandomly(const RandomRuns& how, const Random& randomSequence, const Run& run, const Report& report) {
    const char* seconds = std::getenv(how.secondsVariable);
    const char* only = std::getenv(how.seedVariable);
    const auto budget = std::chrono::seconds(seconds ? std::atoi(seconds) : how.defaultSeconds);
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::uint32_t seed = only ? static_cast<std::uint32_t>(std::strtoul(only, nullptr, 10))
                              : static_cast<std::uint32_t>(std::random_device{}());
    std::cout << "the first seed " << seed << " (" << how.seedVariable << " replays one)\n";
    int sequences = 0;
    do {
        const auto steps = randomSequence(seed, how.length);
        const auto outcome = run(steps);
        ++sequences;
        if (!outcome.broken.empty())
            FAIL() << "seed " << seed << " (" << how.seedVariable << "=" << seed << " replays it)"
                   << report(steps, outcome.broken);
        ++seed;
    } while (!only && std::chrono::steady_clock::now() < deadline);
    std::cout << sequences << " sequences, the last seed " << seed - 1 << "\n";
}

}  // namespace explorer
