/*
 * Runs the plan of each side through timedRun, keeps the times of the counted rounds in the side
 * and reads single figures back out of them. runRounds has to come first, as figures sees only
 * what Side::rounds holds; clickFirst and clickRested build the selectors to hand to it.
 */
#include "SideRounds.h"

#include <cstdio>

namespace benchsupport {

bool runRounds(std::vector<Side>& sides, int rounds, std::string& failure, const RunReport& report) {
    const auto run = [&](Side& side, int round) {
        RunTimes t = timedRun(side.plan);
        if (!t.failure.empty()) {
            // A busy machine may starve one start (a simulator's reply that never came in time):
            // it is said, and the run made once more; a second failure ends the rounds.
            std::fprintf(stderr, "%s, round %d failed, run again: %s\n", side.name.c_str(), round, t.failure.c_str());
            t = timedRun(side.plan);
        }
        if (!t.failure.empty()) {
            failure = side.name + ", round " + std::to_string(round) + ": " + t.failure;
            return false;
        }
        if (report) report(side, round, t);
        // Round 0 is reported but not kept, so the warm-up stays out of the figures.
        if (round > 0) side.rounds.push_back(std::move(t));
        return true;
    };
    for (Side& side : sides)
        if (!run(side, 0)) return false;
    // With three sides, round 1 runs 0, 1, 2 and round 2 runs 2, 1, 0.
    for (int r = 1; r <= rounds; ++r)
        for (size_t k = 0; k < sides.size(); ++k)
            if (!run(sides[r % 2 ? k : sides.size() - 1 - k], r)) return false;
    return true;
}

std::vector<double> figures(const Side& side, const std::function<double(const RunTimes&)>& of) {
    std::vector<double> values;
    for (const RunTimes& r : side.rounds)
        if (const double v = of(r); v >= 0) values.push_back(v);
    return values;
}

std::function<double(const RunTimes&)> clickFirst(size_t click) {
    // The -1 of a click the run lacks makes figures leave it out.
    return [click](const RunTimes& t) { return click < t.clickFirstMs.size() ? t.clickFirstMs[click] : -1.0; };
}

std::function<double(const RunTimes&)> clickRested(size_t click) {
    return [click](const RunTimes& t) { return click < t.clickSettledMs.size() ? t.clickSettledMs[click] : -1.0; };
}

}  // namespace benchsupport
