/*
 * Helpers that the reply parsers build on. Parsing and the error check come first, because
 * member() answers null for a root that is no object and the readers then leave every field at its
 * default. Conversions from floating point go through truncatedWithin, which makes the later cast
 * well defined.
 */
#include "repository/ReplyJson.h"

#include "repository/LogoutException.h"
#include "repository/ReplyError.h"

#include <climits>
#include <cmath>
#include <stdexcept>

namespace replyjson {

namespace {

[[noreturn]] void notANumber(const json& value) {
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

// Cuts the fraction off and keeps the result inside [lo, hi]: a cast of a double beyond
// the target's range would be undefined.
double truncatedWithin(double d, double lo, double hi) {
    d = std::trunc(d);
    // The negated comparison also catches NaN, which compares false with everything and so ends up
    // as lo.
    if (!(d >= lo)) return lo;
    if (!(d <= hi)) return hi;
    return d;
}

}  // namespace

json parseBody(const std::string& body) {
    try {
        return json::parse(body);
    } catch (const json::parse_error& e) {
        throw ReplyNotUnderstood(std::string("JSON parse error: ") + e.what());
    }
}

void checkError(const json& root, const char* parserName) {
    const json* error = member(root, "error");
    // An "error" member that is not a boolean, null included, raises the library's type error
    // here.
    if (!error || !error->get<bool>()) return;
    // Without a "logged" member the reply is an ordinary ReplyError; only an explicit false ends
    // the session.
    if (const json* logged = member(root, "logged"); logged && !logged->get<bool>()) throw LogoutException();
    // Without a text of its own (none, or no string) it is the service failing, with nothing of
    // its own to show: an empty message, as the sign-in's parser gives it.
    const json* message = member(root, "message");
    throw ReplyError(parserName, message && message->is_string() ? message->get<std::string>() : std::string());
}

// The result points into `object`, so it is valid only while that value lives unchanged.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

int toInt(const json& value) {
    // For example 443.9 gives 443, and 3e9 gives INT_MAX.
    if (value.is_number_float()) return int(truncatedWithin(value.get<double>(), double(INT_MIN), double(INT_MAX)));
    return value.get<int>();
}

void read(const json& object, const char* key, std::string& field) {
    if (const json* v = member(object, key)) field = v->get<std::string>();
}

void read(const json& object, const char* key, bool& field) {
    if (const json* v = member(object, key)) field = v->get<bool>();
}

void read(const json& object, const char* key, int& field) {
    if (const json* v = member(object, key)) field = toInt(*v);
}

void read(const json& object, const char* key, std::uint64_t& field) {
    const json* v = member(object, key);
    if (!v) return;
    if (!v->is_number()) notANumber(*v);
    if (v->is_number_float()) {
        // The upper bound is 2^64 - 2048, the largest double below 2^64; a bound written as 2^64 -
        // 1 would round up to 2^64 and overflow the cast.
        field = std::uint64_t(truncatedWithin(v->get<double>(), 0.0, 18446744073709549568.0));
        return;
    }
    field = v->get<std::uint64_t>();
}

void readPaidTill(const json& object, const char* key, std::int64_t& field) {
    const json* v = member(object, key);
    if (!v || v->is_null()) return;
    if (!v->is_number()) notANumber(*v);
    // Whole numbers pass through a double too, so they are exact only up to 2^53. The upper bound
    // is the largest double below 2^63.
    field = std::int64_t(truncatedWithin(v->get<double>(), -9223372036854775808.0, 9223372036854774784.0));
}

void readInts(const json& object, const char* key, std::vector<int>& field) {
    const json* v = member(object, key);
    if (!v || !v->is_array()) return;
    // Appends to what the field already holds: [80, 443.7, true] adds 80, 443 and 1. An element
    // such as a string throws, with the earlier ones already added.
    for (const auto& element : *v) field.push_back(toInt(element));
}

std::string asciiLower(std::string text) {
    // Compares byte ranges without a locale, so the bytes of multi-byte UTF-8 characters stay
    // intact.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace replyjson
