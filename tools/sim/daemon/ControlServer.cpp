/*
 * Serves a small HTTP interface on loopback that reads and changes the simulator's shared objects.
 * The constructor registers the handlers, binds the port and then starts a thread that listens
 * until stop(). Handlers keep references to the objects passed in, so those must outlive the
 * listening thread. Requests with a JSON body go through withBody(), where an exception from a
 * handler becomes a 400 answer, and answers are written by sendJson().
 */
#include "ControlServer.h"

#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "DaemonLife.h"
#include "DaemonService.h"
#include "DaemonState.h"
#include "FaultPlan.h"
#include "PipeResponder.h"
#include "RequestLog.h"

namespace {

// The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; with the default
// handler dump() would throw on such text, and the request would get no JSON answer.
void sendJson(httplib::Response& res, const nlohmann::json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void badRequest(httplib::Response& res, const std::string& why) { sendJson(res, {{"error", why}}, 400); }

// Runs `f` with the request body as JSON; a bad body or description is a 400.
template <class F>
void withBody(const httplib::Request& req, httplib::Response& res, F f) {
    // An empty body counts as {}, so a POST to /restart without one uses the default of 0 ms. With
    // exceptions off, a parse failure comes back as a discarded value.
    auto body = nlohmann::json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (body.is_discarded()) return badRequest(res, "the body is not JSON");
    try {
        // The callback sends its own answer on success and throws to refuse its input. A field of
        // the wrong type, such as a text for away_ms, makes value() throw and so ends as a 400
        // too.
        f(body);
    } catch (const std::exception& e) {
        badRequest(res, e.what());
    }
}

}  // namespace

ControlServer::ControlServer(int port, DaemonState& state, FaultPlan& faults, RequestLog& log, PipeResponder& pipe,
                             DaemonService& service, DaemonLife& life, int grpcPort)
    : server_(std::make_unique<httplib::Server>()) {
    auto& s = *server_;
    // grpcPort is copied because the parameter is gone once the constructor returns; port_ is read
    // through this at each request because it is set only after the handlers are registered.
    s.Get("/info", [this, &service, grpcPort](const httplib::Request&, httplib::Response& res) {
        sendJson(res, {{"pid", ::getpid()},
                       {"grpc_port", grpcPort},
                       {"control_port", port_},
                       {"service_running", service.running()}});
    });
    s.Get("/requests", [&log](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& c : log.all(req.get_param_value("method"))) list.push_back(RequestLog::toJson(c));
        sendJson(res, {{"requests", list}});
    });
    s.Delete("/requests", [&log](const httplib::Request&, httplib::Response& res) {
        log.clear();
        sendJson(res, {{"ok", true}});
    });
    s.Get("/faults", [&faults](const httplib::Request&, httplib::Response& res) {
        sendJson(res, {{"faults", faults.toJson()}});
    });
    s.Post("/faults", [&faults](const httplib::Request& req, httplib::Response& res) {
        withBody(req, res, [&](const nlohmann::json& j) {
            faults.add(Fault::fromJson(j));
            sendJson(res, {{"ok", true}});
        });
    });
    s.Delete("/faults", [&faults](const httplib::Request&, httplib::Response& res) {
        faults.clear();
        sendJson(res, {{"ok", true}});
    });
    s.Get("/pipe", [&pipe](const httplib::Request&, httplib::Response& res) { sendJson(res, pipe.toJson()); });
    s.Post("/pipe", [&pipe](const httplib::Request& req, httplib::Response& res) {
        withBody(req, res, [&](const nlohmann::json& j) {
            pipe.configure(j);
            sendJson(res, {{"ok", true}});
        });
    });
    s.Post("/service", [&service](const httplib::Request& req, httplib::Response& res) {
        withBody(req, res, [&](const nlohmann::json& j) {
            std::string action = j.value("action", std::string());
            // A missing action reads as an empty string and is refused like an unknown one, before
            // the service is touched.
            if (action == "stop") service.halt();
            else if (action == "start") service.run();
            else throw std::invalid_argument("action is \"stop\" or \"start\"");
            sendJson(res, {{"ok", true}, {"running", service.running()}});
        });
    });
    // "?tasks=0" leaves out the tasks, which grow with every command: for readers that poll.
    s.Get("/state", [&state](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json j = state.toJson();
        if (req.get_param_value("tasks") == "0") j.erase("tasks");
        sendJson(res, j);
    });
    s.Post("/state", [&state](const httplib::Request& req, httplib::Response& res) {
        withBody(req, res, [&](const nlohmann::json& j) {
            state.configure(j);
            sendJson(res, state.toJson());
        });
    });
    s.Get("/timeline", [&state](const httplib::Request& req, httplib::Response& res) {
        std::int64_t since = 0;
        if (req.has_param("since")) {
            const std::string text = req.get_param_value("since");
            try {
                std::size_t used = 0;
                since = std::stoll(text, &used);
                // stoll() stops at the first character that is no digit: for "12ab" it returns 12
                // with used at 2, and the size of 4 shows the rest. An empty or too large number
                // throws by itself, and each case ends as the same 400.
                if (used != text.size()) throw std::invalid_argument(text);
            } catch (const std::exception&) {
                return badRequest(res, "since is a number of milliseconds");
            }
        }
        sendJson(res, state.timeline(since));
    });
    s.Delete("/timeline", [&state](const httplib::Request&, httplib::Response& res) {
        state.clearTimeline();
        sendJson(res, {{"ok", true}});
    });
    s.Post("/links/drop", [&life](const httplib::Request&, httplib::Response& res) {
        sendJson(res, {{"ok", true}, {"links", life.dropLinks()}});
    });
    s.Post("/restart", [&life](const httplib::Request& req, httplib::Response& res) {
        withBody(req, res, [&](const nlohmann::json& j) {
            const int awayMs = j.value("away_ms", 0);
            // Checked before restart() is called, so a refused request leaves the daemon running
            // as it was.
            if (awayMs < 0) throw std::invalid_argument("away_ms is a number of milliseconds");
            life.restart(awayMs);
            sendJson(res, {{"ok", true}});
        });
    });
    // The captured references are to objects that outlive the constructor; port and grpcPort are
    // plain parameters and must not be used in this body. The timeline is cleared after
    // state.reset(), so entries the reset itself adds go as well.
    s.Post("/reset", [&](const httplib::Request&, httplib::Response& res) {
        state.reset();
        faults.clear();
        log.clear();
        state.clearTimeline();
        pipe.resetBehaviour();
        sendJson(res, {{"ok", true}});
    });
    // Port 0 or below asks the system for a free one. Both ways give -1 on failure, so one check
    // covers them, and it throws before the thread exists, leaving nothing to join.
    port_ = port > 0 ? (s.bind_to_port("127.0.0.1", port) ? port : -1) : s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot listen for control on 127.0.0.1:" + std::to_string(port));
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

ControlServer::~ControlServer() { stop(); }

void ControlServer::stop() {
    // The thread is joinable only until the first stop, so the destructor may follow an explicit
    // call. Don't call this from a handler: the listening thread waits for running handlers, and
    // the join would wait for it.
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}
