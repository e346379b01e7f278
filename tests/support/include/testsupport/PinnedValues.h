// Pin tables: each declared constant of the Windows layer next to the value the platform
// documents for it, written as a literal, so that a constant declared wrong fails by name.
// Values compare as bit patterns of the declared type's width (an NTSTATUS 0xC0000005 is
// negative as a LONG); a documented value that does not fit that width fails too.
// Header only: the harness library does not link the Windows layer.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <type_traits>

namespace tkxtest {

struct Pin {
    const char* name;
    unsigned long long declared;  // the bit pattern, `bits` wide
    long long documented;
    int bits;
};

template <typename T>
Pin pin(const char* name, T value, long long documented) {
    if constexpr (std::is_enum_v<T>) {
        return pin(name, static_cast<std::underlying_type_t<T>>(value), documented);
    } else {
        using Bits = std::make_unsigned_t<T>;
        return Pin{name, static_cast<unsigned long long>(static_cast<Bits>(value)), documented,
                   static_cast<int>(sizeof(T) * 8)};
    }
}

inline void expectPinned(std::initializer_list<Pin> pins) {
    for (const Pin& p : pins) {
        const unsigned long long mask = p.bits >= 64 ? ~0ull : (1ull << p.bits) - 1;
        const auto documented = static_cast<unsigned long long>(p.documented);
        const bool fits =
            p.documented >= 0 ? (documented & ~mask) == 0 : p.bits >= 64 || p.documented >= -(1ll << (p.bits - 1));
        EXPECT_TRUE(fits) << p.name << ": the documented value does not fit the declared type";
        EXPECT_EQ(p.declared, documented & mask) << p.name << " is not the documented value";
    }
}

}  // namespace tkxtest

// One row of a pin table: the constant by name and the documented value as a literal.
#define TKX_PIN(constant, documented) ::tkxtest::pin(#constant, constant, documented)
