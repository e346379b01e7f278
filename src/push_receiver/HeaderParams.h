// Parser of the parameter lists of the web-push "Crypto-Key" and "Encryption"
// values: ','-separated entries of ';'-separated name=value parameters.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// One name=value parameter; positions refer into the parsed text. A name is one
// or more of a-z and 0-9; a value one or more of A-Z, a-z, 0-9, '-' and '_'
// (quotes around a value are not part of it).
struct HeaderParam {
    std::size_t nameStart = 0;
    std::size_t nameLength = 0;
    std::size_t valueStart = 0;
    std::size_t valueLength = 0;

    std::string_view name(std::string_view text) const { return text.substr(nameStart, nameLength); }
    std::string_view value(std::string_view text) const { return text.substr(valueStart, valueLength); }
};

// One ','-separated part; its parameters are kept last first (the parameter
// written last in the entry comes first).
struct HeaderEntry {
    std::vector<HeaderParam> params;
};

// The entries in text order, or nothing when the text does not parse (an empty
// text never parses).
std::optional<std::vector<HeaderEntry>> parseHeaderParams(std::string_view text);
