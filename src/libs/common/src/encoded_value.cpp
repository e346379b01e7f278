#include "encoded_value.h"

#include <QDataStream>

#include "variant_payload.h"

namespace safe_ini::detail {

namespace {

const std::u16string kVariantPrefix = u"@Variant(";
const std::u16string kDateTimePrefix = u"@DateTime(";

bool startsWith(const std::u16string& text, const std::u16string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isEncoded(const std::u16string& units, int& version, std::size_t& payloadStart) {
    if (units.empty() || units.back() != u')') return false;
    if (startsWith(units, kVariantPrefix)) {
        version = QDataStream::Qt_4_0;
        payloadStart = kVariantPrefix.size();
        return true;
    }
    if (startsWith(units, kDateTimePrefix)) {
        version = QDataStream::Qt_5_6;
        payloadStart = kDateTimePrefix.size();
        return true;
    }
    return false;
}

}  // namespace

bool isEncodedValue(const IniText& text, int& version, std::string& payload) {
    std::size_t start = 0;
    if (!isEncoded(text.units, version, start)) return false;
    payload.clear();
    payload.reserve(text.units.size() - start);
    for (std::size_t k = start; k < text.units.size(); ++k)
        payload.push_back(text.units[k] <= 0xFF ? static_cast<char>(text.units[k]) : '?');
    return true;
}

std::string problemOf(const IniText& text) {
    int version = 0;
    std::size_t start = 0;
    if (text.hasDecodedBytes) {
        // Qt never writes bytes above 0x7F into an encoded value: one that has them is refused,
        // also when only the decoded characters (or a byte order mark the decoder dropped, or
        // bytes it could not decode) stand between it and an encoded value.
        std::u16string ascii;
        for (char16_t unit : text.units)
            if (unit < 0x80) ascii.push_back(unit);
        return isEncoded(ascii, version, start) ? "a byte above 0x7F in an encoded value" : std::string();
    }
    std::string payload;
    if (!isEncodedValue(text, version, payload)) return {};
    return unsafeVariantPayload(payload, version);
}

}  // namespace safe_ini::detail
