// The parts of a URL the HTTP client pins to addresses: any text gives parts or the one
// documented error (a port beyond the int range).
#include "FuzzTarget.h"

#include <stdexcept>
#include <string>

#include "common/url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(tkxfuzz::text(data, size));
    try {
        const requests::UrlParts parts = requests::parseUrl(url);
        FUZZ_CHECK(parts.host.size() <= url.size());
    } catch (const std::out_of_range&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"https", "https://api.example.test:8443/v1/x?y=1"},
            {"ipv6", "http://[::1]:80/"},
            {"bare", "example.test"},
            {"user", "HTTPS://user:pw@host.test/path"}};
}
