// The "Crypto-Key" and "Encryption" values of a push message: the parameter parser's
// positions stay inside the text, and the parameters it gives are well formed.
#include "FuzzTarget.h"

#include <cstdint>
#include <string>

#include "AesgcmDecrypt.h"
#include "HeaderParams.h"

namespace {

bool nameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool valueChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tkxfuzz::text(data, size);
    if (const auto entries = parseHeaderParams(text)) {
        FUZZ_CHECK(!entries->empty());
        for (const HeaderEntry& entry : *entries) {
            for (const HeaderParam& p : entry.params) {
                FUZZ_CHECK(p.nameStart + p.nameLength <= text.size() && p.valueStart + p.valueLength <= text.size());
                FUZZ_CHECK(p.nameLength > 0 && p.valueLength > 0);
                for (char c : p.name(text)) FUZZ_CHECK(nameChar(c));
                for (char c : p.value(text)) FUZZ_CHECK(valueChar(c));
            }
        }
    }
    // The same bytes as the two values of one message, split at the first line break.
    const std::size_t split = text.find('\n');
    const std::string_view cryptoKey = text.substr(0, split);
    const std::string_view encryption = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
    std::uint8_t salt[aesgcm::kSaltSize];
    std::uint8_t dh[aesgcm::kPublicKeySize];
    std::uint32_t recordSize = 0;
    if (aesgcm::extractAesgcmParams(cryptoKey, encryption, salt, dh, &recordSize) == aesgcm::Ok) {
        FUZZ_CHECK(recordSize >= 3 && recordSize <= 0xFFFFFFFFu - aesgcm::kTagSize);
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const std::string dh = "BNoRDbb84JGm8g5Z5CFxurSqsXWJ11ItfXEWYVLE85Y7CYkDjXsIEc4aqxYaQ1G8BqkXCJ6DPpDrWtdWj_mugHU";
    return {
        {"plain", "dh=" + dh + "\nsalt=lngarbyKfMoi9Z75xYXmkg"},
        {"keyids", "keyid=a;dh=" + dh + ",keyid=b;dh=" + dh + "\nkeyid=b;salt=lngarbyKfMoi9Z75xYXmkg;rs=64"},
        {"quoted", " dh = \"" + dh + "\" \nsalt = \"lngarbyKfMoi9Z75xYXmkg\" ;\trs = 4096"},
    };
}
