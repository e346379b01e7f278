// The tunnel template replies ("wg", "awg", "obfs/xray-ports", "obfs/t2s"): a record or an
// exception, never a crash. The first byte picks the parser.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "SimReplies.h"

#include <string>

#include "repository/ReplyParsers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = tkxfuzz::select(data, size);
    const std::string body(rest);
    try {
        // Five cases, so a selector of 5 starts again at the "wg" parser.
        switch (selector % 5) {
            case 0:
                parseWgResponse(body);
                break;
            case 1:
                parseAWgResponse(body);
                break;
            case 2:
                parseObfsXrayPorts(body);
                break;
            case 3:
                parseObfsT2SFunc(body);
                break;
            default:
                // This text is not parsed: it must come back byte for byte, with NULs, broken
                // UTF-8 and an empty body unchanged.
                FUZZ_CHECK(passThroughText(body) == body);
        }
    } catch (const std::exception&) {
    }
    return 0;
}

// The first byte is the case number. The xray template is already text and goes in without dump().
// "big-numbers" gives the port parser 1e300, which fits no integer type, along with a negative, a
// boolean and a fraction, so a conversion without a range check would be undefined behaviour.
std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const auto& f = repofuzz::fixtures();
    return {{"wg", std::string(1, '\0') + repofuzz::dump(f.wg)},
            {"awg", std::string(1, '\1') + repofuzz::dump(f.awg)},
            {"xray-ports", std::string(1, '\2') + repofuzz::dump(f.xrayPorts)},
            {"t2s", std::string(1, '\3') + repofuzz::dump(f.t2s)},
            {"xray", std::string(1, '\4') + f.xrayTemplate},
            {"big-numbers", std::string(1, '\0') + R"({"port": 1e300, "ports": [-1e300, true, 7.9]})"}};
}
