// The daemon as a Windows service: its entry in the shared service table (running with
// this process's id while it serves its pipe) and, when stopped, a watch for a start
// request (the entry moving to "start pending"), after which it comes up again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "PipeResponder.h"

class DaemonService {
 public:
    DaemonService(PipeResponder& pipe, int startDelayMs);
    ~DaemonService();

    void run();   // running: pipe served, entry running with our process id
    void halt();  // stopped: pipe removed, entry stopped; a start request brings it back
    bool running() const { return running_; }
    // Leaves the table with the service stopped, for good.
    void shutdown();

 private:
    void watch();

    PipeResponder& pipe_;
    int startDelayMs_;
    std::atomic<bool> running_{false};
    std::atomic<bool> ending_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread watcher_;
};
