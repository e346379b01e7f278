/*
 * Divides a stored value at its last comma; the result starts as the whole value with index 0, so
 * a check that fails before the cut returns it uncut.
 */
#include "vpn/DisplayIcon.h"

#include <limits>

namespace {

bool endsLine(wchar_t c) { return c == L'\n' || c == L'\r' || c == L'\u2028' || c == L'\u2029'; }

}  // namespace

DisplayIconParts splitDisplayIcon(const std::wstring& value) {
    DisplayIconParts out;
    out.path = value;
    const std::size_t comma = value.rfind(L',');
    if (comma == std::wstring::npos || comma == 0 || comma + 1 == value.size()) return out;
    for (std::size_t i = comma + 1; i < value.size(); ++i)
        if (value[i] < L'0' || value[i] > L'9') return out;
    for (std::size_t i = 0; i < comma; ++i)
        if (endsLine(value[i])) return out;

    out.path = value.substr(0, comma);
    std::int64_t index = 0;
    for (std::size_t i = comma + 1; i < value.size(); ++i) {
        index = index * 10 + (value[i] - L'0');
        // Tested after every digit, so the 64-bit sum cannot overflow; "a.exe,2147483648" gives
        // "a.exe" with index 0.
        if (index > std::numeric_limits<std::int32_t>::max()) return out;  // index stays 0
    }
    out.index = static_cast<std::int32_t>(index);
    return out;
}
