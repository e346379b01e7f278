// Registry values: the typed value the store keeps, and its JSON form in the store file.
#include <stdexcept>
#include <string>

#include "registry_json.h"
#include "winshim/support/registry_values.h"
#include "winshim/support/widetext.h"

namespace winshim::registry {

Value Value::sz(std::wstring t) {
    Value v;
    v.type = REG_SZ;
    v.text = std::move(t);
    return v;
}
Value Value::expandSz(std::wstring t) {
    Value v;
    v.type = REG_EXPAND_SZ;
    v.text = std::move(t);
    return v;
}
Value Value::dword(DWORD n) {
    Value v;
    v.type = REG_DWORD;
    v.number = n;
    return v;
}
Value Value::qword(std::uint64_t n) {
    Value v;
    v.type = REG_QWORD;
    v.number = n;
    return v;
}
Value Value::multiSz(std::vector<std::wstring> list) {
    Value v;
    v.type = REG_MULTI_SZ;
    v.strings = std::move(list);
    return v;
}
Value Value::binary(std::vector<std::uint8_t> data) {
    Value v;
    v.type = REG_BINARY;
    v.bytes = std::move(data);
    return v;
}
bool Value::operator==(const Value& o) const {
    return type == o.type && text == o.text && strings == o.strings && number == o.number && bytes == o.bytes;
}

}  // namespace winshim::registry

namespace winshim::registry {

using nlohmann::json;

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::vector<std::uint8_t> unhex(const std::string& s) {
    std::vector<std::uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

json valueToJson(const Value& v) {
    json j;
    j["type"] = v.type;
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            j["data"] = toUtf8(v.text);
            break;
        case REG_MULTI_SZ: {
            json list = json::array();
            for (const auto& s : v.strings) list.push_back(toUtf8(s));
            j["data"] = list;
            break;
        }
        case REG_DWORD:
        case REG_QWORD:
            j["data"] = v.number;
            break;
        default:
            j["data"] = hex(v.bytes);
    }
    return j;
}

Value valueFromJson(const json& j) {
    Value v;
    v.type = checkedInteger<DWORD>(j.at("type"), "type");
    const json& d = j.at("data");
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            v.text = fromUtf8(d.get<std::string>());
            break;
        case REG_MULTI_SZ:
            for (const auto& s : d) v.strings.push_back(fromUtf8(s.get<std::string>()));
            break;
        case REG_DWORD:
            v.number = checkedInteger<DWORD>(d, "data");
            break;
        case REG_QWORD:
            v.number = checkedInteger<std::uint64_t>(d, "data");
            break;
        default:
            v.bytes = unhex(d.get<std::string>());
    }
    return v;
}

}  // namespace winshim::registry
