// A program with one deliberate data race, for checking that ThreadSanitizer
// still reports races in work the Qt run loop runs (with Qt frames below it)
// under the suppressions the tests use. A worker hands an action to the run
// loop and then writes a value the action reads: nothing orders the two.
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <thread>

#include "rx/rxqt.h"

namespace {
int unordered = 0;  // written by the worker, read by the action: the race
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    rxqt::run_loop loop;
    auto worker = loop.get_run_loop().get_scheduler().create_worker();
    std::atomic<bool> read{false};
    std::thread writer([&] {
        worker.schedule([&] {
            volatile int seen = unordered;
            (void)seen;
            read = true;
        });
        unordered = 1;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (read.load()) app.quit();
    });
    poll.start(1);
    QTimer::singleShot(10000, &app, [&] { app.exit(2); });
    const int code = app.exec();
    writer.join();
    return code;
}
