// Which kept connection a request may ride when its URL names the host in another spelling
// (letter case, an explicit port, a port written with a leading zero): libcurl takes such a
// connection for the same one, so the client must too, or give the request a connection of its
// own. Its own program (one test per file): the pool of channels starts empty, so every request
// here takes the one channel the one before it left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/requests.h"
#include "kept_connections.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/TestCa.h"

namespace {

// One request of the sequence and what must come of it.
struct Step {
    const char* what;
    bool capitals;  // the host in capitals and the port with a leading zero, else as the server's certificate
    std::vector<std::string> pins;
    const char* method;  // "GET", a read; "POST", a request the server may not receive twice
    bool served;
    enum { New, Same, Any } connection;  // against the connection of the last request served
};

TEST(KeptPlaces, ARequestRidesOnlyAConnectionItsPinsAndItsMethodAdmitWhateverTheHostsSpelling) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
    tkxtest::HttpsServer server;
    server.reply("GET", "/kept", {200, {}, "got"});
    server.reply("POST", "/kept", {200, {}, "posted"});
    const std::string port = std::to_string(server.port());
    const std::string lower = "https://api.tkx.test:" + port + "/kept";
    const std::string capitals = "https://API.TKX.Test:0" + port + "/kept";

    const std::vector<std::string> home{"127.0.0.1"}, elsewhere{"127.0.0.2"};
    const Step steps[] = {
        {"pinned home", false, home, "GET", true, Step::New},
        {"pinned elsewhere, in capitals", true, elsewhere, "GET", false, Step::Any},
        {"pinned home again", false, home, "GET", true, Step::Any},
        {"pinned elsewhere, in capitals", true, elsewhere, "GET", false, Step::Any},
        {"the same again", true, elsewhere, "GET", false, Step::Any},
        {"pinned home again", false, home, "GET", true, Step::Any},
        {"unpinned, in capitals (the name resolves nowhere)", true, {}, "GET", false, Step::Any},
        {"pinned home again", false, home, "GET", true, Step::Any},
        {"the same place in capitals: the kept connection", true, home, "GET", true, Step::Same},
        {"a POST in capitals", true, home, "POST", true, Step::New},
        {"a POST as written", false, home, "POST", true, Step::New},
        {"a read after it: the POST's connection", false, home, "GET", true, Step::Same},
    };
    std::size_t served = 0;
    int lastPort = -1;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.what) + " " + (step.capitals ? capitals : lower));
        requests::Request request;
        request.url = step.capitals ? capitals : lower;
        request.method = step.method;
        request.body = step.method == std::string("POST") ? "body" : "";
        request.timeoutMs = 3000;
        request.resolveAddresses = step.pins;
        request.repeatable = request.method == "GET";
        std::vector<std::string> values;
        bool failed = false;
        requests::request(request).subscribe([&](std::string v) { values.push_back(std::move(v)); },
                                             [&](rx::error_ptr) { failed = true; });
        EXPECT_EQ(!failed && values.size() == 1, step.served);
        if (step.served) ++served;
        EXPECT_EQ(server.requestCount(), served) << "a request reached the server unless served, and once";
        served = server.requestCount();
        if (!step.served || values.empty()) continue;
        const int port = server.requests().back().remotePort;
        if (step.connection == Step::New) {
            EXPECT_NE(port, lastPort) << "a connection of its own";
        } else if (step.connection == Step::Same) {
            EXPECT_EQ(port, lastPort) << "the kept connection";
        }
        lastPort = port;
    }
    curl_global_cleanup();
}

// The place of a URL is what libcurl compares when it looks for a connection to reuse: the scheme
// and the host without regard to letter case, the port as a number, the default one when none
// is written. Places that differ get connections of their own.
TEST(KeptPlaces, PlacesAreEqualWhenLibcurlTakesTheirConnectionsForOne) {
    using requests::detail::placeOf;
    const std::vector<std::vector<std::string>> samePlaces = {
        {"https://api.example", "https://API.example/v1", "HTTPS://Api.Example:443/", "https://api.example:0443?x",
         "https://api.example:/#y", "https://user:pw@api.example/"},
        {"http://api.example", "HTTP://API.EXAMPLE:80/x", "http://api.example:080"},
        {"https://[::1]:8443", "https://[::1]:08443/v1"},
        {"https://[FE80::1]", "https://[fe80::1]:443"},
    };
    for (const auto& same : samePlaces)
        for (const std::string& url : same) EXPECT_EQ(placeOf(url), placeOf(same.front())) << url;
    EXPECT_EQ(placeOf("https://API.example:0443/v1"), "https://api.example:443");
    EXPECT_EQ(placeOf("https://[::1]/"), "https://[::1]:443");

    const std::vector<std::string> differentPlaces = {
        "https://api.example",  "http://api.example", "https://api.example:8443", "https://api.example.",
        "https://api2.example", "https://[::1]",      "https://127.0.0.1",
    };
    for (std::size_t i = 0; i < differentPlaces.size(); ++i)
        for (std::size_t j = i + 1; j < differentPlaces.size(); ++j)
            EXPECT_NE(placeOf(differentPlaces[i]), placeOf(differentPlaces[j]))
                << differentPlaces[i] << " " << differentPlaces[j];
}

}  // namespace
