/*
 * Serves scripted DNS answers over HTTPS, from a binary message in a POST or from the query
 * parameters of a GET. Both handlers reduce the request to a question and pass it to one function,
 * which applies the delay and fault before it builds the body. The script and the stop gate are
 * shared by the server's handler threads. Stopping opens that gate first, so that waiting handlers
 * can finish before the listening thread is joined.
 */
#include "DohSimulator.h"

#include "DnsWire.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace websim {
namespace {

// Answers one question according to the script; `json` selects the DoJ form.
void answer(ResolverBehaviour& behaviour, const DnsQuestion& question, bool json, httplib::Response& res) {
    // Recorded before the delay and the fault, so names whose queries hang or fail are listed too.
    behaviour.recordQuestion(question.name);
    // A copy is taken, so a script set during the delay does not change this request's fault;
    // txtText() reads the current script.
    const ResolverScript script = behaviour.script();
    if (script.delay.count() > 0 && !behaviour.waitFor(script.delay)) {
        res.status = 503;
        return;
    }
    switch (script.fault) {
        case ResolverFault::Hang:
            behaviour.hangUntilReleased();
            res.status = 503;
            return;
        case ResolverFault::NotFound404:
            res.status = 404;
            res.set_content("404 page not found", "text/plain");
            return;
        case ResolverFault::Empty200:
            res.status = 200;
            return;
        case ResolverFault::EndlessBody:
            // The provider runs after this function has returned, so it may capture only what
            // outlives the call: `behaviour` belongs to the simulator, while `script` and
            // `question` are locals.
            res.set_chunked_content_provider(json ? "application/dns-json" : "application/dns-message",
                                             [&behaviour](size_t, httplib::DataSink& sink) {
                                                 static const std::string chunk(4096, 'A');
                                                 // Returning false ends the body; without this check
                                                 // a client that keeps reading would hold its handler
                                                 // thread during stop().
                                                 if (behaviour.released()) return false;
                                                 return sink.write(chunk.data(), chunk.size());
                                             });
            return;
        // None and WrongPayloadKey go on to a normal reply; the wrong key is applied inside
        // txtText().
        default:
            break;
    }
    // Type 16 is TXT. Other types get a reply with no answers and rcode 0, unless the script asks
    // for a server failure.
    const bool noAnswer =
        script.fault == ResolverFault::ServerFailure || script.fault == ResolverFault::NoTxt || question.qtype != 16;
    const int rcode = script.fault == ResolverFault::ServerFailure ? 2 : 0;
    if (json) {
        nlohmann::json doc{{"Status", rcode},
                           {"Question", nlohmann::json::array({{{"name", question.name + "."}, {"type", 16}}})}};
        // The Answer key is left out, not set to an empty array, when there is no answer. The TXT
        // data carries its own quotes inside the JSON string.
        if (!noAnswer)
            doc["Answer"] = nlohmann::json::array({{{"name", question.name + "."},
                                                    {"type", 16},
                                                    {"TTL", 60},
                                                    {"data", "\"" + behaviour.txtText() + "\""}}});
        res.set_content(doc.dump(), "application/dns-json");
    } else if (noAnswer) {
        res.set_content(buildEmptyReply(question, rcode), "application/dns-message");
    } else {
        res.set_content(buildTxtReply(question, {splitCharacterStrings(behaviour.txtText())}),
                        "application/dns-message");
    }
}

}  // namespace

DohSimulator::DohSimulator(const std::string& certPath, const std::string& keyPath, uint16_t port)
    : server_(std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str())) {
    if (!server_->is_valid()) throw std::runtime_error("DoH simulator: bad certificate or key");
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        answer(behaviour_, parseQuestion(req.body), false, res);
    });
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        DnsQuestion q;
        q.name = req.get_param_value("name");
        while (!q.name.empty() && q.name.back() == '.') q.name.pop_back();
        // Only the text "TXT" selects type 16; any other value, or none, becomes type 1 and so
        // gets no answer.
        q.qtype = req.get_param_value("type") == "TXT" ? 16 : 1;
        q.valid = true;
        answer(behaviour_, q, true, res);
    });
    if (port == 0) {
        port_ = uint16_t(server_->bind_to_any_port("127.0.0.1"));
    } else if (server_->bind_to_port("127.0.0.1", port)) {
        port_ = port;
    }
    if (port_ == 0) throw std::runtime_error("DoH simulator: cannot bind");
    // The port is bound before the thread starts, so port() is already final when the constructor
    // returns.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

DohSimulator::~DohSimulator() { stop(); }

void DohSimulator::stop() {
    // Must come first: a handler blocked in a delay or hang would otherwise keep its thread, and
    // the join below, waiting. The gate stays open, so the destructor may call stop() again.
    behaviour_.release();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace websim
