/*
 * Runs events through one handler on whichever posting thread finds nobody draining. The mutex
 * guards the queue and counters but is released around each handler call, so other threads can
 * post meanwhile.
 */
#include "vpn/control/EventSerializer.h"

#include <QDebug>

#include "rx/rx.h"

EventSerializer::EventSerializer(Handler handler) : handler_(std::move(handler)) {}

void EventSerializer::post(connection::Event event, Wait wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(event));
    // Events are handled in posting order, so counts suffice: the fourth event has been handled
    // once done_ reaches 4.
    const std::uint64_t mine = ++posted_;
    if (draining_) {
        // The draining thread must not wait here: its event is handled only after it returns.
        if (wait == Wait::No || drainer_ == std::this_thread::get_id()) return;
        handled_.wait(lock, [&] { return done_ >= mine || closed_; });
        return;
    }
    draining_ = true;
    drainer_ = std::this_thread::get_id();
    while (!queue_.empty()) {
        connection::Event next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            handler_(next);
        } catch (...) {
            // A failing effect must not stop the events after it.
            qWarning().noquote() << "VpnController: handling" << connection::eventName(next)
                                 << "failed:" << QString::fromStdString(rx::what(std::current_exception()));
        }
        lock.lock();
        ++done_;
        handled_.notify_all();
    }
    draining_ = false;
    drainer_ = std::thread::id();
    handled_.notify_all();
}

void EventSerializer::close() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    // Dropped events never raise done_, so their waiters wake through closed_.
    queue_.clear();
    handled_.notify_all();
    if (drainer_ == std::this_thread::get_id()) return;
    handled_.wait(lock, [&] { return !draining_; });
}
