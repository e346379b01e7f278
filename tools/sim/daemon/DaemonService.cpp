/*
 * Brings the simulated service up and down by keeping three things in step: the running_ flag, the
 * pipe and the entry in the service table. A watcher thread, started with the object, brings it
 * back after a restart's time away or a start request. run() and restart() take mutex_ themselves,
 * so the watcher lets go of it before it calls run(). The flag is flipped by an exchange, so a
 * repeated run() or halt() does not tell the observer again.
 */
#include "DaemonService.h"

#include <unistd.h>

#include "ServiceNames.h"
#include "winshim/testing/services.h"

// watcher_ is declared last, so the members watch() uses exist before the thread starts.
DaemonService::DaemonService(PipeResponder& pipe, int startDelayMs)
    : pipe_(pipe), startDelayMs_(startDelayMs), watcher_([this] { watch(); }) {}

DaemonService::~DaemonService() { shutdown(); }

void DaemonService::observe(std::function<void(bool running)> observer) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_ = std::move(observer);
}

void DaemonService::changed(bool running) {
    std::function<void(bool)> observer;
    {
        std::lock_guard<std::mutex> lock(observerMutex_);
        // Copied so that the observer runs without observerMutex_ held and may itself call
        // observe().
        observer = observer_;
    }
    if (observer) observer(running);
}

void DaemonService::run() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        backAt_.reset();
    }
    // Told first: what the daemon serves is ready before a client can find it.
    if (!running_.exchange(true)) changed(true);
    pipe_.start();
    winshim::testing::ServiceEntry entry;
    entry.name = kDaemonServiceName;
    entry.state = SERVICE_RUNNING;
    entry.processId = static_cast<DWORD>(::getpid());
    winshim::testing::setService(entry);
}

void DaemonService::halt() {
    if (running_.exchange(false)) changed(false);
    pipe_.stop();
    winshim::testing::ServiceEntry entry;
    entry.name = kDaemonServiceName;
    entry.state = SERVICE_STOPPED;
    entry.processId = 0;
    // A start (StartServiceW, as "sc.exe start tkxd" does it) leaves the entry pending;
    // the watch then brings the daemon up.
    entry.stateAfterStart = SERVICE_START_PENDING;
    entry.processIdAfterStart = static_cast<DWORD>(::getpid());
    winshim::testing::setService(entry);
}

void DaemonService::restart(int awayMs, const std::function<void()>& whileDown) {
    // Held to the end, so the watcher cannot see the pending entry before backAt_ is set and take
    // it for a start request. whileDown must therefore not call run(), which takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_.exchange(false)) changed(false);
    pipe_.stop();
    winshim::testing::ServiceEntry entry;
    entry.name = kDaemonServiceName;
    entry.state = SERVICE_START_PENDING;  // the service manager brings it back
    entry.processId = 0;
    entry.stateAfterStart = SERVICE_START_PENDING;
    winshim::testing::setService(entry);
    whileDown();
    backAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(awayMs);
    wake_.notify_all();
}

void DaemonService::shutdown() {
    if (ending_.exchange(true)) return;
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    if (running_.exchange(false)) changed(false);
    pipe_.stop();
    winshim::testing::setServiceState(kDaemonServiceName, SERVICE_STOPPED, 0);
}

void DaemonService::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        if (backAt_) {
            // A restart's return: no start request is needed. Another restart meanwhile sets
            // another time, a run() none.
            const auto due = *backAt_;
            // True means ending, a new time or none (an empty backAt_ differs from due), so the
            // loop looks again; false means the time has come.
            if (wake_.wait_until(lock, due, [&] { return ending_ || backAt_ != due; })) continue;
            backAt_.reset();
            lock.unlock();
            run();
            lock.lock();
            continue;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(50));
        // A restart's entry is pending too; with backAt_ set it is left alone until its time.
        if (ending_ || running_ || backAt_) continue;
        auto entry = winshim::testing::service(kDaemonServiceName);
        if (!entry || entry->state != SERVICE_START_PENDING) continue;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(startDelayMs_));
        if (!ending_) run();
        lock.lock();
    }
}
