// Base64url key texts and decimal ids, as they come from the settings file and the
// registration replies: decoding never overruns, and what decodes encodes back.
#include "FuzzTarget.h"

#include <string>

#include "Base64Url.h"
#include "DecimalId.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tkxfuzz::text(data, size);
    for (auto policy : {Base64UrlPadding::Required, Base64UrlPadding::Optional, Base64UrlPadding::Rejected}) {
        const auto bytes = base64UrlDecode(text, policy);
        // The length alone is worked out from the text's length; the characters are checked
        // only when decoding.
        const std::size_t length = base64UrlDecode(text.data(), text.size(), policy, nullptr, 0);
        if (!bytes) continue;
        FUZZ_CHECK(length == bytes->size());
        std::string exact(bytes->size(), '\0');
        FUZZ_CHECK(base64UrlDecode(text.data(), text.size(), policy, reinterpret_cast<std::uint8_t*>(exact.data()),
                                   exact.size()) == bytes->size());
        FUZZ_CHECK(exact == *bytes);
        if (bytes->size() > 1) {  // an output size of 0 asks for the length
            std::string small(bytes->size() - 1, '\0');
            FUZZ_CHECK(base64UrlDecode(text.data(), text.size(), policy, reinterpret_cast<std::uint8_t*>(small.data()),
                                       small.size()) == 0);
        }
        if (!bytes->empty()) FUZZ_CHECK(base64UrlDecode(base64UrlEncode(*bytes), Base64UrlPadding::Rejected) == bytes);
    }
    if (const auto id = parseDecimalId(text)) {
        FUZZ_CHECK(parseDecimalId(formatDecimalId(*id)) == id);
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"key", base64UrlEncode(std::string(65, '\x04'))},
            {"padded", base64UrlEncode("ab") + "=="},
            {"id", formatDecimalId(18446744073709551615ull)},
            {"zero", formatDecimalId(0)}};
}
