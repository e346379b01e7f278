// The service's server list grown to a given number of locations, copies of its first one with
// codes of their own: the size the benchmarks of the pages and the cache measure with.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace benchsupport {

// Grows hosts["locations"] to `count` rows; a list without locations stays as it is.
inline void growLocations(nlohmann::json& hosts, std::size_t count) {
    if (!hosts.is_object() || !hosts.contains("locations") || hosts["locations"].empty()) return;
    auto& locations = hosts["locations"];
    const auto first = locations[0];
    while (locations.size() < count) {
        auto location = first;
        location["code"] = "c" + std::to_string(locations.size());
        locations.push_back(location);
    }
}

// Names every location "Location <n>" from 1 on, in both languages: the names the plain list the
// locations page is measured against shows.
inline void nameLocations(nlohmann::json& hosts) {
    if (!hosts.is_object() || !hosts.contains("locations")) return;
    auto& locations = hosts["locations"];
    for (std::size_t i = 0; i < locations.size(); ++i) {
        locations[i]["name"] = "Location " + std::to_string(i + 1);
        locations[i]["name_ru"] = locations[i]["name"];
    }
}

}  // namespace benchsupport
