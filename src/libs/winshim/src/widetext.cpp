#include "winshim/support/widetext.h"

#include <boost/locale/encoding_utf.hpp>

namespace winshim {

std::string toUtf8(const std::wstring& text) {
    return boost::locale::conv::utf_to_utf<char>(text);
}

std::wstring fromUtf8(const std::string& text) {
    return boost::locale::conv::utf_to_utf<wchar_t>(text);
}

std::u16string toUtf16(const std::wstring& text) {
    return boost::locale::conv::utf_to_utf<char16_t>(text);
}

}  // namespace winshim
