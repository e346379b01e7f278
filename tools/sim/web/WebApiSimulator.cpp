/*
 * Runs an HTTPS server whose handlers work on the library's pool threads, while tests change its
 * behaviour through the public methods or the control paths. An ordinary POST is recorded, has its
 * fault taken, gets a scripted or service reply, and is then spoiled as the fault demands.
 * Handlers copy what they need under mutex_ and call the service without it, so a slow request
 * does not hold up the others. The same mutex and stopped_ let stop wake handlers that are waiting
 * on purpose.
 */
#include "WebApiSimulator.h"

#include "AcceptedConnections.h"
#include "ApiService.h"
#include "LatencyLine.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace websim {

namespace {

using json = nlohmann::json;

// Scripted replies and faults are keyed without the leading slash: "/flags/de.png" becomes
// "flags/de.png", and "/" becomes the empty key.
std::string pathKey(const std::string& path) { return path.size() > 1 ? path.substr(1) : std::string(); }

// The body goes out through a provider of known length, so the library never compresses it.
void sendBody(httplib::Response& res, int status, const std::string& body, const std::string& contentType) {
    res.status = status;
    if (body.empty()) {
        res.set_content("", contentType.c_str());
        return;
    }
    // The provider runs after the handler has returned, when the caller's string may be gone, so
    // the lambda shares ownership of a copy.
    auto shared = std::make_shared<std::string>(body);
    res.set_content_provider(shared->size(), contentType.c_str(),
                             [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // The library may ask for the body in pieces; the length is
                                 // capped at what remains after the offset.
                                 return sink.write(shared->data() + offset, std::min(length, shared->size() - offset));
                             });
}

}  // namespace

WebApiSimulator::WebApiSimulator(const std::string& certPath, const std::string& keyPath, uint16_t port,
                                 int keepAliveSeconds)
    : server_(std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str())) {
    if (!server_->is_valid()) throw std::runtime_error("web API simulator: bad certificate or key");
    // A kept connection holds one of the library's threads while it waits for the next request:
    // enough threads that a client's parallel connections never queue behind idle ones.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // A connection may carry up to 1000 requests, so in a normal test it ends by the idle time-out
    // and not by this count.
    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(keepAliveSeconds);
    // A reply goes out in several writes (headers, body): without this, on a kept connection the
    // later ones wait for the client's delayed acknowledgement of the first (40 ms), which the
    // service's servers do not make their clients wait.
    server_->set_tcp_nodelay(true);
    // Control requests branch off before handleApi, so they are neither recorded nor subject to
    // faults.
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.path.rfind("/_sim/", 0) == 0) handleControl(req, res);
        else handleApi(req, res);
    });
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handleGet(req, res); });
    // Port 0 lets the system pick a free port, which port() then reports.
    if (port == 0) {
        port_ = uint16_t(server_->bind_to_any_port("127.0.0.1"));
    } else if (server_->bind_to_port("127.0.0.1", port)) {
        port_ = port;
    }
    if (port_ == 0) throw std::runtime_error("web API simulator: cannot bind");
    // Started last: binding is done by now, so port() is final when the constructor returns, and a
    // constructor that throws leaves no running thread behind.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

WebApiSimulator::~WebApiSimulator() { stop(); }

// A scripted reply has no count: it stays until another one for the path replaces it or
// "/_sim/reset" clears it. The path is written without its leading slash, as pathKey gives it.
void WebApiSimulator::reply(const std::string& path, int status, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = {status, std::move(body)};
}

// Requests already in progress finish with the service they copied, which their shared pointer
// keeps alive.
void WebApiSimulator::setService(std::shared_ptr<ApiService> service) {
    std::lock_guard<std::mutex> lock(mutex_);
    service_ = std::move(service);
}

// Replaces the path's earlier fault together with whatever was left of its count.
void WebApiSimulator::setFault(const std::string& path, ApiFault fault, int times, int delayMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[path] = FaultEntry{fault, times, delayMs};
}

void WebApiSimulator::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

