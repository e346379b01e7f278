// What an icon handle holds, for the layer's calls that make icons (PrivateExtractIconsW,
// the icon pictures of QtWin) and those that show them (the notification area).
#pragma once

#include <cstdint>
#include <vector>

#include "winshim/exeinfo.h"

namespace winshim::icons {

// What an icon handle holds: an image of its natural size, either as ARGB pixels (row by row,
// 0xAARRGGBB) or as PNG bytes, and the size the handle was made for (to scale to).
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    std::vector<std::uint8_t> png;
    int targetWidth = 0;
    int targetHeight = 0;
};

// A new icon handle holding a copy of the pixels; destroy it with DestroyIcon.
HICON createIcon(int width, int height, const std::uint32_t* argb);
// False for a handle that is not a live icon.
bool iconImage(HICON icon, IconImage& out);

}  // namespace winshim::icons
