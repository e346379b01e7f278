// Pins hold however a URL spells its host and port: the client reads a URL as libcurl's transfer
// reads it, so that the resolve entry names the host and port the transfer looks up, and a
// connection is kept for the pins it was really made under. Its own program (one test per
// file): the pool of channels starts empty, so a request may take the channel the one before it
// left, with the connection in it.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "common/requests.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/TestCa.h"

namespace {

const std::vector<std::string> kHome{"127.0.0.1"};  // where the server listens
const std::vector<std::string> kAway{"127.0.0.2"};  // where nothing listens

// What one request came to.
struct Outcome {
    bool served = false;
    std::string error;
};

Outcome fetch(const std::string& url, const std::vector<std::string>& pins) {
    Outcome outcome;
    requests::get(url, {}, 5000, pins)
        .subscribe([&](const std::string& body) { outcome.served = body == "pinned"; },
                   [&](rx::error_ptr error) { outcome.error = rx::what(error); });
    return outcome;
}

std::string withPort(std::string url, const std::string& port) {
    for (std::size_t at; (at = url.find("{port}")) != std::string::npos;) url.replace(at, 6, port);
    return url;
}

// A request pinned home to a made-up name is served only when its pins apply; one pinned away
// to a name that resolves to the server (localhost, or the server's own address however it is
// written) reaches the server only when they do not. After each, requests spelt as the server's
// certificate names the host find the pins they carry, not a connection made under others.
TEST(PinnedSpellings, EachPinnedRequestReachesOnlyAnAddressItsPinsName) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
    // International names have an ASCII form only in a locale that reads their letters.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    tkxtest::HttpsServer server;
    server.reply("GET", "/", {200, {}, "pinned"});
    const std::string port = std::to_string(server.port());

    struct Row {
        const char* spelling;
        const char* url;  // {port}: the server's
        std::vector<std::string> pins;
        bool served;
    };
    const Row rows[] = {
        {"a user name", "https://user@api.tkx.test:{port}/", kHome, true},
        {"a user name", "https://user@localhost:{port}/", kAway, false},
        {"a user name and password", "https://user:pw@localhost:{port}/", kAway, false},
        {"a user name, no pins", "https://user@localhost:{port}/", {}, true},
        {"a percent-encoded host", "https://%61pi.tkx.test:{port}/", kHome, true},
        {"a percent-encoded host", "https://%6Cocalhost:{port}/", kAway, false},
        {"a percent-encoded dot", "https://api%2Etkx.test:{port}/", kHome, true},
        {"a percent sign in the host", "https://api%25x.tkx.test:{port}/", kHome, true},
        {"a host beginning with '-'", "https://-api.tkx.test:{port}/", kHome, true},
        {"'?' right after the port", "https://api.tkx.test:{port}?x=1", kHome, true},
        {"'?' right after the port", "https://localhost:{port}?x=1", kAway, false},
        {"'#' right after the port", "https://api.tkx.test:{port}#top", kHome, true},
        {"'#' right after the port", "https://localhost:{port}#top", kAway, false},
        {"a shorthand IPv4 address", "https://127.1:{port}/", kAway, false},
        {"a shorthand IPv4 address", "https://127.1:{port}/", kHome, true},
        {"a hexadecimal IPv4 address", "https://0x7f.0.0.1:{port}/", kAway, false},
        {"an IPv4 address as one number", "https://2130706433:{port}/", kAway, false},
        {"an international name", "https://b\u00FCcher.tkx.test:{port}/", kHome, true},
        {"upper case", "HTTPS://API.TKX.TEST:{port}/", kHome, true},
        {"upper case", "https://LOCALHOST:{port}/", kAway, false},
        {"a port with a leading zero", "https://api.tkx.test:0{port}/", kHome, true},
        {"a trailing dot", "https://api.tkx.test.:{port}/", kHome, true},
        {"a trailing dot", "https://localhost.:{port}/", kAway, false},
        {"the default port", "https://localhost/", kAway, false},
        {"the default port written", "https://localhost:443/", kAway, false},
        {"an IPv6 address", "https://[::1]:{port}/", kHome, false},
    };
    std::size_t reached = 0;
    for (const Row& row : rows) {
        const std::string url = withPort(row.url, port);
        SCOPED_TRACE(std::string(row.spelling) + ": " + url + " pinned to " + (row.pins.empty() ? "" : row.pins[0]));
        Outcome outcome = fetch(url, row.pins);
        EXPECT_EQ(outcome.served, row.served) << outcome.error;
        if (row.served) ++reached;
        if (!row.served) {
            const char* why = row.pins == kAway ? "Couldn't connect to server" : "cannot be pinned for an IPv6 address";
            EXPECT_NE(outcome.error.find(why), std::string::npos) << outcome.error;
        }

        // The server's names as its certificate has them, pinned away and home.
        for (const char* name : {"localhost", "api.tkx.test"}) {
            const std::string plain = "https://" + std::string(name) + ":" + port + "/";
            outcome = fetch(plain, kAway);
            EXPECT_FALSE(outcome.served) << "carried on a connection made without these pins: " << plain;
            EXPECT_TRUE(fetch(plain, kHome).served) << plain;
            ++reached;
        }
        EXPECT_EQ(server.requestCount(), reached) << "only requests whose pins name the server reach it";
        reached = server.requestCount();
    }
    std::setlocale(LC_ALL, locale.c_str());
    curl_global_cleanup();
}

