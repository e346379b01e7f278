// Internal: the kernel object behind an event handle, for the layer's own signalling (the
// registry's change notifications) and the Qt notifier's wait in the event loop.
#pragma once

#include <memory>
#include <mutex>

#include "handle_table.h"

namespace winshim::detail {

// Signalled while its descriptor (an eventfd) is readable: the flag and the descriptor change
// together under the mutex.
class EventObject : public KernelObject {
 public:
    EventObject(bool manualReset, bool signalled);
    ~EventObject() override;
    EventObject(const EventObject&) = delete;
    EventObject& operator=(const EventObject&) = delete;
    const char* kind() const override { return "event"; }

    // False when no descriptor could be made.
    bool valid() const { return fd_ >= 0; }
    void set();
    void reset();
    // Takes the signal as a wait does: true when signalled (an auto-reset event is reset).
    bool take();
    // Waits up to `milliseconds` (negative: without end) for the signal and takes it.
    bool wait(long milliseconds);
    // Readable while signalled, for a poll or a Qt socket notifier; owned by the event.
    int descriptor() const { return fd_; }

 private:
    const bool manualReset_;
    std::mutex mutex_;
    bool signalled_ = false;
    int fd_ = -1;
};

// The event of a live handle, or null (another object, or no handle).
std::shared_ptr<EventObject> eventOf(HANDLE handle);

}  // namespace winshim::detail
