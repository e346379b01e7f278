// Times a program's start from outside it: watches the X display for the window of a process
// and grabs its picture about every millisecond, noting when each new picture first showed. The
// moment a start is over is when the window first showed the picture it settled on, whatever
// the program says about itself; so the benchmarks' own figures (lines the programs print) can
// be checked against what a user sees.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace benchsupport {

class WindowWatcher {
 public:
    using Clock = std::chrono::steady_clock;

    // Starts watching for a window of process `pid` on the display of $DISPLAY; times are counted
    // from `start`. Without a display it watches nothing.
    WindowWatcher(int pid, Clock::time_point start);
    ~WindowWatcher();
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    // Stops watching; then: the milliseconds from the start at which the window first showed its
    // last picture (pictures that differ in at most `tolerance` of their pixels, such as a
    // blinking cursor at 1 %, count as one; 0: every pixel counts), or -1 when no window or
    // picture was seen.
    double settledMs(double tolerance = 0.01);
    // The milliseconds of the last change seen, or -1.
    double lastChangeMs() const { return pictures_.empty() ? -1 : pictures_.back().ms; }
    // Whether a picture has been seen at all yet (while watching).
    bool sawPicture() const { return seen_.load(); }

    static bool displayAvailable();

    struct Picture {
        double ms = 0;
        std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row by row
        int width = 0, height = 0;
    };

 private:
    void watch(int pid);

    Clock::time_point start_;
    int pid_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    std::vector<Picture> pictures_;  // each one that differed from the one before, oldest first
    std::thread thread_;
};

}  // namespace benchsupport
