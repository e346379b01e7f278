// Internal: the JSON form of one registry value, {"type": ..., "data": ...}, as the registry
// store file keeps it, and the mirror files of the Qt settings on registry paths too.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "json_fields.h"
#include "winshim/support/registry_values.h"

namespace winshim::registry {

// Another process may have written the file: a number that is fractional or out of the
// field's range is a damaged value, never converted. Throws std::range_error naming `what`.
template <typename T>
T checkedInteger(const nlohmann::json& j, const char* what) {
    if (auto n = winshim::detail::integerOf<T>(j)) return *n;
    throw std::range_error(std::string("registry value: ") + what + " is not an integer of its range");
}

nlohmann::json valueToJson(const Value& v);
// Throws a std::exception when `j` is not of that form: a json error, or
// std::range_error for a type or number that is fractional or out of its range.
Value valueFromJson(const nlohmann::json& j);

}  // namespace winshim::registry
