// Times a program from outside it: watches the X display for the window of a process and grabs
// its picture about every millisecond, noting when each new picture first showed. What a user
// sees is what counts: when the window first showed the picture a start settled on, or the first
// picture after a click that differs from the one before it, whatever the program says about
// itself; so the benchmarks' figures can be checked against the programs' own lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace benchsupport {

class WindowWatcher {
 public:
    using Clock = std::chrono::steady_clock;

    // Pictures that differ in at most this share of their pixels (a text cursor's blink) count
    // as one picture when the window's rest is asked about.
    static constexpr double kBlinkTolerance = 0.01;
    // A pixel whose colour moved by at most this much in each channel (of 255) has not changed:
    // a user sees no difference, and the renderer moves a few by one shade whenever its shared
    // caches of letters and pictures grow (the window's warm-up makes them grow out of sight).
    static constexpr int kShadeTolerance = 2;

    // Starts watching for a window of process `pid` on the display of $DISPLAY; times are counted
    // from `start`. Without a display it watches nothing.
    WindowWatcher(int pid, Clock::time_point start);
    ~WindowWatcher();
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    // Stops watching; then: the milliseconds from the start at which the window first showed its
    // last picture (pictures that differ in at most `tolerance` of their pixels count as one; 0:
    // every pixel counts), or -1 when no window or picture was seen.
    double settledMs(double tolerance = kBlinkTolerance);

    // While watching or after:
    // Milliseconds from the start now.
    double nowMs() const;
    // Whether a picture has been seen at all yet.
    bool sawPicture() const { return seen_.load(); }
    // The milliseconds of the last change seen, every pixel counted, or -1.
    double lastChangeMs() const;
    // The milliseconds at which the window last changed by more than `kBlinkTolerance` of its
    // pixels from the picture before such a change, or -1.
    double lastMarkedChangeMs() const;
    // The first picture seen after `ms` that differs from the one shown at `ms` in more than
    // `tolerance` of its pixels: its milliseconds, or -1 when there is none (yet).
    double firstChangeAfter(double ms, double tolerance = 0) const;
    // When the window first showed the picture it shows now (pictures that differ in at most
    // `tolerance` of their pixels count as one), or -1 before any picture.
    double shownSinceMs(double tolerance = kBlinkTolerance) const;
    // The same for the picture it showed at `ms`: since when it showed it without a change larger
    // than `tolerance` in between, or -1 when it showed none then.
    double shownSinceMs(double ms, double tolerance) const;
    // The longest time in [fromMs, toMs] during which the window's picture did not change at all
    // (a frozen picture, while it was on its way to the one it rests on), or -1 without pictures;
    // `since`, when given, gets when that still picture began.
    double longestStillMs(double fromMs, double toMs, double* since = nullptr) const;
    // Waits until the window has shown a picture and it has not changed (by more than a blink)
    // for `quiet`; false when `limit` passed first.
    bool waitUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const;
    // Where the window's top-left corner is on the screen, once it was seen.
    bool origin(int& x, int& y) const;
    // The window's size in pixels, once it was seen.
    bool size(int& width, int& height) const;

    static bool displayAvailable();

    struct Picture {
        double ms = 0;
        std::shared_ptr<const std::vector<std::uint32_t>> pixels;  // 0x00RRGGBB, row by row
        int width = 0, height = 0;
    };

 private:
    void watch(int pid);
    void stopWatching();
    const Picture* shownAt(double ms) const;  // with lock_ held

    Clock::time_point start_;
    int pid_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    mutable std::mutex lock_;
    std::vector<Picture> pictures_;  // each one that differed from the one before, oldest first
    std::vector<double> marked_;     // when a change larger than a blink came
    std::shared_ptr<const std::vector<std::uint32_t>> lastMarkedPixels_;
    int originX_ = 0, originY_ = 0, width_ = 0, height_ = 0;
    bool placed_ = false;
    std::thread thread_;
};

// The share of pixels in which two pictures of one size differ by more than kShadeTolerance (1
// when their sizes differ).
double differingShare(const WindowWatcher::Picture& a, const WindowWatcher::Picture& b);

}  // namespace benchsupport
