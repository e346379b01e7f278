// Lets work on other threads reach an object only while it lives. The owner ends the guard
// first thing in its destructor; work that runs under the guard afterwards finds it ended and
// does nothing. Shared by the owner and the work it hands out.
#pragma once

#include <mutex>

class OwnerGuard {
 public:
    // Runs f() while the owner lives and returns true; false, without running it, once the
    // owner has gone. The owner's destructor waits for an f() that is running, so f() must
    // not wait for the owner's thread.
    template <class F>
    bool run(F&& f) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (ended_) return false;
        f();
        return true;
    }

    void end() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        ended_ = true;
    }

 private:
    std::recursive_mutex mutex_;  // f() may reach the guard again on its own thread
    bool ended_ = false;
};
