// The rules every reply parser shares: the strict parse of the body, the error check that
// turns an error reply into LogoutException or ReplyError, and reading a member into a
// field of the record (a missing member keeps the default, a wrong type is the JSON
// library's type error).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace replyjson {

using json = nlohmann::json;

// The whole body as one JSON document; a parse error becomes ReplyNotUnderstood
// "JSON parse error: " + the library's text.
json parseBody(const std::string& body);

// Throws LogoutException or ReplyError(parserName, message) when the root object says
// "error": true.
void checkError(const json& root, const char* parserName);

// The frame every parser runs: an empty body gives the default record; otherwise the
// body is parsed, checked for an error reply, and `fill(root, record)` reads the members.
template <class T, class Fill>
T parseReply(const std::string& body, const char* parserName, Fill fill) {
    T record{};
    if (body.empty()) return record;
    const json root = parseBody(body);
    checkError(root, parserName);
    fill(root, record);
    return record;
}

// The member `key` of `object`, or null when `object` is no object or lacks it.
const json* member(const json& object, const char* key);

// A number (or a boolean, as 0 or 1) narrowed to int; a fraction is cut off and a value
// beyond int saturates.
int toInt(const json& value);

void read(const json& object, const char* key, std::string& field);
void read(const json& object, const char* key, bool& field);
void read(const json& object, const char* key, int& field);
// Numbers only (a boolean is a type error); negative numbers wrap, fractions are cut off.
void read(const json& object, const char* key, std::uint64_t& field);
// Numbers only, truncated toward zero; null leaves the field alone.
void readPaidTill(const json& object, const char* key, std::int64_t& field);
// Read only when the member is an array; every element as toInt.
void readInts(const json& object, const char* key, std::vector<int>& field);

// ASCII letters A-Z to lower case; other bytes unchanged.
std::string asciiLower(std::string text);

}  // namespace replyjson
