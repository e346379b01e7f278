/*
 * Runs the simulator as a child process and turns its HTTP control endpoint into JSON values and
 * Call records. start() must come before any control call, because it reads both ports from the
 * child's output once the child has said it is ready. Each control call opens its own HTTP client
 * on the control port and throws unless the answer is a 200 with valid JSON. One object can run
 * several processes in turn: stop() moves the ended one's timeline into keptTimeline_, which
 * timeline() puts before the live entries.
 */
#include "SimDaemon.h"

#include "Base64Text.h"

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace {

// A request that got no HTTP response gives a Result that tests false and holds no response, so
// that is checked before the status. A body that is not JSON throws too, also in answer to a
// DELETE.
nlohmann::json parse(const httplib::Result& result, const std::string& what) {
    if (!result) throw std::runtime_error("simulator control unreachable: " + what);
    if (result->status != 200) throw std::runtime_error("simulator refused " + what + ": " + result->body);
    return nlohmann::json::parse(result->body);
}

}  // namespace

SimDaemon::SimDaemon() { ::setenv("WINSHIM_ROOT", root_.path().c_str(), 1); }

SimDaemon::~SimDaemon() { stop(); }

void SimDaemon::start(const std::vector<std::string>& args) {
    // Each process writes its timeline as it ends, for the record to span a stop.
    timelineFile_ = root_.file("timeline-" + std::to_string(++runs_) + ".json");
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--timeline-file", timelineFile_});
    child_ = std::make_unique<tkxtest::ChildProcess>();
    child_->start(TKXD_SIM_PATH, all, {{"WINSHIM_ROOT", root_.path()}});
    if (!child_->waitForOutput("tkxd-sim ready", std::chrono::seconds(10)))
        throw std::runtime_error("the simulator did not start: it " + child_->describe());
    std::smatch m;
    std::string out = child_->output();
    // "grpc=5001 control=5002" gives 5001 and 5002. The matches point into out, which has to stay
    // alive until both are converted.
    if (!std::regex_search(out, m, std::regex("grpc=(\\d+) control=(\\d+)")))
        throw std::runtime_error("no ports in: " + out);
    grpcPort_ = std::stoi(m[1]);
    controlPort_ = std::stoi(m[2]);
}

void SimDaemon::stop() {
    if (!child_) return;
    child_->terminate();
    // Its orderly end (firewall programs stopped, service table and pipe tidied) can take a
    // while on a loaded machine; a kill would leave the table saying it runs.
    if (child_->wait(std::chrono::seconds(30)) < 0) child_->kill();
    child_.reset();
    std::ifstream in(timelineFile_);
    // With exceptions turned off, a missing or cut-off file parses to a discarded value, which is
    // not an object: it adds no entries, and stop(), which the destructor runs, does not throw
    // over it.
    const auto ended = nlohmann::json::parse(in, nullptr, false);
    if (ended.is_object() && ended.contains("timeline"))
        for (const auto& entry : ended.at("timeline")) keptTimeline_.push_back(entry);
}

nlohmann::json SimDaemon::get(const std::string& path) {
    httplib::Client client("127.0.0.1", controlPort_);
    return parse(client.Get(path.c_str()), path);
}

nlohmann::json SimDaemon::post(const std::string& path, const nlohmann::json& body) {
    httplib::Client client("127.0.0.1", controlPort_);
    return parse(client.Post(path.c_str(), body.dump(), "application/json"), path);
}

void SimDaemon::clearFaults() {
    httplib::Client client("127.0.0.1", controlPort_);
    parse(client.Delete("/faults"), "/faults");
}

std::vector<nlohmann::json> SimDaemon::requests(const std::string& method) {
    auto j = get(method.empty() ? "/requests" : "/requests?method=" + method);
    return j.at("requests").get<std::vector<nlohmann::json>>();
}

std::string SimDaemon::rawOf(const nlohmann::json& record) {
    return simb64::decode(record.at("raw_base64").get<std::string>());
}

std::string SimDaemon::outputTail() const { return child_ ? tkxtest::tail(child_->output()) : std::string(); }

std::vector<SimDaemon::Call> SimDaemon::calls(const std::string& method) {
    std::vector<Call> out;
    for (const auto& r : requests(method)) {
        Call c;
        c.seq = r.at("seq").get<std::uint64_t>();
        c.method = r.at("method").get<std::string>();
        c.atMs = r.at("at_ms").get<std::int64_t>();
        c.request = r.value("request", nlohmann::json());
        // A call without an answer keeps status 0, the same as a success, so answeredMs has to be
        // looked at before status.
        if (r.contains("answered_ms")) {
            c.answeredMs = r.at("answered_ms").get<std::int64_t>();
            const auto& answer = r.at("answer");
            if (answer.contains("reply")) c.reply = answer.at("reply");
            if (answer.contains("raw_base64")) c.rawReply = simb64::decode(answer.at("raw_base64").get<std::string>());
            c.status = answer.value("status", 0);
            c.statusMessage = answer.value("message", std::string());
        }
        if (r.contains("ended_ms")) c.endedMs = r.at("ended_ms").get<std::int64_t>();
        c.sentToAnEndedProcess = r.value("sent_to_an_ended_process", false);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<nlohmann::json> SimDaemon::timeline(std::int64_t sinceMs) {
    std::vector<nlohmann::json> out;
    // Nothing is sorted here: oldest first holds because the kept processes ended before the
    // running one started.
    for (const auto& entry : keptTimeline_)
        if (entry.at("at_ms").get<std::int64_t>() >= sinceMs) out.push_back(entry);
    if (child_) {
        const nlohmann::json running = get("/timeline?since=" + std::to_string(sinceMs));
        for (const auto& entry : running.at("timeline")) out.push_back(entry);
    }
    return out;
}

void SimDaemon::clearTimeline() {
    keptTimeline_.clear();
    if (!child_) return;
    httplib::Client client("127.0.0.1", controlPort_);
    parse(client.Delete("/timeline"), "/timeline");
}

void SimDaemon::restartKeepingTunnels(std::chrono::milliseconds away) { post("/restart", {{"away_ms", away.count()}}); }

// An empty object goes out as "{}", where a default-constructed value would go out as "null".
int SimDaemon::dropLinks() { return post("/links/drop", nlohmann::json::object()).at("links").get<int>(); }