// Returns a copy, so the caller can walk it while new requests are being recorded.
std::vector<ApiRequest> WebApiSimulator::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void WebApiSimulator::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

void WebApiSimulator::setRoundTrip(std::shared_ptr<simnet::RoundTrip> roundTrip) {
    std::lock_guard<std::mutex> lock(mutex_);
    roundTrip_ = std::move(roundTrip);
}

void WebApiSimulator::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a handler between checking the flag and going to sleep
        // cannot miss the notification. Without the wake-up, the join below could wait out a whole
        // stall or delay.
        stopping_ = true;
    }
    stopped_.notify_all();
    if (server_) {
        server_->stop();
        simnet::shutdownAcceptedConnections(port_);
    }
    // A second stop finds the thread already joined, so the destructor may follow an explicit
    // call.
    if (thread_.joinable()) thread_.join();
}

ApiFault WebApiSimulator::takeFault(const std::string& path) {
    FaultEntry entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = faults_.find(path);
        if (it == faults_.end()) return ApiFault::None;
        entry = it->second;
        // The entry was copied first because this may erase it. With times 2, the first request
        // leaves 1, the second reaches 0 and removes the entry, and the third gets None. An entry
        // that starts at 0 is never counted down.
        if (it->second.left > 0 && --it->second.left == 0) faults_.erase(it);
    }
    // Has to come after the lock is released: pause locks the same mutex, which is not recursive.
    // The count is already taken, so a parallel request does not use the same turn.
    pause(entry.delayMs);
    return entry.fault;
}

