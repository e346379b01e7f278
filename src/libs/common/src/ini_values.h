// Internal: the values of an INI file as Qt's INI reader (QSettings::IniFormat) makes them: the
// same line splitting (quotes, backslash line continuations, ';' comments, section headers)
// and the same unescaping (quotes, commas between list items, \a..\\, \x and octal escapes,
// trailing blanks), so that what is checked is exactly what Qt will decode.
#pragma once

#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

namespace safe_ini::detail {

// One text of a value, in UTF-16 units as Qt holds it. In a file that starts with a UTF-8
// byte order mark, Qt decodes the bytes at or above 0x80 as UTF-8 (and may drop a mark at the
// start of a run of them); such bytes are kept here as U+FFFD each, and `hasDecodedBytes` says
// that the text's units are not exactly Qt's.
struct IniText {
    std::u16string units;
    bool hasDecodedBytes = false;
};

// Calls `visit` with each key's value: the line it starts on (from 1) and its texts (one, or
// the items of a list). Section headers and comments have no value. Stops when `visit`
// returns false.
void forEachIniValue(const QByteArray& data, const std::function<bool(int line, const std::vector<IniText>&)>& visit);

}  // namespace safe_ini::detail
