/*
 * Turns a fault's name into its enum value and spoils the member types of a reply body, with no
 * state but a constant table of names.
 */
#include "ApiFault.h"

#include <nlohmann/json.hpp>

#include <map>

namespace websim {

std::optional<ApiFault> parseApiFault(const std::string& name) {
    static const std::map<std::string, ApiFault> kNames = {
        {"none", ApiFault::None},           {"500", ApiFault::Http500},         {"404", ApiFault::Http404},
        {"error", ApiFault::ErrorReply},    {"logout", ApiFault::LoggedOut},    {"empty", ApiFault::Empty200},
        {"invalid", ApiFault::InvalidJson}, {"wrongtype", ApiFault::WrongType}, {"stall", ApiFault::Stall},
        {"drop", ApiFault::Drop},           {"refuse", ApiFault::Refused},      {"hangup", ApiFault::Hangup},
        {"slow", ApiFault::Slow},           {"lost", ApiFault::Lost},
    };
    const auto it = kNames.find(name);
    if (it == kNames.end()) return std::nullopt;
    return it->second;
}

std::string withWrongTypes(const std::string& body) {
    auto root = nlohmann::json::parse(body, nullptr, false);
    // With exceptions off, a failed parse gives a discarded value, which is no object either, so
    // broken text and arrays both return here.
    if (!root.is_object()) return body;
    for (auto& [key, value] : root.items()) {
        if (key == "error" || key == "logged") continue;  // the reply stays a normal one
        // For example, {"a":"x","b":[1]} becomes {"a":17,"b":"17"}; nested values are replaced
        // whole.
        if (value.is_string()) value = 17;
        else value = "17";
    }
    return root.dump();
}

}  // namespace websim