// The parts the resolve entry is made of, as libcurl reads them; a URL it does not accept is
// refused before any transfer.
TEST(PinnedSpellings, UrlPartsAreLibcurlsReading) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* scheme;
    };
    const Case cases[] = {
        {"https://api.example.com/path", "api.example.com", 443, "https"},
        {"HTTPS://Api.Example.com:08443/p", "Api.Example.com", 8443, "https"},
        {"https://user:pw@api.example.com:8443/", "api.example.com", 8443, "https"},
        {"https://api%2Eexample.com:8443?q", "api.example.com", 8443, "https"},
        {"https://api.example.com:8443#f", "api.example.com", 8443, "https"},
        {"https://api.example.com:/", "api.example.com", 443, "https"},
        {"https://127.1/", "127.0.0.1", 443, "https"},
        {"http://0x7f.1:8080/", "127.0.0.1", 8080, "http"},
        {"https://[2001:DB8::1]:9443/", "[2001:DB8::1]", 9443, "https"},
        {"api.example.com/path", "api.example.com", 80, "http"},
        {"ftp.example.com", "ftp.example.com", 21, "ftp"},
    };
    for (const Case& c : cases) {
        const requests::UrlParts parts = requests::parseUrl(c.url);
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    }
    EXPECT_EQ(requests::pinnedHostPort(requests::parseUrl("https://user@127.1:08443?x"), ""), "127.0.0.1:8443");

    const std::pair<const char*, const char*> refused[] = {
        {"https://api.example.com:99999999999/",
         "URL rejected: https://api.e**********:99999999999/ - Port number was not a decimal number between 0 and "
         "65535"},
        {"https://api.example.com:abc/", "Port number was not a decimal number between 0 and 65535"},
        {" https://api.example.com/", "URL rejected: "},
        {"https://a b/", "Bad hostname"},
        {"https://%2F/", "Bad hostname"},
        {"", "No host part in the URL"},
    };
    for (const auto& [url, text] : refused) {
        try {
            requests::parseUrl(url);
            ADD_FAILURE() << "accepted: " << url;
        } catch (const requests::CurlException& error) {
            EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
        }
    }
    // The transfer itself refuses what its parser does: the request ends with the same error.
    requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
    const Outcome outcome = fetch("https://api.example.com:abc/", kHome);
    EXPECT_FALSE(outcome.served);
    EXPECT_EQ(outcome.error.rfind("URL rejected: https://api.e**********:abc/ - Port number", 0), 0u) << outcome.error;
}

}  // namespace
