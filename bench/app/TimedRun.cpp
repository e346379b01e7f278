#include "TimedRun.h"

#include <algorithm>
#include <functional>
#include <regex>
#include <thread>

#include "Pointer.h"
#include "WindowWatcher.h"
#include "testsupport/Process.h"

namespace benchsupport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passed.
bool spinFor(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The milliseconds from `start` that the program's line "<line> <ns>" names, or -1.
double lineMs(const std::string& output, const std::string& line, Clock::time_point start) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex(line + " (\\d+)\n"))) return -1;
    const auto at = Clock::time_point(std::chrono::nanoseconds(std::stoll(m[1])));
    return std::chrono::duration<double, std::milli>(at - start).count();
}

}  // namespace

RunTimes timedRun(const RunPlan& plan, const std::function<void(int pid)>& atRest) {
    RunTimes times;
    tkxtest::ChildProcess child;
    const auto start = Clock::now();
    try {
        child.start(plan.program, plan.args, plan.env);
    } catch (const std::exception& e) {
        times.failure = e.what();
        return times;
    }
    times.pid = child.pid();
    WindowWatcher watcher(child.pid(), start);
    const auto fail = [&](const std::string& why) {
        times.failure = why + ": " + child.describe();
        child.terminate();
        if (child.wait(20s) < 0) child.kill();
        return times;
    };
    Pointer pointer;
    if (!plan.clicks.empty() && !pointer.ok()) return fail("no pointer to click with (no display or no XTEST)");
    if (plan.quickPointer && !plan.clicks.empty()) {
        int x = 0, y = 0;
        if (!spinFor(60s, [&] { return watcher.origin(x, y); })) return fail("no window seen");
        pointer.moveTo(x + plan.clicks.front().x, y + plan.clicks.front().y);
    }
    if (!plan.startLine.empty() && !child.waitForOutput(plan.startLine + " ", 60s))
        return fail("no \"" + plan.startLine + "\" line");
    if (!watcher.waitUntilQuiet(plan.quiet, 60s)) return fail("the window did not come to rest");
    times.settledMs = watcher.shownSinceMs();
    if (plan.whenStarted && !plan.whenStarted(child)) return fail("the program was not ready for the clicks");
    if (plan.quickPointer) {
        const double wait = times.settledMs + double(plan.beforeClicks.count()) - watcher.nowMs();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
        times.firstClickAfterSettledMs = watcher.nowMs() - times.settledMs;
    } else {
        std::this_thread::sleep_for(plan.beforeClicks);
    }
    for (const Click& click : plan.clicks) {
        int x = 0, y = 0;
        if (!watcher.origin(x, y)) return fail("no window to click");
        // The pointer comes to the place from outside the window and rests there before the
        // click, as a user's does; what its arrival changes (a highlight under it) is not part of
        // the click.
        if (plan.quickPointer) {
            pointer.moveTo(x + click.x, y + click.y);
            std::this_thread::sleep_for(20ms);
        } else {
            int width = 0, height = 0;
            watcher.size(width, height);
            pointer.moveTo(x + width + 50, y + height + 50);
            std::this_thread::sleep_for(50ms);
            pointer.moveTo(x + click.x, y + click.y);
            std::this_thread::sleep_for(300ms);
            if (!watcher.waitUntilQuiet(400ms, 30s)) return fail("the window did not rest under the pointer");
        }
        const double at = watcher.nowMs();
        pointer.click();
        // The click's answer may take a while to be drawn: its first picture (a change larger
        // than a blink: not a control's press or focus mark), then its rest.
        const auto answered = [&] { return watcher.firstChangeAfter(at, WindowWatcher::kBlinkTolerance); };
        if (!spinFor(30s, [&] { return answered() >= 0; }))
            return fail("the click on " + click.name + " changed nothing in 30 s");
        if (!watcher.waitUntilQuiet(plan.quiet, 60s)) return fail("the window did not rest after " + click.name);
        const double first = answered();
        const double rested = std::max(first, watcher.lastMarkedChangeMs());
        times.clickFirstMs.push_back(first - at);
        times.clickSettledMs.push_back(rested - at);
    }
    if (atRest) atRest(child.pid());
    const std::string output = child.output();
    for (const std::string& line : plan.lines)
        if (const double ms = lineMs(output, line, start); ms >= 0) times.linesMs[line] = ms;
    // An orderly end, so that the program stops what it started (the push receiver).
    child.terminate();
    if (child.wait(20s) < 0) child.kill();
    return times;
}

}  // namespace benchsupport
