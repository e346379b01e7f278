// The pointer of the X display, moved and clicked as a user's mouse is (the XTEST extension):
// the benchmarks click a program's window from outside it, so that the program takes the click
// through the same path as a user's.
#pragma once

struct _XDisplay;

namespace benchsupport {

class Pointer {
 public:
    // Opens its own connection to $DISPLAY; ok() is false without a display or without XTEST.
    Pointer();
    ~Pointer();
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    bool ok() const { return display_ != nullptr; }
    // Moves it to (x, y) of the screen.
    void moveTo(int x, int y);
    // The left button pressed and released at once, where the pointer is.
    void click();

 private:
    _XDisplay* display_ = nullptr;
};

}  // namespace benchsupport
