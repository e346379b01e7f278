// Internal: the keys and values of an INI file as Qt's INI reader (QSettings::IniFormat) makes
// them: the same line splitting (quotes, backslash line continuations, ';' comments, section
// headers), the same key names (sections, '%' escapes, a backslash for '/') and the same unescaping of
// values (quotes, commas between list items, \a..\\, \x and octal escapes, trailing blanks), so
// that what is checked and read is exactly what Qt would decode.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace safe_ini::detail {

// One text of a value, in UTF-16 units as Qt holds it. In a file that starts with a UTF-8
// byte order mark, Qt decodes each run of bytes between escapes, quotes and commas as UTF-8
// (dropping a mark at the start of a run), and so does this; `hasDecodedBytes` says that the
// text had bytes at or above 0x80 decoded so.
struct IniText {
    std::u16string units;
    bool hasDecodedBytes = false;
};

// One key with its value, as Qt's reader finds it.
struct IniEntry {
    int line = 0;     // the line the key starts on, from 1
    QString section;  // the key's prefix from its section: "<section>/", or none in [General]
    QString key;      // as Qt names it: the section's prefix, then the key
    int start = 0;    // the entry's bytes in the file: [start, end), its line breaks not included
    int end = 0;
    std::vector<IniText> texts;  // one, or the items of a list
    bool isList() const { return texts.size() > 1; }
};

// Calls `visit` with each key's entry, in the order of the file. Section headers and comments
// have no entry. Stops when `visit` returns false.
void forEachIniEntry(const QByteArray& data, const std::function<bool(const IniEntry&)>& visit);

}  // namespace safe_ini::detail
