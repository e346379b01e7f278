// Conversions between UTF-8 and the wide text that Windows calls take.
#pragma once

#include <string>

// UTF-8 to wide text; invalid sequences are skipped; empty on failure.
std::wstring toWideString(const std::string& text);
// Wide text to UTF-8; invalid code units are skipped; empty on failure.
std::string wideToUtf8(const std::wstring& text);
