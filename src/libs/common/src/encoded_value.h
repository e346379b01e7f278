// Internal: the texts of an INI file that Qt's reader decodes from QDataStream ("@Variant(...)",
// "@DateTime(...)"), and whether Qt's decoder may be given one.
#pragma once

#include <string>

#include "ini_values.h"

namespace safe_ini::detail {

// Whether Qt decodes the text from QDataStream; then the stream version (a QDataStream::Version)
// and the bytes Qt hands the decoder: the characters after the prefix as Latin-1, the closing
// parenthesis included, '?' for those beyond Latin-1.
bool isEncodedValue(const IniText& text, int& version, std::string& payload);

// Why Qt's decoder must not be given the text, or an empty text when it may (or the text is no
// encoded value).
std::string problemOf(const IniText& text);

}  // namespace safe_ini::detail
