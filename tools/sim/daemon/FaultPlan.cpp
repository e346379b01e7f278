/*
 * Holds the faults that calls are to meet, read from JSON, and hands out the matching one for a
 * call. Reading checks the fields and turns a protocol step into the method it is made with.
 * take() then tries the faults in the order they were added and returns a copy of the first that
 * fits, counting its uses; carrying the action out is left to the caller. The plan's methods share
 * the list under one mutex.
 */
#include "FaultPlan.h"

#include "Base64Text.h"
#include "CommandWords.h"

#include <stdexcept>

namespace {

struct ProtocolStep {
    const char* protocol;
    const char* step;
    const char* method;
    const char* manager;  // the tunnel manager's file, for Execute
    const char* command;  // its switch
};

const ProtocolStep kProtocolSteps[] = {
    {"vexlink", "connect", "Execute", "tkxvexlink.exe", "/installtunnelservice"},
    {"vexlink", "teardown", "Execute", "tkxvexlink.exe", "/uninstalltunnelservice"},
    {"vexlink_random", "connect", "Execute", "tkxamneziawg.exe", "/installtunnelservice"},
    {"vexlink_random", "teardown", "Execute", "tkxamneziawg.exe", "/uninstalltunnelservice"},
    {"tls_plus", "connect", "StartVpn", "", ""},
    {"tls_plus", "teardown", "StopVpn", "", ""},
};

const ProtocolStep* findStep(const std::string& protocol, const std::string& step) {
    for (const auto& s : kProtocolSteps)
        if (protocol == s.protocol && step == s.step) return &s;
    return nullptr;
}

// Whether the call is the step's: its method, and for Execute its manager and switch.
bool isStep(const ProtocolStep& s, const std::string& method, const std::string& commandLine) {
    if (method != s.method) return false;
    // No manager in the row: the method alone tells the step, as for StartVpn.
    if (*s.manager == 0) return true;
    const auto words = simcmd::words(commandLine);
    // File name and switch are compared in lower case, and only the name part of the first word
    // counts: TKXVEXLINK.EXE /InstallTunnelService fits the first row. A command of one word fits
    // none.
    return words.size() > 1 && simcmd::lower(simcmd::fileName(words[0])) == s.manager &&
           simcmd::lower(words[1]) == s.command;
}

const char* actionName(Fault::Action a) {
    switch (a) {
        case Fault::Action::Fail:
            return "fail";
        case Fault::Action::Delay:
            return "delay";
        case Fault::Action::Slow:
            return "slow";
        case Fault::Action::Hang:
            return "hang";
        case Fault::Action::Drop:
            return "drop";
        case Fault::Action::Reply:
            return "reply";
        case Fault::Action::Raw:
            return "raw";
    }
    return "?";
}

}  // namespace

Fault Fault::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) throw std::invalid_argument("a fault is a JSON object");
    Fault f;
    f.method = j.value("method", std::string("*"));
    f.protocol = j.value("protocol", std::string());
    f.step = j.value("step", std::string());
    // Either field asks for the pair: tls_plus with connect turns the default method into
    // StartVpn, while tls_plus alone throws.
    if (!f.protocol.empty() || !f.step.empty()) {
        const ProtocolStep* s = findStep(f.protocol, f.step);
        if (!s)
            throw std::invalid_argument(
                "protocol is \"vexlink\", \"vexlink_random\" or \"tls_plus\", step \"connect\" or \"teardown\"");
        if (f.method != "*" && f.method != s->method)
            throw std::invalid_argument("the " + f.protocol + " " + f.step + " step is a call of " + s->method);
        f.method = s->method;
    }
    // Left unset when absent, so the fault fits kill requests and ordinary ones alike.
    if (j.contains("kill")) f.kill = j.at("kill").get<bool>();
    f.command = j.value("command", std::string());
    std::string action = j.value("action", std::string("fail"));
    if (action == "fail") f.action = Action::Fail;
    else if (action == "delay") f.action = Action::Delay;
    else if (action == "slow") f.action = Action::Slow;
    else if (action == "hang") f.action = Action::Hang;
    else if (action == "drop") f.action = Action::Drop;
    else if (action == "reply") f.action = Action::Reply;
    else if (action == "raw") f.action = Action::Raw;
    else throw std::invalid_argument("unknown fault action: " + action);
    f.code = j.value("code", 2);
    // 0 is gRPC's OK, which is no error, so it is refused whatever the action.
    if (f.code < 1 || f.code > 16) throw std::invalid_argument("code must be a gRPC error status (1..16)");
    f.message = j.value("message", f.message);
    f.delayMs = j.value("delay_ms", 0);
    if (j.contains("reply")) f.reply = j.at("reply");
    f.carryOut = j.value("carry_out", true);
    if (j.contains("raw_base64")) f.raw = simb64::decode(j.at("raw_base64").get<std::string>());
    f.times = j.value("times", -1);
    // -1 means without limit; 0 would be a fault that never applies.
    if (f.times == 0 || f.times < -1) throw std::invalid_argument("times must be positive or -1");
    return f;
}

nlohmann::json Fault::toJson() const {
    nlohmann::json j{{"method", method},   {"action", actionName(action)}, {"code", code},
                     {"message", message}, {"delay_ms", delayMs},          {"times", times}};
    // Tests whether kill was given, not its value, so an explicit false is written too.
    if (kill) j["kill"] = *kill;
    if (!command.empty()) j["command"] = command;
    if (!protocol.empty()) j["protocol"] = protocol;
    if (!step.empty()) j["step"] = step;
    if (!reply.is_null()) j["reply"] = reply;
    if (action == Action::Reply) j["carry_out"] = carryOut;
    return j;
}

void FaultPlan::add(Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FaultPlan::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultPlan::take(const std::string& method, bool killRequest, const std::string& commandLine) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->method != "*" && it->method != method) continue;
        // Other methods pass this filter: a fault for any method with kill set still fits
        // StartVpn.
        if (it->kill && method == "Execute" && *it->kill != killRequest) continue;
        // This filter, in contrast, rules out other methods; the text may stand anywhere in the
        // command line, in the same case.
        if (!it->command.empty() && (method != "Execute" || commandLine.find(it->command) == std::string::npos))
            continue;
        // The dereference relies on the pair having passed fromJson(), which refuses pairs not in
        // the table.
        if (!it->protocol.empty() && !isStep(*findStep(it->protocol, it->step), method, commandLine)) continue;
        Fault f = *it;
        // With times 2 the first call leaves 1 and the second erases the fault; -1 is never
        // counted down. The copy above comes first because erasing destroys the original.
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

nlohmann::json FaultPlan::toJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : faults_) list.push_back(f.toJson());
    return list;
}
