// The simulator's control endpoint (HTTP on 127.0.0.1): read what the daemon received, what
// it holds and when each of that changed, and tell it which faults to show. Bodies and
// answers are JSON; a bad body is answered 400 {"error": why}.
//
//   GET    /info          {"pid", "grpc_port", "control_port", "service_running"}
//   GET    /requests      {"requests": [...]} every call received, oldest first ("?method=M":
//                         that call's only): "seq", "method", "path", "raw_base64", "size",
//                         "at_ms" (received), "request" (as JSON); once answered "answered_ms"
//                         and "answer": {"reply": the reply as JSON, every field shown} or
//                         {"status": gRPC code, "message"} or {"raw_base64"}; a call that ended
//                         without an answer (the client cancelled, its link dropped, the daemon
//                         restarted) has "ended_ms" instead, and "sent_to_an_ended_process":
//                         true when it came over a link a restart ended (nothing of it done)
//   DELETE /requests      forgets them
//   GET    /faults        {"faults": [...]} in force
//   POST   /faults        adds one (FaultPlan.h): {"method": call or "*", "action": "fail" |
//                         "delay" | "slow" | "hang" | "drop" | "reply" | "raw", "code",
//                         "message", "delay_ms", "reply": {fields}, "carry_out": false,
//                         "raw_base64", "times", "kill", "command", "protocol": "vexlink" |
//                         "vexlink_random" | "tls_plus", "step": "connect" | "teardown"}
//   DELETE /faults        forgets them (calls already held stay held)
//   GET    /state         what the daemon holds ("?tasks=0" leaves out the tasks)
//   POST   /state         changes the tunnels' timings, states and faults (TunnelPlay.h)
//   GET    /timeline      {"now_ms", "timeline": [...]} every change of what the daemon holds,
//                         stamped "at_ms" and numbered "seq", at or after "?since=<ms>":
//                         {"what": "kill_switch", "up"}, {"what": "dns_leak", "up", "dns"},
//                         {"what": "dns", "server"}, {"what": "tunnel", "event": "installed" |
//                         "running" | "handshake" | "stopped" | "removed", "service", "name",
//                         "protocol"}, {"what": "vpn", "state": "CONNECTING" | "CONNECTED" |
//                         "DISCONNECTING" | "DISCONNECTED" | "ERROR", "state_number"},
//                         {"what": "daemon", "state": "running" | "stopped", "pid", "restart":
//                         true when a restart took it down}, {"what": "links_dropped", "links"}
//   DELETE /timeline      forgets what it recorded (changes still to come are recorded then)
//   POST   /links/drop    every client connection ends, the state stays: {"ok", "links": how
//                         many ended}
//   POST   /restart       {"away_ms": N}: the daemon restarts (DaemonLife.h), keeping the
//                         tunnels and the TLS core, back after N ms (default 0)
//   POST   /service       {"action": "stop" | "start"}: the service's entry and pipe only
//   GET    /pipe, POST /pipe   the pipe's behaviour (PipeResponder.h)
//   POST   /reset         state, faults, request log, timeline and pipe behaviour as at start
#pragma once

#include <memory>
#include <thread>

namespace httplib {
class Server;
}

class DaemonLife;
class DaemonState;
class FaultPlan;
class RequestLog;
class PipeResponder;
class DaemonService;

class ControlServer {
 public:
    ControlServer(int port, DaemonState& state, FaultPlan& faults, RequestLog& log, PipeResponder& pipe,
                  DaemonService& service, DaemonLife& life, int grpcPort);
    ~ControlServer();
    int port() const { return port_; }
    void stop();

 private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};
