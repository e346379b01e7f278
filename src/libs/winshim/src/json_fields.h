// Internal: reading numbers, texts and flags out of the JSON state files that several
// processes share. Any process of the user can write those files, so a field of the wrong
// type or out of its type's range is reported as absent instead of throwing or converting
// with undefined behaviour (nlohmann's get<> and value<> do either).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace winshim::detail {

// The JSON integer as a T when it is one and fits; fractions and exponents never do.
template <typename T>
std::optional<T> integerOf(const nlohmann::json& j) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    using Limits = std::numeric_limits<T>;
    if (j.is_number_unsigned()) {
        const auto n = j.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(Limits::max())) return static_cast<T>(n);
    } else if (j.is_number_integer()) {
        const auto n = j.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(Limits::max()))
            return static_cast<T>(n);
        if (n < 0 && std::is_signed_v<T> && n >= static_cast<std::int64_t>(Limits::min())) return static_cast<T>(n);
    }
    return std::nullopt;
}

// The fields of one JSON object, each with a fallback for when it is absent. A field that
// is present with the wrong type or range gives the fallback too, and clears ok().
class JsonFields {
 public:
    explicit JsonFields(const nlohmann::json& object) : object_(object), ok_(object.is_object()) {}

    bool ok() const { return ok_; }
    const nlohmann::json* find(const char* name) const {
        if (!object_.is_object()) return nullptr;
        auto it = object_.find(name);
        return it == object_.end() ? nullptr : &*it;
    }

    template <typename T>
    T integer(const char* name, T fallback) {
        const nlohmann::json* v = find(name);
        if (!v) return fallback;
        if (auto n = integerOf<T>(*v)) return *n;
        ok_ = false;
        return fallback;
    }
    std::string text(const char* name, const std::string& fallback = std::string()) {
        const nlohmann::json* v = find(name);
        if (!v) return fallback;
        if (v->is_string()) return v->get<std::string>();
        ok_ = false;
        return fallback;
    }
    bool flag(const char* name, bool fallback) {
        const nlohmann::json* v = find(name);
        if (!v) return fallback;
        if (v->is_boolean()) return v->get<bool>();
        ok_ = false;
        return fallback;
    }
    // An array field; absent gives nullptr, another type clears ok().
    const nlohmann::json* array(const char* name) {
        const nlohmann::json* v = find(name);
        if (!v || v->is_array()) return v;
        ok_ = false;
        return nullptr;
    }
    void fail() { ok_ = false; }

 private:
    const nlohmann::json& object_;
    bool ok_;
};

}  // namespace winshim::detail
