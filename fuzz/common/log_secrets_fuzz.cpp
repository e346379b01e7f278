// Secret masking of every log line, over any text (Qt's and libraries' lines carry whatever
// they were given): never a failure, and a registered secret never comes out, in none of the
// forms writers give it (as it is, percent-encoded in either case or in part, JSON-escaped),
// whatever the text around it.
#include "FuzzTarget.h"

#include <string>

#include "common/log_secrets.h"

namespace {

const std::string kSecret = "Fz9-secret/+=value";
// Values of the shortest length: one that begins with hexadecimal digits, one whose decoded
// reading is shorter; and one holding both kinds of escape, ending in a piece of one.
const std::string kShortSecrets[] = {"AAAAAqMM", "ab%2Fcd12", "Mx9%2Fk\\/v+e%4"};
// As Qt's URL classes write it into a query, lower-case percent-encoded, JSON-escaped; the
// short ones encoded straight after a '%' and decoded, JSON-escaped; the one holding escapes
// JSON-escaped alone and percent-encoded alone.
const std::string kForms[] = {kSecret,
                              "Fz9-secret/+%3Dvalue",
                              "Fz9-secret%2f%2b%3dvalue",
                              "Fz9-secret\\/+=value",
                              "Fz9-secret\\u002f\\u002B=value",
                              "%AAAAAq\\u004DM",
                              "ab\\/cd12",
                              "Mx9%2Fk\\\\/v+e%4",
                              "Mx9%252Fk\\/v%2Be%254"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_secrets::registerSecret(kSecret);
    for (const std::string& secret : kShortSecrets) log_secrets::registerSecret(secret);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(tkxfuzz::text(data, size));
    const std::string masked = log_secrets::mask(text);
    FUZZ_CHECK(masked.find(kSecret) == std::string::npos);
    // The same with the secret inside the text, in each of its forms.
    for (const std::string& form : kForms) {
        const std::string around =
            log_secrets::mask(text.substr(0, text.size() / 2) + form + text.substr(text.size() / 2));
        FUZZ_CHECK(around.find(form) == std::string::npos);
        FUZZ_CHECK(around.find("secret") == std::string::npos || text.find("secret") != std::string::npos);
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"link", "Unable to detect a web browser to launch 'https://pay.tkx.test/subscribe?token=a1&lang=en'"},
            {"header", "Authorization: Bearer abc.def"},
            {"tunnel", "[Interface]\nPrivateKey = mBp0Jz+QK2/oW8sL3ya1K4f0tq4pCwJ5cN3eUgS1Hlw=\n"},
            {"json", R"({"token": "x\"y", "android_id": "5", "n": 1})"},
            {"encoded", "t=Fz9-secret%2F%2B%3Dvalue&x=" + kSecret}};
}
