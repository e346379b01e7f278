/*
 * Turns unsigned 64-bit numbers into decimal text and back.
 */
#include "DecimalId.h"

#include <limits>

std::optional<std::uint64_t> parseDecimalId(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap: 1844674407370955161
        // accepts a last digit 5 but refuses 6.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string formatDecimalId(std::uint64_t value) { return std::to_string(value); }
