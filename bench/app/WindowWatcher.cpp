/*
 * Samples the window of a process from a thread of its own and stores a picture whenever the
 * pixels changed, stamped in milliseconds from start_. A stored picture that differs from the last
 * marked one by more than kBlinkTolerance is marked as well; waitUntilQuiet goes by these marks,
 * while the questions about what was shown when go by the pictures. lock_ guards the pictures,
 * marks and placement shared with the thread. shownAt takes no lock itself, so its callers hold
 * it.
 */
#include "WindowWatcher.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace benchsupport {

namespace {

// A window may go (or not be mapped yet) between two requests: its errors are expected.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The topmost mapped window of a fair size on the root that names `pid` as its process.
Window windowOf(Display* display, Atom pidAtom, int pid) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    Window found = 0;
    // XQueryTree lists the children from bottom to top, so walking back from the end meets the
    // topmost first.
    for (unsigned i = count; i-- > 0 && !found;) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Xlib hands out properties of format 32 as an array of long, even where long has 64 bits,
        // hence the cast below.
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1 && format == 32 && *reinterpret_cast<long*>(data) == pid) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.width >= 64 &&
                a.height >= 64)
                found = children[i];
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

// The share of pixels with at least one colour channel apart by more than kShadeTolerance: 5 such
// pixels of 100 give 0.05. Pictures of unequal size or without pixels count as wholly different,
// 1.
double differingShare(const WindowWatcher::Picture& a, const WindowWatcher::Picture& b) {
    if (a.width != b.width || a.height != b.height || !a.pixels || !b.pixels || a.pixels->empty()) return 1;
    std::size_t differing = 0;
    const auto& pa = *a.pixels;
    const auto& pb = *b.pixels;
    const auto apart = [](std::uint32_t x, std::uint32_t y, int shift) {
        const int d = int((x >> shift) & 0xff) - int((y >> shift) & 0xff);
        return d > WindowWatcher::kShadeTolerance || d < -WindowWatcher::kShadeTolerance;
    };
    for (std::size_t i = 0; i < pa.size(); ++i)
        differing += apart(pa[i], pb[i], 16) || apart(pa[i], pb[i], 8) || apart(pa[i], pb[i], 0);
    return double(differing) / double(pa.size());
}

namespace {

// TKX_BENCH_PICTURES=<folder>: every picture seen, as <pid>-<milliseconds>.ppm, to look at
// what a window showed when.
void savePictures(int pid, const std::vector<WindowWatcher::Picture>& pictures) {
    const char* folder = std::getenv("TKX_BENCH_PICTURES");
    if (!folder || !*folder) return;
    for (const auto& p : pictures) {
        char name[64];
        // Padding to seven characters turns 1234.5 into 01234.5, so that one process's files sort
        // by time.
        std::snprintf(name, sizeof name, "/%d-%07.1f.ppm", pid, p.ms);
        std::ofstream out(std::string(folder) + name, std::ios::binary);
        out << "P6\n" << p.width << " " << p.height << "\n255\n";
        for (std::uint32_t px : *p.pixels)
            out.put(char((px >> 16) & 0xff)).put(char((px >> 8) & 0xff)).put(char(px & 0xff));
    }
}

}  // namespace

bool WindowWatcher::displayAvailable() {
    const char* name = std::getenv("DISPLAY");
    return name && *name;
}

WindowWatcher::WindowWatcher(int pid, Clock::time_point start) : start_(start), pid_(pid) {
    if (displayAvailable()) thread_ = std::thread([this, pid] { watch(pid); });
}

WindowWatcher::~WindowWatcher() { stopWatching(); }

void WindowWatcher::stopWatching() {
    stop_ = true;
    if (!thread_.joinable()) return;
    // After the join nothing else writes pictures_, so it is read without the lock. A second call
    // returns above, which keeps settledMs followed by the destructor from saving twice.
    thread_.join();
    savePictures(pid_, pictures_);
}

double WindowWatcher::nowMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - start_).count(); }

