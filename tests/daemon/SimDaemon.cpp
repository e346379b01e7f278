#include "SimDaemon.h"

#include "Base64Text.h"

#include <httplib.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace {

nlohmann::json parse(const httplib::Result& result, const std::string& what) {
    if (!result) throw std::runtime_error("simulator control unreachable: " + what);
    if (result->status != 200) throw std::runtime_error("simulator refused " + what + ": " + result->body);
    return nlohmann::json::parse(result->body);
}

}  // namespace

SimDaemon::SimDaemon() { ::setenv("WINSHIM_ROOT", root_.path().c_str(), 1); }

SimDaemon::~SimDaemon() { stop(); }

void SimDaemon::start(const std::vector<std::string>& args) {
    child_ = std::make_unique<tkxtest::ChildProcess>();
    child_->start(TKXD_SIM_PATH, args, {{"WINSHIM_ROOT", root_.path()}});
    if (!child_->waitForOutput("tkxd-sim ready", std::chrono::seconds(10)))
        throw std::runtime_error("the simulator did not start: it " + child_->describe());
    std::smatch m;
    std::string out = child_->output();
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
