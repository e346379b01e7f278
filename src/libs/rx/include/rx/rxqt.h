// rxqt::run_loop: drives an rx run loop from the Qt event loop of the thread
// that creates it (the GUI or main thread). Items scheduled there, from any
// thread, run on that thread from the event loop: a precise single-shot timer
// fires when the earliest item is due, and wake-ups from other threads reach
// the thread through its event queue. observe_on_run_loop() is the
// coordination that delivers there: always queued, never inline.
#pragma once

#include <QObject>
#include <QSignalMapper>
#include <QThread>
#include <QTimer>

#include "rx/rx.h"

namespace rxqt {

class run_loop : public QObject {
 public:
    explicit run_loop(QObject* parent = nullptr);
    ~run_loop() override;

    rx::coordination observe_on_run_loop() const;
    rx::schedulers::run_loop& get_run_loop() { return rxLoop; }

 private:
    void wakeUp(int delayMs);  // loop thread: (re)start the timer for an earlier item
    void dispatchDue();        // loop thread: one round of the items due when it began

    rx::schedulers::run_loop rxLoop;
    QTimer* timer;
    Qt::HANDLE threadId;
    QSignalMapper* mapper;
};

}  // namespace rxqt
