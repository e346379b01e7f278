// Seed replies made by the simulated service, for the repository's fuzz targets.
#pragma once

#include "ServiceFixtures.h"

#include <string>

namespace repofuzz {

inline const websim::ServiceFixtures& fixtures() {
    static const websim::ServiceFixtures f("api.tkx.test:8443");
    return f;
}

inline std::string dump(const nlohmann::json& j) { return j.dump(); }

}  // namespace repofuzz
