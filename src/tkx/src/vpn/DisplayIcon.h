// The two parts of an uninstall entry's DisplayIcon value: the icon file, and the index of the
// icon in it when the value ends in a comma and that index ("C:\App\app.exe,3").
#pragma once

#include <cstdint>
#include <string>

struct DisplayIconParts {
    std::wstring path;       // the text before the index as stored (quotes kept); the whole value without one
    std::int32_t index = 0;  // 0 when there is none, or when it does not fit in 32 bits
};

// The value has an index when it is one line (no line or paragraph separator), its last comma
// has text before it and nothing but the decimal digits 0-9 after it. Linear in the value's
// length: any process of the user may write a value of any length.
DisplayIconParts splitDisplayIcon(const std::wstring& value);
