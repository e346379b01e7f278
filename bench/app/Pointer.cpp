/*
 * Sends made-up mouse input through an X connection of its own; without that connection display_
 * stays null and moves and clicks do nothing.
 */
#include "Pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace benchsupport {

Pointer::Pointer() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return;
    }
    display_ = display;
}

Pointer::~Pointer() {
    if (display_) XCloseDisplay(display_);
}

void Pointer::moveTo(int x, int y) {
    if (!display_) return;
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    // XSync returns once the server has handled the motion, so a click sent next lands at the new
    // place.
    XSync(display_, False);
}

void Pointer::click() {
    if (!display_) return;
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

}  // namespace benchsupport
