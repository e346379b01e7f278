// The translated texts ("translations"): the languages and texts, or an exception, never
// a crash.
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
    try {
        parseTranslationsResponse(std::string(tkxfuzz::text(data, size)));
    } catch (const std::exception&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"service", repofuzz::dump(repofuzz::fixtures().translations)},
            {"lenient", R"({"langs": {"en": 5}, "translations": {"ru": {"about-text": null}, "en": []}})"}};
}
