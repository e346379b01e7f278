#include "rx/rxqt.h"

#include <QPointer>
#include <chrono>

namespace rxqt {

namespace {

// Whole milliseconds until `when`, rounded up; 0 once it has passed.
int delayUntil(rx::schedulers::time_point when) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (when <= now) return 0;
    const auto ns = duration_cast<nanoseconds>(when - now).count();
    const long long ms = (ns + 999999) / 1000000;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

}  // namespace

run_loop::run_loop(QObject* parent)
    : QObject(parent), timer(new QTimer(this)), threadId(QThread::currentThreadId()), mapper(new QSignalMapper(this)) {
    // Called by whichever thread schedules an item that became the earliest,
    // with the loop's lock held: it only arranges a wake-up.
    rxLoop.set_notify_earlier_wakeup([this](rx::schedulers::time_point when) {
        const int delay = delayUntil(when);
        if (QThread::currentThreadId() == threadId) {
            wakeUp(delay);
        } else {
            // The mapper belongs to the loop's thread, so its signal is queued there.
            // Calls to it are serialised by the loop's lock.
            mapper->setMapping(this, delay);
            mapper->map(this);
            mapper->removeMappings(this);
        }
    });
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, this, [this] { dispatchDue(); });
    QObject::connect(mapper, &QSignalMapper::mappedInt, this, [this](int delay) { wakeUp(delay); });
}

run_loop::~run_loop() { rxLoop.set_notify_earlier_wakeup(nullptr); }

rx::coordination run_loop::observe_on_run_loop() const { return rx::observe_on_run_loop(rxLoop); }

void run_loop::wakeUp(int delayMs) {
    if (QThread::currentThreadId() != threadId) {
        QMetaObject::invokeMethod(
            this, [this, delayMs] { wakeUp(delayMs); }, Qt::QueuedConnection);
        return;
    }
    const int remaining = timer->remainingTime();
    if (remaining < 0 || delayMs < remaining) timer->start(delayMs);
}

void run_loop::dispatchDue() {
    // One round: what was due when it began. Anything scheduled meanwhile, even
    // for now, waits for the next round (through a 0 ms timer), so events queued
    // on this thread in between run first.
    QPointer<run_loop> alive(this);
    rxLoop.dispatch_due();
    if (!alive) return;  // an action deleted the loop
    if (!rxLoop.empty()) {
        const int delay = delayUntil(rxLoop.peek().when);
        const int remaining = timer->remainingTime();
        if (remaining < 0 || delay < remaining) timer->start(delay);
    }
}

}  // namespace rxqt
