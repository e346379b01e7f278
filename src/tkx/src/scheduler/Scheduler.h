// Turns notifications posted from anywhere into one deferred call of an owner's member on the
// owner's thread: the first event of a burst starts a timer of `delay` ms, later events until it
// fires are absorbed, and then the member runs once. Trigger it with post().
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimerEvent>

template <class T>
class Scheduler : public QObject {
 public:
    using Method = void (T::*)();
    static constexpr QEvent::Type kTriggerEvent = QEvent::User;  // 1000

    Scheduler(T* owner, Method method, int delay) : owner_(owner), method_(method), delay_(delay) {}

    // Safe from any thread.
    void post() { QCoreApplication::postEvent(this, new QEvent(kTriggerEvent)); }

    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }
    bool isPending() const { return timerId_ != 0; }

 protected:
    void timerEvent(QTimerEvent*) override {
        killTimer(timerId_);
        timerId_ = 0;
        (owner_->*method_)();
    }

    void customEvent(QEvent*) override {
        if (timerId_ == 0 && enabled_) timerId_ = startTimer(delay_, Qt::CoarseTimer);
    }

 private:
    T* owner_;
    Method method_;
    int delay_;
    int timerId_ = 0;
    bool enabled_ = true;
};
