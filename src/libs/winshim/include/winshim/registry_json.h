// The JSON form of one registry value, {"type": ..., "data": ...}, as the
// registry store file keeps it; for files that mirror registry content.
#pragma once

#include <nlohmann/json.hpp>

#include "winshim/registry.h"

namespace winshim::registry {

nlohmann::json valueToJson(const Value& v);
// Throws nlohmann::json::exception when `j` is not of that form.
Value valueFromJson(const nlohmann::json& j);

}  // namespace winshim::registry