void WindowWatcher::watch(int pid) {
    // The handler holds for the whole process; Xlib's default one would exit the program on the
    // first request to a vanished window.
    XSetErrorHandler(&ignoreErrors);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window window = 0;
    while (!stop_) {
        if (!window) window = windowOf(display, pidAtom, pid);
        XWindowAttributes a{};
        if (!window || !XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable) {
            // Forgetting the window makes the next pass search again, so a process that replaces
            // its window is followed to the new one.
            window = 0;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        // Taken before the grab, so that the time XGetImage needs is not added to the picture's.
        const double ms = nowMs();
        XImage* image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (image && image->bits_per_pixel == 32) {
            auto pixels = std::make_shared<std::vector<std::uint32_t>>(std::size_t(a.width) * std::size_t(a.height));
            // Copied row by row, since bytes_per_line may be larger than the width times 4.
            for (int y = 0; y < a.height; ++y)
                std::memcpy(&(*pixels)[std::size_t(y) * std::size_t(a.width)], image->data + y * image->bytes_per_line,
                            std::size_t(a.width) * 4);
            int x = 0, y = 0;
            Window child = 0;
            // Gives the window's top left corner in root coordinates, which a caller adds to a
            // place in the window to point at it.
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            std::lock_guard<std::mutex> hold(lock_);
            originX_ = x;
            originY_ = y;
            width_ = a.width;
            height_ = a.height;
            placed_ = true;
            if (pictures_.empty() || *pictures_.back().pixels != *pixels) {
                Picture p;
                p.ms = ms;
                p.width = a.width;
                p.height = a.height;
                p.pixels = std::move(pixels);
                Picture marked;
                marked.width = p.width;
                marked.height = p.height;
                marked.pixels = lastMarkedPixels_;
                // Compared with the last marked picture, not the previous one: a slow fade in
                // steps below the tolerance still gets marked once the steps add up, while a
                // cursor that blinks on and off does not.
                if (!lastMarkedPixels_ || differingShare(p, marked) > kBlinkTolerance) {
                    marked_.push_back(ms);
                    lastMarkedPixels_ = p.pixels;
                }
                pictures_.push_back(std::move(p));
                seen_ = true;
            }
        }
        if (image) XDestroyImage(image);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XCloseDisplay(display);
}

double WindowWatcher::lastChangeMs() const {
    std::lock_guard<std::mutex> hold(lock_);
    return pictures_.empty() ? -1 : pictures_.back().ms;
}

double WindowWatcher::lastMarkedChangeMs() const {
    std::lock_guard<std::mutex> hold(lock_);
    return marked_.empty() ? -1 : marked_.back();
}

// The last picture stamped at or before ms, or null if there was none yet. It points into
// pictures_, which may move when the thread appends, so it holds only while lock_ is held.
const WindowWatcher::Picture* WindowWatcher::shownAt(double ms) const {
    const Picture* shown = nullptr;
    for (const Picture& p : pictures_) {
        if (p.ms > ms) break;
        shown = &p;
    }
    return shown;
}

// Later pictures are all measured against the one shown at ms, not against their neighbours. With
// pictures at 100 and 250 and ms 200, the one at 100 is the base and 250 the answer if it differs
// enough; -1 means no such change so far.
double WindowWatcher::firstChangeAfter(double ms, double tolerance) const {
    std::lock_guard<std::mutex> hold(lock_);
    const Picture* before = shownAt(ms);
    if (!before) return -1;
    for (const Picture& p : pictures_)
        if (p.ms > ms && differingShare(p, *before) > tolerance) return p.ms;
    return -1;
}

bool WindowWatcher::waitUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
    const auto until = Clock::now() + limit;
    const double quietMs = double(quiet.count());
    while (Clock::now() < until) {
        // Before the first picture lastMarkedChangeMs gives -1, which would pass for a long rest;
        // sawPicture is asked first for that reason.
        if (sawPicture() && nowMs() - lastMarkedChangeMs() >= quietMs) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool WindowWatcher::origin(int& x, int& y) const {
    std::lock_guard<std::mutex> hold(lock_);
    x = originX_;
    y = originY_;
    return placed_;
}

bool WindowWatcher::size(int& width, int& height) const {
    std::lock_guard<std::mutex> hold(lock_);
    width = width_;
    height = height_;
    return placed_;
}

// Ends the watching for good, so the answer rests on the final set of pictures.
double WindowWatcher::settledMs(double tolerance) {
    stopWatching();
    return shownSinceMs(tolerance);
}

double WindowWatcher::shownSinceMs(double ms, double tolerance) const {
    std::lock_guard<std::mutex> hold(lock_);
    const Picture* shown = shownAt(ms);
    if (!shown) return -1;
    double since = shown->ms;
    // Starts at the shown picture itself and goes back until one differs, so an earlier spell of
    // the same picture does not count: with A at 100, B at 200 and A at 300, asking at 350 gives
    // 300.
    for (std::size_t i = std::size_t(shown - pictures_.data()) + 1; i-- > 0;) {
        if (differingShare(pictures_[i], *shown) > tolerance) break;
        since = pictures_[i].ms;
    }
    return since;
}

// The longest stretch without a new picture between the two times. Pictures at 100, 400 and 450
// within 0 to 1000 leave gaps of 100, 300, 50 and 550, so the result is 550 and since is 450. Of
// equal gaps the first is kept.
double WindowWatcher::longestStillMs(double fromMs, double toMs, double* since) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (pictures_.empty()) return -1;
    double longest = 0, last = fromMs, longestFrom = fromMs;
    const auto still = [&](double until) {
        if (until - last <= longest) return;
        longest = until - last;
        longestFrom = last;
    };
    for (const Picture& p : pictures_) {
        if (p.ms <= fromMs) continue;
        if (p.ms > toMs) break;
        still(p.ms);
        last = p.ms;
    }
    // The stretch from the last change to toMs has no picture to close it, so it is counted here.
    still(toMs);
    if (since) *since = longestFrom;
    return longest;
}

double WindowWatcher::shownSinceMs(double tolerance) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (pictures_.empty()) return -1;
    const Picture& last = pictures_.back();
    // Searches from the oldest picture on, so the earliest one like the last is the answer, even
    // if others came between.
    for (const Picture& p : pictures_)
        if (differingShare(p, last) <= tolerance) return p.ms;
    return last.ms;
}

}  // namespace benchsupport
