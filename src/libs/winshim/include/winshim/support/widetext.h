// Conversions between the wide text the Windows interfaces take (wchar_t, UTF-32 here)
// and UTF-8 at the Linux boundary, and to real UTF-16LE bytes where a format fixes them;
// and the comparison of names that ignore case (registry keys, services, pipes, modules).
#pragma once

#include <string>

namespace winshim {

std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);
// The text as UTF-16LE code units (no terminator), for blobs whose bytes Windows fixes.
std::u16string toUtf16(const std::wstring& text);

// The text with each character lower-cased, as names that ignore case are kept and compared.
std::wstring toLower(std::wstring text);
bool equalsIgnoringCase(const std::wstring& a, const std::wstring& b);

}  // namespace winshim
