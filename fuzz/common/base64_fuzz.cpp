// Base64 payload texts (the discovery answer): decoding gives bytes or the one documented
// error, and never more bytes than the text can hold.
#include "FuzzTarget.h"

#include <stdexcept>
#include <string>

#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(tkxfuzz::text(data, size));
    try {
        const std::string bytes = base64Decode(text);
        FUZZ_CHECK(!bytes.empty() && bytes.size() <= (text.size() + 3) / 4 * 3);
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string(e.what()) == "Base64 decode error - invalid or empty data");
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"text", "U2FsdGVkX1+abc/def=="}, {"line-break", "QUJD\nREVG"}, {"unpadded", "QUJDRA"}};
}
