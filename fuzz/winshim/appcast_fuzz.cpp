// The update feed as a web server (or whoever answers in its place) sends it: reading it
// gives the builds or a format error, never a crash, and the versions it yields order
// consistently under the library's own comparison, which picks the newest build.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <algorithm>
#include <string>
#include <vector>

#include "appcast.h"
#include "winshim/updater.h"

namespace {

std::string feed(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:feed="urn:example:feed"><channel>)" +
           items + "</channel></rss>";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto items = winshim::parseAppcast(std::string(tkxfuzz::text(data, size)), error);
    FUZZ_CHECK(items.has_value() == error.empty());
    if (!items) return 0;

    // A few versions, compared every way: reflexive, antisymmetric and transitive.
    std::vector<std::string> versions;
    for (const auto& item : *items)
        if (!item.version.empty() && versions.size() < 6) versions.push_back(item.version);
    for (const auto& a : versions) {
        FUZZ_CHECK(DefaultVersionComparator(a, a) == 0);
        for (const auto& b : versions) {
            const int ab = DefaultVersionComparator(a, b);
            FUZZ_CHECK(ab >= -1 && ab <= 1);
            FUZZ_CHECK(ab == -DefaultVersionComparator(b, a));
            for (const auto& c : versions) {
                if (ab <= 0 && DefaultVersionComparator(b, c) <= 0) FUZZ_CHECK(DefaultVersionComparator(a, c) <= 0);
            }
        }
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const std::string item =
        "<item><title>Build 4.0.0</title><feed:version>4.0.0</feed:version>"
        "<enclosure url=\"https://downloads.example/setup-4.0.0.exe\" feed:os=\"windows\" "
        "length=\"1\" type=\"application/octet-stream\"/></item>";
    return {
        {"two-builds", feed(item + "<item><enclosure url=\"https://downloads.example/setup-3.9.1.exe\" "
                                   "feed:version=\"3.9.1\"/></item>")},
        {"no-build", feed("")},
        {"version-element-and-attribute",
         feed("<item><feed:version> 10.2 </feed:version><enclosure feed:version=\"9\" url=\"u\"/></item>")},
        {"nested-and-unclosed", feed("<item><item><version>1.-2.x</version></item>")},
        {"entities",
         "<!DOCTYPE rss [<!ENTITY v \"4.1\">]><rss><item><version>&v;.99999999999999999999</version>"
         "</item></rss>"},
    };
}
