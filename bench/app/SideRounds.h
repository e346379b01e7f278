// Several programs ("sides") timed from outside in interleaved rounds: a warm-up run of each,
// then the rounds, the order of the sides reversed every other round, so that the load of a
// shared machine falls on all alike. The outside timer and the benchmarks run their sides so.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TimedRun.h"

namespace benchsupport {

struct Side {
    std::string name;
    RunPlan plan;
    std::vector<RunTimes> rounds;  // the counted ones
};

// Tells of one run: its side, its round (0: the warm-up) and its times.
using RunReport = std::function<void(const Side&, int round, const RunTimes&)>;

// Runs the warm-up and `rounds` rounds of `sides`; a run that fails is said and made once more;
// false, with the account of a run that failed twice in `failure`.
bool runRounds(std::vector<Side>& sides, int rounds, std::string& failure, const RunReport& report = {});

// One figure of a side's counted rounds (those that have it: a figure below 0 is left out).
std::vector<double> figures(const Side& side, const std::function<double(const RunTimes&)>& of);

// The figures of a click: from it to its first picture, and to the picture it rested on.
std::function<double(const RunTimes&)> clickFirst(size_t click);
std::function<double(const RunTimes&)> clickRested(size_t click);

}  // namespace benchsupport