void WebApiSimulator::pause(int ms) {
    if (ms <= 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait releases the mutex, so other requests go on meanwhile.
    stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void WebApiSimulator::stall() {
    // Long past the client's time-outs; released when the simulator stops.
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
}

// Lost and Refused never reach the service. With the other faults an unscripted request is handled
// first and only its reply is spoiled or withheld, so whatever the service stored stays stored. A
// client that repeats a request after Hangup or Http500 therefore meets the changed state.
void WebApiSimulator::handleApi(const httplib::Request& req, httplib::Response& res) {
    ApiRequest r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    r.contentType = req.get_header_value("Content-Type");
    r.host = req.get_header_value("Host");
    r.connection = req.remote_port;
    // A multimap, so a header sent more than once keeps all its values.
    for (const auto& [name, value] : req.headers) r.headers.emplace(name, value);
    for (const auto& [name, file] : req.files) r.files.emplace_back(name, file.content);
    const std::string key = pathKey(req.path);
    std::shared_ptr<ApiService> service;
    std::optional<std::pair<int, std::string>> scripted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the fault's delay, so a test can already see a request that is still
        // being held back.
        requests_.push_back(r);
        if (auto it = replies_.find(key); it != replies_.end()) scripted = it->second;
        service = service_;
    }
    const ApiFault fault = takeFault(key);
    if (fault == ApiFault::Lost) {
        // Cut before the service sees it: nothing it would have stored is stored.
        simnet::shutdownAcceptedConnections(port_, req.remote_port);
        res.status = 503;
        return;
    }
    ServiceReply reply;
    if (fault == ApiFault::Refused) {
        reply = {200, R"({"error":true,"message":"simulated refusal"})"};
    } else if (scripted) {
        // A scripted reply comes before the service, which then does not see the request at all.
        reply = ServiceReply{scripted->first, scripted->second, "application/json"};
    } else if (service && key == "support-file") {
        // An upload goes to the service as the form parts the library has parsed, with file names
        // and content types; the recorded request keeps only part names and contents.
        std::vector<UploadPart> parts;
        for (const auto& [name, file] : req.files)
            parts.push_back({name, file.filename, file.content_type, file.content});
        reply = service->upload(r.method, r.contentType, r.headers, parts);
    } else if (service) {
        reply = service->handle(r.method, key, r.contentType, r.body);
    } else {
        reply = ServiceReply{404, "not scripted", "text/plain"};
    }
    switch (fault) {
        case ApiFault::None:
        case ApiFault::Refused:
        // Slow needs nothing here: its delay was already waited out in takeFault.
        case ApiFault::Slow:
            break;
        case ApiFault::Http500:
            reply = {500, "simulated server error", "text/plain"};
            break;
        case ApiFault::Http404:
            reply = {404, "simulated missing path", "text/plain"};
            break;
        case ApiFault::ErrorReply:
            reply = {200, R"({"error":true,"message":"simulated failure"})"};
            break;
        case ApiFault::LoggedOut:
            reply = {200, R"({"error":true,"logged":false,"message":"Session expired"})"};
            break;
        case ApiFault::Empty200:
            // Only status and body change; the content type of the real reply stays.
            reply.status = 200;
            reply.body.clear();
            break;
        case ApiFault::InvalidJson:
            reply = {200, "{\"error\": false, \"cut"};
            break;
        case ApiFault::WrongType:
            // Works on the reply made above, so the outcome depends on what the path would have
            // answered.
            reply.body = withWrongTypes(reply.body);
            break;
        case ApiFault::Stall:
            stall();
            res.status = 503;
            return;
        case ApiFault::Hangup:
        case ApiFault::Lost:
            simnet::shutdownAcceptedConnections(port_, req.remote_port);
            res.status = 503;
            return;
        case ApiFault::Drop:
            // Announces a body, then closes the connection before sending it.
            res.status = 200;
            // The headers promise 64 bytes, but the provider returns false at its first call,
            // which makes the library give up the connection.
            res.set_content_provider(64, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
    }
    sendBody(res, reply.status, reply.body, reply.contentType);
}

// GET requests are not recorded. The request list works without a service; the state and the
// archive need one and otherwise end in the 404 below.
void WebApiSimulator::handleGet(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/_sim/requests") {
        json list = json::array();
        for (const auto& r : requests())
            list.push_back({{"method", r.method},
                            {"path", r.path},
                            {"content_type", r.contentType},
                            {"body", r.body},
                            {"connection", r.connection}});
        sendBody(res, 200, list.dump(), "application/json");
        return;
    }
    std::shared_ptr<ApiService> service;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        service = service_;
    }
    if (req.path == "/_sim/state" && service) {
        sendBody(res, 200, service->store().state().dump(), "application/json");
        return;
    }
    if (req.path == "/_sim/support-archive" && service) {
        // A token without an upload gives status 200 with an empty body, not a 404.
        sendBody(res, 200, service->support().archive(req.get_param_value("token")), "application/zip");
        return;
    }
    if (!service) {
        sendBody(res, 404, "not scripted", "text/plain");
        return;
    }
    // The service is asked before the fault is taken, so a delay holds back a finished reply.
    // Update paths take faults as flag paths do, under keys such as "updates/..." without the
    // leading slash.
    auto reply = req.path.rfind("/updates/", 0) == 0 ? service->appcast(req.path) : service->flag(req.path);
    // A flag path misbehaves on request too: a 404, a body that is no picture, or no reply.
    switch (takeFault(pathKey(req.path))) {
        case ApiFault::None:
        case ApiFault::Slow:
            break;
        case ApiFault::Http404:
            reply = {404, "simulated missing path", "text/plain"};
            break;
        case ApiFault::Http500:
            reply = {500, "simulated server error", "text/plain"};
            break;
        case ApiFault::Stall:
            stall();
            res.status = 503;
            return;
        // The faults not named above, Hangup and Drop among them, do not cut the connection here;
        // they end in this body.
        default:
            reply = {200, "this is no picture", "image/png"};
            break;
    }
    sendBody(res, reply.status, reply.body, reply.contentType);
}

