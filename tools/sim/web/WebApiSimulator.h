// The service's web API on 127.0.0.1 over HTTPS. Every POST is recorded. A path with a
// scripted reply (status, body) answers with it; otherwise the simulated service answers
// when one is attached, else 404. Per path it can be told to misbehave (ApiFault), and
// "/_sim/..." paths let a test drive it from another process:
//   POST /_sim/fault    {"path": "account", "fault": "500", "times": 1, "delay_ms": 0}: the next
//                       `times` requests of the path get the fault (times 0: until reset or
//                       another fault of the path, "none" ending it); "paths": [...] in place
//                       of "path" sets it on each, counted per path ("logout" on the paths of
//                       the Config's requests makes an attempt's fetch meet a sign-out). The
//                       reply waits `delay_ms` first: "slow" is the normal reply, that late.
//                       On a flag picture ("flags/de.png") "404", "500", "stall", "slow", and any
//                       other fault gives a body that is no picture
//   POST /_sim/reply    {"path": "auth", "status": 200, "body": "..."}  (a scripted reply)
//   POST /_sim/reset    faults, scripted replies and the request record cleared
//   GET  /_sim/requests the recorded requests as a JSON array (method, path, content_type, body,
//                       connection: the client's port, one per connection)
//   GET  /_sim/state    accounts (devices, push tokens, referral code and the one entered) and
//                       list stamps
//   POST /_sim/account  {"email", "password", "paid_till", "device_limit", "devices": [ids],
//                       "refcode"}
//   POST /_sim/stamps   {"ru": n, "cn": n}
//   POST /_sim/promo    {"code", "days"}
//   POST /_sim/support  {"token", "message", "from": "support", "time": 0}  (a message in the
//                       token's support conversation; time 0: now)
//   GET  /_sim/support-archive?token=T  the last log archive uploaded under the token
//   POST /_sim/rtt      {"rtt_ms": 50}  the round trip of the line in front of the simulators
//                       (409 when the program was started without one: tkx-websim --rtt-ms)
// Connections are kept open between requests (HTTP/1.1 keep-alive, as the service's servers
// do) for `keepAliveSeconds` after their last request, which each reply announces
// ("Keep-Alive: timeout=N"); then the server closes them as a TLS server does, with the close
// alert first. The server library speaks no HTTP/2.
#pragma once

#include "ApiFault.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace simnet {
class RoundTrip;
}

namespace websim {

class ApiService;

struct ApiRequest {
    std::string method, path, body, contentType, host;
    int connection = -1;  // the client's port: requests with the same one came on one connection
    std::multimap<std::string, std::string> headers;
    std::vector<std::pair<std::string, std::string>> files;  // part name -> content
};

class WebApiSimulator {
 public:
    WebApiSimulator(const std::string& certPath, const std::string& keyPath, uint16_t port = 0,
                    int keepAliveSeconds = 5);
    ~WebApiSimulator();
    WebApiSimulator(const WebApiSimulator&) = delete;
    WebApiSimulator& operator=(const WebApiSimulator&) = delete;

    uint16_t port() const { return port_; }
    void reply(const std::string& path, int status, std::string body);
    // The service that answers unscripted paths (and flag pictures).
    void setService(std::shared_ptr<ApiService> service);
    // `times` 0: until cleared. The reply (or the fault's end of the request) waits `delayMs`.
    void setFault(const std::string& path, ApiFault fault, int times = 0, int delayMs = 0);
    void clearFaults();
    std::vector<ApiRequest> requests() const;
    void clearRequests();
    // The round trip that "/_sim/rtt" sets (none: it answers 409).
    void setRoundTrip(std::shared_ptr<simnet::RoundTrip> roundTrip);
    void stop();

 private:
    void handleApi(const httplib::Request& req, httplib::Response& res);
    void handleControl(const httplib::Request& req, httplib::Response& res);
    void handleGet(const httplib::Request& req, httplib::Response& res);
    struct FaultEntry {
        ApiFault fault = ApiFault::None;
        int left = 0;  // 0: without limit
        int delayMs = 0;
    };
    // The fault to apply to this request of `path` (counted down), or None; waits out its delay.
    ApiFault takeFault(const std::string& path);
    void stall();
    // Waits `ms`, or until the simulator stops.
    void pause(int ms);

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, std::pair<int, std::string>> replies_;
    std::map<std::string, FaultEntry> faults_;
    std::shared_ptr<ApiService> service_;
    std::shared_ptr<simnet::RoundTrip> roundTrip_;
    std::vector<ApiRequest> requests_;
};

}  // namespace websim
