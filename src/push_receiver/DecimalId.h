// The android id and the security token travel as decimal texts of unsigned
// 64-bit numbers (digits only; "0" for zero). These convert them both ways.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The value of a text made only of decimal digits that fits in 64 bits;
// nothing for an empty text, any other character, or an overflow.
std::optional<std::uint64_t> parseDecimalId(std::string_view text);

std::string formatDecimalId(std::uint64_t value);
