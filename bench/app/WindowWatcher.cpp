#include "WindowWatcher.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
    for (unsigned i = count; i-- > 0 && !found;) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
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

bool WindowWatcher::displayAvailable() {
    const char* name = std::getenv("DISPLAY");
    return name && *name;
}

WindowWatcher::WindowWatcher(int pid, Clock::time_point start) : start_(start), pid_(pid) {
    if (displayAvailable()) thread_ = std::thread([this, pid] { watch(pid); });
}

WindowWatcher::~WindowWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void WindowWatcher::watch(int pid) {
    XSetErrorHandler(&ignoreErrors);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window window = 0;
    while (!stop_) {
        if (!window) window = windowOf(display, pidAtom, pid);
        XWindowAttributes a{};
        if (!window || !XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable) {
            window = 0;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
        XImage* image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (image && image->bits_per_pixel == 32) {
            Picture p;
            p.ms = ms;
            p.width = a.width;
            p.height = a.height;
            p.pixels.resize(std::size_t(a.width) * std::size_t(a.height));
            for (int y = 0; y < a.height; ++y)
                std::memcpy(&p.pixels[std::size_t(y) * std::size_t(a.width)], image->data + y * image->bytes_per_line,
                            std::size_t(a.width) * 4);
            if (pictures_.empty() || pictures_.back().pixels != p.pixels) {
                pictures_.push_back(std::move(p));
                seen_ = true;
            }
        }
        if (image) XDestroyImage(image);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XCloseDisplay(display);
}

namespace {

// TKX_BENCH_PICTURES=<folder>: every picture seen, as <pid>-<milliseconds>.ppm, to look at
// what a window showed when.
void savePictures(int pid, const std::vector<WindowWatcher::Picture>& pictures) {
    const char* folder = std::getenv("TKX_BENCH_PICTURES");
    if (!folder || !*folder) return;
    for (const auto& p : pictures) {
        char name[64];
        std::snprintf(name, sizeof name, "/%d-%07.1f.ppm", pid, p.ms);
        std::ofstream out(std::string(folder) + name, std::ios::binary);
        out << "P6\n" << p.width << " " << p.height << "\n255\n";
        for (std::uint32_t px : p.pixels)
            out.put(char((px >> 16) & 0xff)).put(char((px >> 8) & 0xff)).put(char(px & 0xff));
    }
}

}  // namespace

double WindowWatcher::settledMs(double tolerance) {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    savePictures(pid_, pictures_);
    if (pictures_.empty()) return -1;
    const Picture& last = pictures_.back();
    for (const Picture& p : pictures_) {
        if (p.width != last.width || p.height != last.height) continue;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < p.pixels.size(); ++i)
            differing += (p.pixels[i] & 0xffffff) != (last.pixels[i] & 0xffffff);
        if (double(differing) <= tolerance * double(p.pixels.size())) return p.ms;
    }
    return last.ms;
}

}  // namespace benchsupport
