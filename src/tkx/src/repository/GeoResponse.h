// The reply of "geo/ru" and "geo/cn": one country's address ranges, one CIDR text per entry.
#pragma once

#include <string>
#include <vector>

struct GeoResponse {
    std::vector<std::string> networks;
};
