// The country address lists ("geo/ru", "geo/cn") and the check before they reach the
// daemon's routes: only trimmed, non-empty lines come out of the parser, and only texts the
// check accepts come out of the filter.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "SimReplies.h"

#include <string>

#include "repository/CountryLists.h"
#include "repository/ReplyParsers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = tkxfuzz::select(data, size);
    std::vector<std::string> lines;
    // An even selector takes the lines from the reply parser. An odd one splits the raw text, so
    // the filter also meets blank and untrimmed lines.
    if (selector % 2 == 0) {
        try {
            lines = parseGeoResponse(std::string(rest)).networks;
        } catch (const std::exception&) {
            return 0;
        }
        for (const auto& line : lines) {
            FUZZ_CHECK(!line.empty());
            FUZZ_CHECK(line.find('\n') == std::string::npos);
        }
    } else {
        std::string text(rest);
        std::size_t start = 0;
        // The <= keeps the empty line after a final break: "a\n" gives "a" and "", and an empty
        // text gives one empty line.
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    std::size_t dropped = 0;
    const auto kept = wellFormedCidrs(lines, &dropped);
    // No line may vanish uncounted, repeats and empty lines included.
    FUZZ_CHECK(kept.size() + dropped == lines.size());
    for (const auto& cidr : kept) {
        FUZZ_CHECK(cidr.find_first_of(" \t\r\n;$`|&") == std::string::npos);
        // The filter and the single check must agree on every text that is kept.
        FUZZ_CHECK(isWellFormedCidr(cidr));
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const auto& f = repofuzz::fixtures();
    return {{"ru", std::string(1, '\0') + repofuzz::dump({{"networks", f.ruNetworks}})},
            {"cn", std::string(1, '\0') + repofuzz::dump({{"networks", f.cnNetworks}})},
            {"lines",
             std::string(1, '\1') + "10.0.0.0/8\n::ffff:1.2.3.4/96\nfe80::1%eth0/64\n1.2.3.4/8; reboot\n2a02::/129"}};
}
