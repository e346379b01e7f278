// Bytes as lower-case hex text and back: how the layer's state files keep binary data, and
// how the simulators take raw bytes in their control requests; and names as file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winshim {

std::string toHex(const std::vector<std::uint8_t>& bytes);
// Nothing for text of odd length or with a character that is no hex digit (either case).
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text);
// The bytes with each one outside [A-Za-z0-9-] and `alsoKept` written as %xx, so that any
// name becomes one file name of a folder: it can neither leave the folder nor meet another.
std::string percentEscaped(std::string_view bytes, std::string_view alsoKept = {});

}  // namespace winshim
