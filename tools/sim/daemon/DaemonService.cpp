#include "DaemonService.h"

#include <unistd.h>

#include <chrono>

#include "ServiceNames.h"
#include "winshim/testing/services.h"

DaemonService::DaemonService(PipeResponder& pipe, int startDelayMs)
    : pipe_(pipe), startDelayMs_(startDelayMs), watcher_([this] { watch(); }) {}

DaemonService::~DaemonService() { shutdown(); }

void DaemonService::run() {
    pipe_.start();
    winshim::testing::ServiceEntry entry;
    entry.name = kDaemonServiceName;
    entry.state = SERVICE_RUNNING;
    entry.processId = static_cast<DWORD>(::getpid());
    winshim::testing::setService(entry);
    running_ = true;
}

void DaemonService::halt() {
    running_ = false;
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

void DaemonService::shutdown() {
    if (ending_.exchange(true)) return;
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    running_ = false;
    pipe_.stop();
    winshim::testing::setServiceState(kDaemonServiceName, SERVICE_STOPPED, 0);
}

void DaemonService::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        wake_.wait_for(lock, std::chrono::milliseconds(50));
        if (ending_ || running_) continue;
        auto entry = winshim::testing::service(kDaemonServiceName);
        if (!entry || entry->state != SERVICE_START_PENDING) continue;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(startDelayMs_));
        if (!ending_) run();
        lock.lock();
    }
}
