/*
 * Converts between UTF-8 and wide strings, dropping malformed sequences; an exception inside
 * either conversion becomes an empty result and never reaches the caller.
 */
#include "common/wide_string.h"

#include <boost/locale/encoding_utf.hpp>

std::wstring toWideString(const std::string& text) {
    try {
        return boost::locale::conv::utf_to_utf<wchar_t>(text, boost::locale::conv::skip);
    } catch (...) {
        return {};
    }
}

std::string wideToUtf8(const std::wstring& text) {
    try {
        return boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
    } catch (...) {
        return {};
    }
}
