// Base64url (RFC 4648, '-' and '_') as the receiver writes its raw key bytes:
// without '=' padding, in requests and in its settings file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class Base64UrlPadding {
    Required,  // length must be a multiple of 4; up to two trailing '=' are removed
    Optional,  // when the length is a multiple of 4, up to two trailing '=' are removed
    Rejected,  // nothing is removed; '=' is an invalid character
};

// Decodes `length` characters of `text` into `out`. Returns the decoded length,
// or 0 on failure (an empty text, a bad length or character, or an output
// smaller than the result). With `outSize` 0 it only returns the length the
// text would decode to.
std::size_t base64UrlDecode(const char* text, std::size_t length, Base64UrlPadding policy, std::uint8_t* out,
                            std::size_t outSize);

// The whole text decoded, or nothing when it is empty or not valid base64url.
std::optional<std::string> base64UrlDecode(std::string_view text, Base64UrlPadding policy);

// Encodes without '=' padding.
std::string base64UrlEncode(std::string_view bytes);
