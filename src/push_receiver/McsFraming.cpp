/*
 * Builds frames as byte strings: frame puts the tag in front of serializeDelimited's output, whose
 * size prefix comes from appendVarint.
 */
#include "McsFraming.h"

namespace mcs {

void appendVarint(std::string& out, std::uint64_t value) {
    // Low seven bits go first, with the high bit set while more follow: 300 becomes 0xAC 0x02.
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

std::string serializeDelimited(const google::protobuf::MessageLite& message) {
    std::string out;
    appendVarint(out, message.ByteSizeLong());
    message.AppendPartialToString(&out);
    return out;
}

std::string frame(std::uint8_t tag, const google::protobuf::MessageLite& message) {
    std::string out(1, static_cast<char>(tag));
    out += serializeDelimited(message);
    return out;
}

}  // namespace mcs
