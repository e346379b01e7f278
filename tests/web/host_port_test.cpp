// Host and port of an API domain text, and which texts are usable as API domains.
#include "web/HostPort.h"

#include <gtest/gtest.h>

namespace {

// Checks a lenient splitter, parseHostPort, against a strict check, isValidApiDomain. The splitter
// cuts at the last colon, so "a:b:8080" gives "a:b" and 8080; with a port it cannot use, such as 0
// or 70000, it keeps the whole text as host and returns the default.
TEST(HostPort, SplitsOnlyAValidTrailingPort) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"api.tkx.test", "api.tkx.test", 443},
        {"api.tkx.test:8443", "api.tkx.test", 8443},
        {"api.tkx.test:0", "api.tkx.test:0", 443},
        {"api.tkx.test:70000", "api.tkx.test:70000", 443},
        {"api.tkx.test:x", "api.tkx.test:x", 443},
        {"api.tkx.test:", "api.tkx.test:", 443},
        {"api.tkx.test:12ab", "api.tkx.test", 12},
        {"a:b:8080", "a:b", 8080},
        {"", "", 443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const HostPort hp = parseHostPort(c.text, 443);
        EXPECT_EQ(hp.host, c.host);
        EXPECT_EQ(hp.port, c.port);
    }
}

TEST(HostPort, OnlyHostNamesWithOptionalPortAreApiDomains) {
    for (const char* good : {"api.tkx.test", "api.tkx.test:8443", "127.0.0.1:1", "localhost", "a-b.c1.test"})
        EXPECT_TRUE(isValidApiDomain(good)) << good;
    // Ports must lie within 1 to 65535 and be digits throughout. Paths, user parts, blanks and
    // line ends are refused, as are empty labels and hyphens at a label's edge.
    for (const char* bad : {"", "evil.test/path", "user@evil.test", "evil.test?x", "evil.test#x", "a b.test",
                            "a.test\n", "a.test:", "a.test:0", "a.test:65536", "a.test:8a", "-a.test", "a-.test",
                            "a..test", ".a.test", "a.test.", "[::1]:443", "a.test:1:2"})
        EXPECT_FALSE(isValidApiDomain(bad)) << bad;
    EXPECT_FALSE(isValidApiDomain(std::string(64, 'a') + ".test"));
}

}  // namespace
