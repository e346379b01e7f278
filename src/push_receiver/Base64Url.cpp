/*
 * Converts between raw bytes and base64url text by moving bits in groups of six. The string
 * decoder calls the buffer decoder twice: first without an output to learn the size, then to fill
 * a string of exactly that size. The buffer decoder signals failure with 0, so an empty text and a
 * bad one look alike to its callers.
 */
#include "Base64Url.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::size_t base64UrlDecode(const char* text, std::size_t length, Base64UrlPadding policy, std::uint8_t* out,
                            std::size_t outSize) {
    if (text == nullptr || length == 0) return 0;
    if (policy == Base64UrlPadding::Required && length % 4 != 0) return 0;
    if (policy != Base64UrlPadding::Rejected && length % 4 == 0) {
        for (int i = 0; i < 2 && length > 0 && text[length - 1] == '='; ++i) --length;
    }
    // A single leftover character carries 6 bits, less than one byte, so no encoder produces this
    // length.
    if (length % 4 == 1) return 0;
    // Two leftover characters add one byte and three add two: 6 characters give 6 / 4 * 3 + 1 = 4
    // bytes.
    const std::size_t decoded = length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1);
    if (outSize == 0) return decoded;
    if (outSize < decoded || out == nullptr) return 0;

    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int v = valueOf(text[i]);
        // Bytes decoded before the bad character stay in the output buffer.
        if (v < 0) return 0;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<std::uint8_t>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    return written;
}

std::optional<std::string> base64UrlDecode(std::string_view text, Base64UrlPadding policy) {
    // This pass checks only the length, so the second one can still fail on a character.
    const std::size_t n = base64UrlDecode(text.data(), text.size(), policy, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::string out(n, '\0');
    if (base64UrlDecode(text.data(), text.size(), policy, reinterpret_cast<std::uint8_t*>(out.data()), out.size()) !=
        n) {
        return std::nullopt;
    }
    return out;
}

std::string base64UrlEncode(std::string_view bytes) {
    std::string out;
    // Rounds up to the unpadded length: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}
