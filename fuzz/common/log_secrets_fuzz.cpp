// Secret masking of every log line, over any text (Qt's and libraries' lines carry whatever
// they were given): never a failure, and a registered secret never comes out.
#include "FuzzTarget.h"

#include <string>

#include "common/log_secrets.h"

namespace {

const std::string kSecret = "Fz9-secret/+=value";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_secrets::registerSecret(kSecret);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(tkxfuzz::text(data, size));
    const std::string masked = log_secrets::mask(text);
    FUZZ_CHECK(masked.find(kSecret) == std::string::npos);
    // The same with the secret inside the text.
    const std::string around =
        log_secrets::mask(text.substr(0, text.size() / 2) + kSecret + text.substr(text.size() / 2));
    FUZZ_CHECK(around.find(kSecret) == std::string::npos);
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"link", "Unable to detect a web browser to launch 'https://pay.tkx.test/subscribe?token=a1&lang=en'"},
            {"header", "Authorization: Bearer abc.def"},
            {"tunnel", "[Interface]\nPrivateKey = mBp0Jz+QK2/oW8sL3ya1K4f0tq4pCwJ5cN3eUgS1Hlw=\n"},
            {"json", R"({"token": "x\"y", "android_id": "5", "n": 1})"},
            {"encoded", "t=Fz9-secret%2F%2B%3Dvalue&x=" + kSecret}};
}
