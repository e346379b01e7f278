// Internal: the picture of one icon resource (RT_ICON data).
#pragma once

#include <cstdint>
#include <vector>

#include "winshim/support/icons.h"

namespace winshim::exeinfo::detail {

// A PNG image as it is, or a device-independent bitmap as ARGB pixels; false for data that
// is neither or is damaged.
bool decodeIconImage(const std::vector<std::uint8_t>& data, winshim::icons::IconImage& out);

}  // namespace winshim::exeinfo::detail
