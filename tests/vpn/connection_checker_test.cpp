// The connection's owner checked by exhaustion: from each start, every order of the user's and
// the program's events, the daemon's answers (yes, false, a failed call, each carried out or
// not, carried out late or never), the link and the daemon's restarts, and the back-ends' work,
// explored breadth-first to a depth, every world seen once; at every world the rules are judged
// against what the model daemon really holds (tests/vpn/checker/OwnerWorld). A broken rule prints
// the shortest sequence of steps that breaks it.
//
// `make check-owner DEPTH=N` (TKX_CHECKER_DEPTH) explores deeper than `make test` does. The user
// chooses another protocol (the other back-end) once a run, at any point;
// TKX_CHECKER_PROTOCOL=connected lets it come only while Connected is shown (a smaller space, for
// deeper runs).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "checker/OwnerWorld.h"

namespace {

using namespace checker;

struct Outcome {
    std::string broken;  // empty: every rule held
    std::vector<std::string> trace;
    std::string last;  // the world where it broke
    std::size_t worlds = 0;
    int depth = 0;  // reached
};

Outcome explore(const Root& root, const Bounds& bounds, int depthLimit) {
    // Each world explored is kept as its step from its parent only: a trace is played again.
    struct Node {
        std::uint32_t parent;
        Step step;
    };
    std::vector<Node> nodes{{0, Step{}}};
    std::unordered_set<std::size_t> seen;
    std::string rootBroken;
    // A level is let go world by world as it is explored, so that two whole levels are never held.
    std::deque<std::pair<World, std::size_t>> level;
    level.emplace_back(rootWorld(root, &rootBroken), 0);
    seen.insert(std::hash<std::string>{}(canonical(level.front().first)));
    Outcome out;
    if (!rootBroken.empty()) {
        out.broken = rootBroken;
        out.trace = {std::string("on the way to the start: ") + root.name};
        out.last = describeState(level.front().first);
        return out;
    }
    auto traceOf = [&nodes, &root](std::size_t n) {
        std::vector<Step> steps;
        for (; n != 0; n = nodes[n].parent) steps.insert(steps.begin(), nodes[n].step);
        std::vector<std::string> t{std::string("start: ") + root.name};
        World w = rootWorld(root);
        for (const Step& step : steps) {
            t.push_back(describe(w, step));
            std::string ignored;
            w = apply(w, step, ignored);
        }
        return t;
    };
    for (int depth = 1; depth <= depthLimit && !level.empty(); ++depth) {
        std::deque<std::pair<World, std::size_t>> next;
        while (!level.empty()) {
            const auto [world, node] = std::move(level.front());
            level.pop_front();
            for (const Step& step : enabledSteps(world, bounds)) {
                std::string broken;
                World after = apply(world, step, broken);
                if (!broken.empty()) {
                    out.broken = broken;
                    out.trace = traceOf(node);
                    out.trace.push_back(describe(world, step));
                    out.last = describeState(after);
                    out.worlds = seen.size();
                    out.depth = depth;
                    return out;
                }
                if (!seen.insert(std::hash<std::string>{}(canonical(after))).second) continue;
                if (depth == depthLimit) continue;  // judged; nothing is explored from it
                nodes.push_back({static_cast<std::uint32_t>(node), step});
                next.emplace_back(std::move(after), nodes.size() - 1);
            }
        }
        level.swap(next);
        out.depth = depth;
    }
    out.worlds = seen.size();
    return out;
}

std::string report(const Outcome& o) {
    std::string s = o.broken + "\n  after:\n";
    for (std::size_t i = 0; i < o.trace.size(); ++i) s += "    " + std::to_string(i) + ". " + o.trace[i] + "\n";
    s += "  " + o.last + "\n";
    return s;
}

// The starts, each with the depth `make test` explores from it: deep enough that every fault of
// the owner the mutation check puts back breaks a rule (a leftover block and tunnel give the most
// steps per world: its depth costs the most).
struct Start {
    Root root;
    int depth;
};
const Start kStarts[] = {
    {{"kill switch on, nothing left", true, false, false, Tunnel::None}, 8},
    {{"kill switch off, nothing left", false, false, false, Tunnel::None}, 9},
    {{"kill switch on, an ended program's block and tunnel being made", true, true, true, Tunnel::Making}, 8},
    {{"kill switch on, an ended program's block", true, true, true, Tunnel::None}, 9},
    {{"kill switch on, connected", true, false, false, Tunnel::None, true}, 8},
};

// The starts are explored side by side; each prints how far it went and how long it took.
TEST(Checker, EveryOrderKeepsTheRules) {
    const char* fromEnvironment = std::getenv("TKX_CHECKER_DEPTH");
    const int depth = fromEnvironment && *fromEnvironment ? std::atoi(fromEnvironment) : 0;
    // One protocol change a run, at any point (TKX_CHECKER_PROTOCOL=connected: only while
    // Connected is shown).
    const char* protocol = std::getenv("TKX_CHECKER_PROTOCOL");
    const Bounds bounds{3, 2, 1, !(protocol && std::string(protocol) == "connected")};
    constexpr std::size_t n = sizeof(kStarts) / sizeof(kStarts[0]);
    std::vector<Outcome> outcomes(n);
    std::vector<long long> took(n);
    std::vector<std::thread> runs;
    // TKX_CHECKER_START=<index> explores from one start only.
    const char* only = std::getenv("TKX_CHECKER_START");
    for (std::size_t i = 0; i < n; ++i) {
        if (only && *only && std::atoi(only) != static_cast<int>(i)) continue;
        runs.emplace_back([&, i] {
            const auto began = std::chrono::steady_clock::now();
            outcomes[i] = explore(kStarts[i].root, bounds, depth > 0 ? depth : kStarts[i].depth);
            took[i] =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        });
    }
    for (std::thread& t : runs) t.join();
    for (std::size_t i = 0; i < n; ++i) {
        if (only && *only && std::atoi(only) != static_cast<int>(i)) continue;
        std::cout << kStarts[i].root.name << ": depth " << outcomes[i].depth << ", " << outcomes[i].worlds
                  << " worlds, " << took[i] << " ms\n";
        EXPECT_TRUE(outcomes[i].broken.empty()) << report(outcomes[i]);
    }
}

}  // namespace
