// The daemon as a Windows service: its entry in the shared service table (running with
// this process's id while it serves its pipe) and, when stopped, a watch for a start
// request (the entry moving to "start pending"), after which it comes up again. A restart
// takes it down with its entry "start pending", as the service manager brings a service
// back, and up again once its time away has passed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "PipeResponder.h"

class DaemonService {
 public:
    DaemonService(PipeResponder& pipe, int startDelayMs);
    ~DaemonService();

    // Told each time the daemon comes up (true: before its pipe serves) or goes down.
    void observe(std::function<void(bool running)> observer);

    void run();   // running: pipe served, entry running with our process id
    void halt();  // stopped: pipe removed, entry stopped; a start request brings it back
    // Down now, `whileDown` run before anything can bring it back, up again after `awayMs`
    // (or at a run() before then).
    void restart(int awayMs, const std::function<void()>& whileDown);
    bool running() const { return running_; }
    // Leaves the table with the service stopped, for good.
    void shutdown();

 private:
    void watch();
    void changed(bool running);

    PipeResponder& pipe_;
    int startDelayMs_;
    std::atomic<bool> running_{false};
    std::atomic<bool> ending_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> backAt_;  // a restart's return
    std::mutex observerMutex_;
    std::function<void(bool)> observer_;
    std::thread watcher_;
};
