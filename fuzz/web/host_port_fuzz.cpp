// API domain texts (from discovery, settings or the user): splitting never throws, and a
// text taken as an API domain splits into a usable host and port.
#include "FuzzTarget.h"

#include <string>

#include "web/HostPort.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(tkxfuzz::text(data, size));
    const HostPort split = parseHostPort(text, 443);
    FUZZ_CHECK(split.port != 0);
    FUZZ_CHECK(split.host.size() <= text.size());
    if (isValidApiDomain(text)) {
        FUZZ_CHECK(!split.host.empty());
        FUZZ_CHECK(split.host.find_first_of("/@?#: ") == std::string::npos);
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"host", "api.example.test"},
            {"host-port", "api.example.test:8443"},
            {"address", "10.0.0.1:443"},
            {"bad-port", "api.example.test:0x50"}};
}
