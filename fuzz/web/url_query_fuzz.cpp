// Links to the service's pages with one more query item: any URL, name and value (split at
// line breaks) give a URL text, never a crash.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <string>

#include "web/UrlQuery.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(tkxfuzz::text(data, size));
    const std::size_t first = text.find('\n');
    const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    const std::string url = text.substr(0, first);
    const std::string name = first == std::string::npos ? "theme" : text.substr(first + 1, second - first - 1);
    const std::string value = second == std::string::npos ? "dark" : text.substr(second + 1);
    appendQueryItem(url, name, value);
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"page", "https://example.test/account?lang=en#top\ntheme\nlight"},
            {"plain", "https://example.test/help\nq\na b&c=d"},
            {"odd", "example.test:80/%zz?x\n\xff\n#"}};
}
