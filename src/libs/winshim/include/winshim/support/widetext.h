// Conversions between the wide text the Windows interfaces take (wchar_t, UTF-32 here)
// and UTF-8 at the Linux boundary, and to real UTF-16LE bytes where a format fixes them.
#pragma once

#include <string>

namespace winshim {

std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);
// The text as UTF-16LE code units (no terminator), for blobs whose bytes Windows fixes.
std::u16string toUtf16(const std::wstring& text);

}  // namespace winshim
