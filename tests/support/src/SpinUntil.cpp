#include "testsupport/SpinUntil.h"

#include <QCoreApplication>
#include <thread>

namespace tkxtest {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Leaves the processor to the threads and processes that make `done` true.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration) {
    spinUntil([] { return false; }, duration);
}

void deliverPostedEvents() {
    if (!QCoreApplication::instance()) return;
    // Each pass sends what was posted before it; a few passes take the chains of posts
    // that handlers start.
    for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents();
}

}  // namespace tkxtest
