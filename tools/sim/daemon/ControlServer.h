// The simulator's control endpoint (HTTP on 127.0.0.1): read what the daemon received and
// its state, and tell it which faults to show.
#pragma once

#include <memory>
#include <thread>

namespace httplib {
class Server;
}

class DaemonState;
class FaultPlan;
class RequestLog;
class PipeResponder;
class DaemonService;

class ControlServer {
 public:
    ControlServer(int port, DaemonState& state, FaultPlan& faults, RequestLog& log, PipeResponder& pipe,
                  DaemonService& service, int grpcPort);
    ~ControlServer();
    int port() const { return port_; }
    void stop();

 private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};
