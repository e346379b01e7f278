#include "ExplorerRun.h"

namespace explorer {

std::vector<std::string> daemonTrace(const std::vector<SimDaemon::Call>& calls,
                                     const std::vector<nlohmann::json>& timeline, std::int64_t fromMs) {
    std::vector<std::string> lines;
    for (const auto& c : calls)
        lines.push_back(
            "  +" + std::to_string(c.atMs - fromMs) + " " + c.method + " " + c.request.dump().substr(0, 120) +
            (c.answeredMs ? " answered +" + std::to_string(*c.answeredMs - fromMs) + " " + c.reply.dump().substr(0, 60)
                          : std::string(" (no answer)")));
    for (const auto& e : timeline)
        lines.push_back("  +" + std::to_string(e.value("at_ms", fromMs) - fromMs) + " " + e.dump());
    return lines;
}

}  // namespace explorer
