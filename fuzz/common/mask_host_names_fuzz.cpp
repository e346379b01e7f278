// Host-name masking of every log line, over any text: the same length, never a failure,
// and on short texts exactly what the documented pattern masks (std::regex, which
// recurses on long input, is the reference only there).
#include "FuzzTarget.h"

#include <regex>
#include <string>

#include "common/mask_host_names.h"

namespace {

std::string patternMasked(const std::string& text) {
    static const std::regex hostName(
        R"(([a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9]\.)+[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9])",
        std::regex::ECMAScript | std::regex::icase);
    std::string masked = text;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), hostName); it != std::sregex_iterator(); ++it) {
        const std::size_t p = static_cast<std::size_t>(it->position()), l = static_cast<std::size_t>(it->length());
        if (l > 5) masked.replace(p + 5, l - 5, l - 5, '*');
    }
    return masked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(tkxfuzz::text(data, size));
    const std::string masked = maskHostNames(text);
    FUZZ_CHECK(masked.size() == text.size());
    if (text.size() <= 160) FUZZ_CHECK(masked == patternMasked(text));
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"url", "https://sub-1.Host.ORG:8443/path failed"},
            {"address", "connect to 192.168.10.20 and api.example.com"},
            {"long-label", std::string(63, 'a') + ".com " + std::string(64, 'b') + ".net"}};
}
