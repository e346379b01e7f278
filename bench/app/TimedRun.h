// One run of a program timed from outside it, as a user sees it: started as a process, its
// window watched (WindowWatcher) until it rests, then clicked at given places of the window
// (Pointer), each click timed to the first picture that differs from the one before it and to
// the picture it rests on, and ended. The benchmarks and the outside timer (tkx-outside-timer)
// time the same way.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tkxtest {
class ChildProcess;
}

namespace benchsupport {

// A place of the window to click, in the window's pixels.
struct Click {
    std::string name;
    int x = 0, y = 0;
};

struct RunPlan {
    std::string program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // added to this process's environment
    std::vector<Click> clicks;
    // Lines "<text> <steady-clock ns>" the program prints, read as milliseconds from its start.
    std::vector<std::string> lines;
    // How long the window must show the same picture (a text cursor's blink aside) to be at rest.
    std::chrono::milliseconds quiet{1500};
    // Before the clicks, the start is also over only once this line came (empty: the picture's
    // rest alone).
    std::string startLine;
    // How long the user waits after the start rested before the first click.
    std::chrono::milliseconds beforeClicks{0};
    // A quick user's pointer: it rests on the first click's place from the window's first
    // picture on; the first click comes `beforeClicks` after the picture the start rested on
    // (not after the rest was seen), and each next one as soon as the window rested after the
    // one before, the pointer going straight to its place (what it hovers changes less than a
    // click's answer, which is timed from the first picture that differs by more).
    bool quickPointer = false;
    // Called with the running program once its start is over, before the clicks; false ends the
    // run as failed.
    std::function<bool(tkxtest::ChildProcess&)> whenStarted;
};

struct RunTimes {
    // From the program's start: when its window first showed the picture its start rested on
    // (-1: never seen).
    double settledMs = -1;
    // From each click: the first picture that differed, and the picture it rested on.
    std::vector<double> clickFirstMs, clickSettledMs;
    // With a quick pointer: how long after the picture the start rested on the first click came.
    double firstClickAfterSettledMs = -1;
    // The plan's lines, from the program's start (absent: not printed).
    std::map<std::string, double> linesMs;
    int pid = -1;
    std::string failure;  // empty when the run succeeded
};

// Runs `plan` once. `atRest`, when given, is called while the program still runs after its start
// rested and its clicks were timed (memory readings).
RunTimes timedRun(const RunPlan& plan, const std::function<void(int pid)>& atRest = {});

}  // namespace benchsupport
