// Bytes as lower-case hex text and back: how the layer's state files keep binary data, and
// how the simulators take raw bytes in their control requests.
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

}  // namespace winshim
