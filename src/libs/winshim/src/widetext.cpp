/*
 * Converts wide strings to and from UTF-8 and to UTF-16, and folds case one wchar_t at a time by
 * the rules of the current C locale.
 */
#include "winshim/support/widetext.h"

#include <boost/locale/encoding_utf.hpp>
#include <cwctype>

namespace winshim {

std::string toUtf8(const std::wstring& text) { return boost::locale::conv::utf_to_utf<char>(text); }

std::wstring fromUtf8(const std::string& text) { return boost::locale::conv::utf_to_utf<wchar_t>(text); }

std::u16string toUtf16(const std::wstring& text) { return boost::locale::conv::utf_to_utf<char16_t>(text); }

std::wstring toLower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

bool equalsIgnoringCase(const std::wstring& a, const std::wstring& b) {
    // Folding maps one unit to one unit, so strings of different lengths can never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

}  // namespace winshim
