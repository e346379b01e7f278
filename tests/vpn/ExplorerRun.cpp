/*
 * Turns a run's records into text for reports: one function describes a single step of the
 * connection's owner, the other lists the daemon simulator's calls and timeline. Both only read
 * their arguments and keep no changing state.
 */
#include "ExplorerRun.h"

namespace explorer {

std::string ownerStepText(const connection::Event& event, const std::vector<connection::Effect>& effects,
                          const connection::ConnectionState& after) {
    // Indexed by the variant's index, so the names must stand in the order of the alternatives of
    // connection::Effect. The assertion below compares only the counts; two swapped names would
    // still compile.
    static const char* const effectNames[] = {"Publish",          "TellLoss",
                                              "TellBlockMissing", "TellReleaseFailing",
                                              "Prepare",          "ConnectBackend",
                                              "Attach",           "Teardown",
                                              "CallSwitch",       "SetSwitchEnabled",
                                              "CallLeak",         "CheckTunnels",
                                              "StartAnswered",    "Arm",
                                              "Cancel",           "ConnectedWork",
                                              "AfterDisconnect",  "CancelRefresh",
                                              "LogConnectError",  "RethrowLogout",
                                              "StopsSettled"};
    static_assert(std::variant_size_v<connection::Effect> == sizeof(effectNames) / sizeof(effectNames[0]),
                  "a name for every effect");
    // Indexed by the numeric value of CallSwitch's call, 0 to 7; a new value needs its name at the
    // same position.
    static const char* const calls[] = {"connecting", "connection lost", "connected",    "release",
                                        "ask",        "disconnecting",   "disconnected", "shutdown"};
    std::string text = std::string("owner: ") + connection::eventName(event) + " -> " +
                       connection::phaseName(after.phase()) + " (attempt " + std::to_string(after.attempt) + ")";
    for (const connection::Effect& e : effects) {
        text += std::string(", ") + effectNames[e.index()];
        // get_if gives null for another alternative, so at most one of these three checks adds a
        // detail to an effect.
        if (auto c = std::get_if<connection::CallSwitch>(&e))
            text += std::string(" ") + calls[static_cast<int>(c->call)];
        if (auto p = std::get_if<connection::Publish>(&e)) text += " " + std::to_string(p->pack.status);
        if (auto l = std::get_if<connection::CallLeak>(&e)) text += l->raise ? " on" : " off";
    }
    return text;
}

// Times are printed relative to fromMs: with fromMs 1000, a call at 1250 shows as +250. Calls come
// first, then the timeline; the two are not merged by time.
std::vector<std::string> daemonTrace(const std::vector<SimDaemon::Call>& calls,
                                     const std::vector<nlohmann::json>& timeline, std::int64_t fromMs) {
    std::vector<std::string> lines;
    // answeredMs is tested before it is read, and the cuts at 120 and 60 characters keep long JSON
    // from swamping a line.
    for (const auto& c : calls)
        lines.push_back(
            "  +" + std::to_string(c.atMs - fromMs) + " " + c.method + " " + c.request.dump().substr(0, 120) +
            (c.answeredMs
                 ? " answered +" + std::to_string(*c.answeredMs - fromMs) + " " + c.reply.dump().substr(0, 60)
                 : std::string(c.sentToAnEndedProcess ? " (sent to a process a restart ended)" : " (no answer)")));
    // An entry without at_ms falls back to fromMs and so shows as +0.
    for (const auto& e : timeline)
        lines.push_back("  +" + std::to_string(e.value("at_ms", fromMs) - fromMs) + " " + e.dump());
    return lines;
}

}  // namespace explorer
