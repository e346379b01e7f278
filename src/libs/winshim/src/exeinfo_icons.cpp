// Icons: the icon groups of a PE file (PrivateExtractIconsW), the system's shared
// application icon, and the table of icon handles.
#include <algorithm>
#include <map>
#include <mutex>

#include "exeinfo_pe.h"
#include "icon_bitmaps.h"
#include "winshim/exeinfo.h"
#include "winshim/lasterror.h"
#include "winshim/support/icons.h"
#include "winshim/support/paths.h"
#include "winshim/testing/exeinfo.h"

namespace {

using namespace winshim::exeinfo::detail;
using winshim::icons::IconImage;

// Picks one icon image out of a PE file and keeps decoded images behind numeric handles.
// PrivateExtractIconsW and createIcon both end in addIcon, which stores the image under a new
// handle; iconImage reads it back and DestroyIcon drops it. The table and the handle counter are
// shared by these functions and are touched only under this mutex. The application icon lives
// outside the table under a fixed handle, so lookups and destruction test for it before taking the
// lock.
std::mutex& iconMutex() {
    static std::mutex m;
    return m;
}
std::map<std::uintptr_t, IconImage>& iconTable() {
    static std::map<std::uintptr_t, IconImage> table;
    return table;
}
// Guarded by iconMutex. It only grows, so a destroyed handle fails later lookups instead of naming
// a newer icon.
std::uintptr_t nextIcon = 0x20000;
// Below the first table handle, so counting up from 0x20000 does not meet it.
constexpr std::uintptr_t kApplicationIcon = 0x1FF00;

// Built on first use; the language makes that initialisation thread-safe, so no lock is needed.
const IconImage& applicationIcon() {
    static const IconImage image = [] {
        IconImage i;
        i.width = i.height = i.targetWidth = i.targetHeight = 32;
        i.argb.assign(32 * 32, 0xFF2D6CDFu);
        // A white frame two pixels wide: columns and rows 0, 1, 30 and 31.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (x < 2 || y < 2 || x > 29 || y > 29) i.argb[std::size_t(y) * 32 + std::size_t(x)] = 0xFFFFFFFFu;
        return i;
    }();
    return image;
}

HICON addIcon(IconImage image) {
    std::lock_guard<std::mutex> lock(iconMutex());
    const std::uintptr_t id = nextIcon;
    nextIcon += 8;
    iconTable()[id] = std::move(image);
    return reinterpret_cast<HICON>(id);
}

}  // namespace

UINT PrivateExtractIconsW(LPCWSTR fileName, int index, int cx, int cy, HICON* icons, UINT* iconIds, UINT count, UINT) {
    if (!fileName) return 0;
    const std::string path = winshim::resolveToLinuxPath(fileName, false);
    PeResources pe;
    if (path.empty() || !pe.load(path)) return 0;
    const auto groups = pe.ofType(RT_GROUP_ICON);
    // Without an output array the call is a query: it returns the number of groups, whatever index
    // and count say.
    if (!icons) return static_cast<UINT>(groups.size());
    if (count == 0 || groups.empty()) return 0;
    const PeResources::Entry* group = nullptr;
    // Zero and up is a position in file order; a negative index names a resource id, so -101 finds
    // group 101. Widening to 64 bits first lets the smallest int be negated without overflow.
    if (index >= 0) {
        if (static_cast<std::size_t>(index) < groups.size()) group = &groups[std::size_t(index)];
    } else {
        for (const auto& g : groups)
            if (g.id == static_cast<std::uint32_t>(-static_cast<std::int64_t>(index))) group = &g;
    }
    if (!group) return 0;
    const auto dir = pe.bytes(*group);
    // Six header bytes come first: the word at 2 must be 1 for icons, the word at 4 counts the
    // 14-byte entries. The size test below keeps the entry reads inside the data.
    if (dir.size() < 6 || rd16(&dir[2]) != 1) return 0;
    const std::size_t entries = rd16(&dir[4]);
    if (dir.size() < 6 + entries * 14 || entries == 0) return 0;
    // The best image: the smallest at least as large as asked (deepest colours first), else the largest.
    int best = -1, bestSize = 0, bestBits = 0;
    // Asked for 32 with entries 16, 48, 32: 16 is taken as the first, 48 replaces it because it
    // fits, then 32 replaces 48 as the smaller fit. Only cx takes part in the choice.
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = &dir[6 + i * 14];
        // The width is one byte, so 256 is stored as 0.
        const int size = e[0] == 0 ? 256 : e[0];
        const int bits = rd16(e + 6);
        const bool fits = size >= cx, bestFits = bestSize >= cx;
        const bool better = best < 0 || (fits && !bestFits) ||
                            (fits && bestFits && (size < bestSize || (size == bestSize && bits > bestBits))) ||
                            (!fits && !bestFits && (size > bestSize || (size == bestSize && bits > bestBits)));
        if (better) {
            best = static_cast<int>(i);
            bestSize = size;
            bestBits = bits;
        }
    }
    const std::uint32_t iconId = rd16(&dir[6 + std::size_t(best) * 14 + 12]);
    for (const auto& icon : pe.ofType(RT_ICON)) {
        if (icon.id != iconId) continue;
        IconImage image;
        if (!decodeIconImage(pe.bytes(icon), image)) return 0;
        // The image keeps its decoded size; the requested size is only recorded beside it.
        image.targetWidth = cx;
        image.targetHeight = cy;
        icons[0] = addIcon(std::move(image));
        if (iconIds) iconIds[0] = iconId;
        return 1;
    }
    return 0;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR iconName) {
    if (instance == nullptr && iconName == IDI_APPLICATION) return reinterpret_cast<HICON>(kApplicationIcon);
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

BOOL DestroyIcon(HICON icon) {
    const auto id = reinterpret_cast<std::uintptr_t>(icon);
    // The shared icon is never freed: destroying it succeeds and changes nothing.
    if (id == kApplicationIcon) return TRUE;
    std::lock_guard<std::mutex> lock(iconMutex());
    if (iconTable().erase(id) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace winshim::icons {

HICON createIcon(int width, int height, const std::uint32_t* argb) {
    if (width <= 0 || height <= 0 || !argb) return nullptr;
    IconImage image;
    image.width = image.targetWidth = width;
    image.height = image.targetHeight = height;
    image.argb.assign(argb, argb + std::size_t(width) * std::size_t(height));
    return addIcon(std::move(image));
}

bool iconImage(HICON icon, IconImage& out) {
    const auto id = reinterpret_cast<std::uintptr_t>(icon);
    if (id == kApplicationIcon) {
        out = applicationIcon();
        return true;
    }
    // Copied while locked, since a DestroyIcon on another thread could otherwise free the entry
    // during the read.
    std::lock_guard<std::mutex> lock(iconMutex());
    auto it = iconTable().find(id);
    if (it == iconTable().end()) return false;
    out = it->second;
    return true;
}

}  // namespace winshim::icons

namespace winshim::testing {

// The shared application icon is not counted, as it never enters the table.
int liveIcons() {
    std::lock_guard<std::mutex> lock(iconMutex());
    return static_cast<int>(iconTable().size());
}

}  // namespace winshim::testing