void WebApiSimulator::handleControl(const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions turns bad JSON into a value that is no object, refused below. An
    // empty body counts as {}, so a reset needs none.
    const json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    std::shared_ptr<ApiService> service;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        service = service_;
    }
    auto bad = [&res](const std::string& why) { sendBody(res, 400, why, "text/plain"); };
    if (!body.is_object()) return bad("the body is no JSON object");
    // A missing key or a value of the wrong type throws inside the JSON library and becomes a 400
    // with the library's message.
    try {
        if (req.path == "/_sim/fault") {
            const auto fault = parseApiFault(body.at("fault").get<std::string>());
            if (!fault) return bad("unknown fault");
            const int times = body.value("times", 0);
            const int delayMs = body.value("delay_ms", 0);
            if (times < 0) return bad("times is 0 (until cleared) or more");
            if (delayMs < 0 || delayMs > 600000) return bad("delay_ms out of 0..600000");
            // "paths" wins when both keys are given. Each path gets its own entry: times 1 on two
            // paths means one fault on each. Everything is checked before the first setFault, so a
            // refused request changes nothing.
            const auto paths = body.contains("paths") ? body.at("paths").get<std::vector<std::string>>()
                                                      : std::vector<std::string>{body.at("path").get<std::string>()};
            for (const auto& path : paths) setFault(path, *fault, times, delayMs);
        } else if (req.path == "/_sim/reply") {
            reply(body.at("path").get<std::string>(), body.value("status", 200), body.at("body").get<std::string>());
        } else if (req.path == "/_sim/rtt") {
            std::shared_ptr<simnet::RoundTrip> roundTrip;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                roundTrip = roundTrip_;
            }
            if (!roundTrip) {
                sendBody(res, 409, "started without a round trip (--rtt-ms)", "text/plain");
                return;
            }
            const int ms = body.at("rtt_ms").get<int>();
            if (ms < 0 || ms > 10000) return bad("rtt_ms out of 0..10000");
            // Changes the shared object itself, so whoever holds the same one sees the new value;
            // UdpDnsSimulator reads it anew for each question.
            roundTrip->set(ms);
        } else if (req.path == "/_sim/reset") {
            // These two lock the mutex themselves, so the guard below may only come after them.
            // The service's accounts and the round trip survive a reset.
            clearFaults();
            clearRequests();
            std::lock_guard<std::mutex> lock(mutex_);
            // This path and those below need a service; without one they fall through to the 404
            // at the end.
            replies_.clear();
        } else if (service && req.path == "/_sim/account") {
            SimAccount a;
            a.email = body.at("email").get<std::string>();
            a.password = body.at("password").get<std::string>();
            a.paidTill = body.value("paid_till", std::int64_t(0));
            a.deviceLimit = body.value("device_limit", std::size_t(3));
            a.refcode = body.value("refcode", std::string());
            // The request gives only device ids and the rest is filled in: "a1" becomes an Android
            // device named "Phone a1". Their number is not compared with device_limit here.
            for (const auto& id : body.value("devices", std::vector<std::string>())) {
                SimDevice d;
                d.id = id;
                d.platform = "Android";
                d.platformCode = "T_ANDROID";
                d.name = "Phone " + id;
                d.lastActivity = 1700000000;
                a.devices.push_back(d);
            }
            service->store().putAccount(std::move(a));
        } else if (service && req.path == "/_sim/support") {
            service->support().append(body.at("token").get<std::string>(), body.value("from", "support"),
                                      body.at("message").get<std::string>(), body.value("time", std::int64_t(0)));
        } else if (service && req.path == "/_sim/stamps") {
            // Both stamps are required: if one is missing, the exception comes before the call and
            // neither is changed.
            service->store().setStamps(body.at("ru").get<std::uint64_t>(), body.at("cn").get<std::uint64_t>());
        } else if (service && req.path == "/_sim/promo") {
            service->store().putPromo(body.at("code").get<std::string>(), body.at("days").get<int>());
        } else {
            sendBody(res, 404, "unknown control path", "text/plain");
            return;
        }
    } catch (const std::exception& e) {
        return bad(e.what());
    }
    // Reached only when a branch above has done its work; refusals and unknown paths have returned
    // already.
    sendBody(res, 200, "{\"ok\":true}", "application/json");
}

}  // namespace websim
