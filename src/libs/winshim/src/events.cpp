// Event objects over eventfd: the descriptor holds 1 while the event is signalled, 0 otherwise.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "event_object.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/synch.h"

namespace winshim::detail {

EventObject::EventObject(bool manualReset, bool signalled)
    : manualReset_(manualReset), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // set() does nothing on a descriptor that could not be made, so a failed construction stays
    // unsignalled and valid() reports it.
    if (signalled) set();
}

EventObject::~EventObject() {
    if (fd_ >= 0) ::close(fd_);
}

void EventObject::set() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting a signalled event again must not write: eventfd adds up its writes.
    if (signalled_ || fd_ < 0) return;
    const std::uint64_t one = 1;
    if (::write(fd_, &one, sizeof one) == sizeof one) signalled_ = true;
}

void EventObject::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!signalled_) return;
    std::uint64_t count = 0;
    // One read takes the whole count back to 0, so the descriptor stops being readable together
    // with the flag.
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
    signalled_ = false;
}

bool EventObject::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!signalled_) return false;
    // A manual-reset event keeps its flag and count, so other waiters get through too until
    // reset().
    if (!manualReset_) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
        signalled_ = false;
    }
    return true;
}

bool EventObject::wait(long milliseconds) {
    using Clock = std::chrono::steady_clock;
    // The end is fixed once, so going round again after a lost signal or an interrupted poll does
    // not lengthen the wait.
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    while (true) {
        if (take()) return true;
        long left = -1;
        if (milliseconds >= 0) {
            left = long(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            // A wait of 0 ends here without a poll, after the second try at the signal; so does
            // one with less than a millisecond left, which the cast rounds down to 0.
            if (left <= 0) return take();
        }
        // Another waiter may take the signal between the poll and the take: then wait again.
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, int(left)) < 0 && errno != EINTR) return false;
    }
}

std::shared_ptr<EventObject> eventOf(HANDLE handle) {
    return std::dynamic_pointer_cast<EventObject>(lookupHandle(handle));
}

}  // namespace winshim::detail

using winshim::detail::eventOf;

HANDLE CreateEventW(const void*, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    if (auto code = winshim::detail::injectedFailure("CreateEventW")) {
        SetLastError(*code);
        return nullptr;
    }
    // Named events are not supported, so a caller that asks for one gets an error instead of an
    // event private to itself.
    if (lpName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto event = std::make_shared<winshim::detail::EventObject>(bManualReset != FALSE, bInitialState != FALSE);
    if (!event->valid()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return winshim::detail::registerHandle(std::move(event));
}

namespace {

// Runs `f` on the event of the handle; FALSE with ERROR_INVALID_HANDLE when it names none.
template <class F>
BOOL onEvent(HANDLE handle, F f) {
    // The shared pointer keeps the event alive while f runs, even if its handle is closed
    // meanwhile.
    const auto event = eventOf(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    f(*event);
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE hEvent) {
    return onEvent(hEvent, [](winshim::detail::EventObject& e) { e.set(); });
}

BOOL ResetEvent(HANDLE hEvent) {
    return onEvent(hEvent, [](winshim::detail::EventObject& e) { e.reset(); });
}

// Waits on events alone: a handle of another kind fails like an unknown one. WAIT_OBJECT_0 means
// the signal was also taken, so an auto-reset event is already reset.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    const auto event = eventOf(hHandle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return event->wait(dwMilliseconds == INFINITE ? -1 : long(dwMilliseconds)) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
