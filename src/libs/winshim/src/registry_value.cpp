// Registry values: the typed value the store keeps, and its JSON form in the store file.
#include <stdexcept>
#include <string>

#include "registry_json.h"
#include "winshim/support/hex.h"
#include "winshim/support/registry_values.h"
#include "winshim/support/widetext.h"

namespace winshim::registry {

// Each of these factories sets the type and the one field that belongs to it, and leaves the
// others at their defaults. Equality compares all fields, so a leftover in an unrelated field
// would make two like values differ.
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
// Shares `number` with dword(); only the type tells the two apart, so dword(5) and qword(5) are
// not equal.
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

// The type is written as its number and decides the form of "data": text, a list, a number or hex.
// A type not named in the switch is kept by its bytes alone, as REG_BINARY is.
json valueToJson(const Value& v) {
    json j;
    j["type"] = v.type;
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            j["data"] = toUtf8(v.text);
            break;
        case REG_MULTI_SZ: {
            // Made an array explicitly, so that a value without strings is written as [] and not
            // as null.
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
            j["data"] = toHex(v.bytes);
    }
    return j;
}

// The type is read first because it decides how "data" is read. A missing member makes at() throw,
// and data of the wrong JSON kind makes get() throw, so no half-read value is returned.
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
            // `number` also holds QWORDs, so the limit of a DWORD has to be applied here, not by
            // the field.
            v.number = checkedInteger<DWORD>(d, "data");
            break;
        case REG_QWORD:
            v.number = checkedInteger<std::uint64_t>(d, "data");
            break;
        default:
            if (auto bytes = fromHex(d.get<std::string>())) v.bytes = std::move(*bytes);
            else throw std::invalid_argument("registry value: data is not hex text");
    }
    return v;
}

}  // namespace winshim::registry
