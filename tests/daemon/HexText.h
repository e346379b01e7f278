// Lower-case hex of a byte string, as `protoc --decode` and the simulator's record expect it.
#pragma once

#include <string>

inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
