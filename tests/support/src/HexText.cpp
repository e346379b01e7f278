/*
 * Encodes bytes as lowercase hex, high nibble first; unsigned char keeps the table index within 0
 * to 15.
 */
#include "testsupport/HexText.h"

namespace tkxtest {

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace tkxtest
