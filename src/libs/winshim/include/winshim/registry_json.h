// The JSON form of one registry value, {"type": ..., "data": ...}, as the
// registry store file keeps it; for files that mirror registry content.
#pragma once

#include <nlohmann/json.hpp>

#include "winshim/registry.h"

namespace winshim::registry {

nlohmann::json valueToJson(const Value& v);
// Throws a std::exception when `j` is not of that form: a json error, or
// std::range_error for a type or number that is fractional or out of its range.
Value valueFromJson(const nlohmann::json& j);

}  // namespace winshim::registry
