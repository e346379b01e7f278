#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "common/requests.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestCa.h"

namespace {

using namespace std::chrono_literals;

// What one subscription delivered.
struct Outcome {
    std::vector<std::string> values;
    std::exception_ptr error;
    bool completed = false;

    std::string errorText() const { return error ? rx::what(error) : std::string(); }
    template <class E>
    bool failedWith() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

// Subscribes on this thread: the transfer runs inside subscribe().
Outcome run(const rx::observable<std::string>& observable) {
    Outcome outcome;
    observable.subscribe([&](std::string v) { outcome.values.push_back(std::move(v)); },
                         [&](rx::error_ptr e) { outcome.error = e; }, [&] { outcome.completed = true; });
    return outcome;
}

// A POST the server may receive twice (a read).
requests::Request repeatablePost(const std::string& url, const std::string& body) {
    requests::Request r;
    r.url = url;
    r.body = body;
    r.timeoutMs = 10000;
    r.method = "POST";
    r.repeatable = true;
    return r;
}

class Requests : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
    void SetUp() override { requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath()); }

    std::string url(const std::string& path) const { return server_.baseUrl() + path; }

    tkxtest::HttpsServer server_;
};

TEST_F(Requests, GetDeliversTheBodyOnceAndSendsExactlyTheGivenHeaders) {
    server_.reply("GET", "/account", {200, {}, R"({"ok":true})"});
    const auto observable =
        requests::get(url("/account?x=1"), {{"X-TKX-Platform", "win"}, {"Authorization", "t"}}, 5000);
    EXPECT_EQ(server_.requestCount(), 0u) << "no work before a subscription";

    const Outcome outcome = run(observable);
    ASSERT_FALSE(outcome.error) << outcome.errorText();
    EXPECT_EQ(outcome.values, std::vector<std::string>{R"({"ok":true})"});
    EXPECT_TRUE(outcome.completed);

    const auto recorded = server_.requests().at(0);
    EXPECT_EQ(recorded.method, "GET");
    EXPECT_EQ(recorded.target, "/account?x=1");
    EXPECT_EQ(recorded.header("X-TKX-Platform"), "win");
    EXPECT_EQ(recorded.header("Authorization"), "t");
    EXPECT_EQ(recorded.headers.count("connection"), 0u) << "the connection is kept for the next request";
    EXPECT_EQ(recorded.headers.count("user-agent"), 0u);

    // Every subscription is a transfer of its own.
    run(requests::get(url("/account"), {}, 5000));
    run(observable);
    ASSERT_EQ(server_.requestCount(), 3u);
}

TEST_F(Requests, ARequestUsesTheConnectionTheLastOneToTheHostLeftOpen) {
    server_.reply("GET", "/kept", {200, {}, "kept"});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(requests::get(url("/kept"), {}, 5000)).values.size(), 1u);
    auto recorded = server_.requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[1].remotePort, recorded[0].remotePort);
    EXPECT_EQ(recorded[2].remotePort, recorded[0].remotePort);
    EXPECT_EQ(server_.resumedSessions(), 0);

    // The server drops its idle connections: the next request makes a new one and resumes the
    // TLS session instead of a full handshake.
    server_.dropConnections();
    const Outcome after = run(requests::get(url("/kept"), {}, 5000));
    EXPECT_EQ(after.values, std::vector<std::string>{"kept"}) << after.errorText();
    recorded = server_.requests();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_NE(recorded[3].remotePort, recorded[0].remotePort);
    EXPECT_EQ(server_.resumedSessions(), 1);

    // A POST the server may receive twice goes out on the kept connection too; any other on a
    // connection of its own (were that one to end before the reply, libcurl would send the
    // request again), which stays for the next requests.
    server_.reply("POST", "/kept", {200, {}, "posted"});
    EXPECT_EQ(run(requests::request(repeatablePost(url("/kept"), "body"))).values, std::vector<std::string>{"posted"});
    EXPECT_EQ(server_.requests().at(4).remotePort, recorded[3].remotePort);
    EXPECT_EQ(run(requests::post(url("/kept"), "body", {}, 5000)).values, std::vector<std::string>{"posted"});
    EXPECT_NE(server_.requests().at(5).remotePort, recorded[3].remotePort);
    run(requests::get(url("/kept"), {}, 5000));
    EXPECT_EQ(server_.requests().at(6).remotePort, server_.requests().at(5).remotePort);
}

TEST_F(Requests, AConnectionRestsNoLongerThanItsServerAnnouncesItKeepsIt) {
    // The server library announces its own "timeout=5" beside the scripted header: the shorter
    // announcement counts. "timeout=0": the server keeps no idle connection.
    struct Case {
        const char* name;
        const char* value;
        bool kept;
    };
    const Case cases[] = {
        {"Keep-Alive", "timeout=0", false},   {"keep-alive", "max=5, timeout=0", false},
        {"KEEP-ALIVE", "TIMEOUT=0 ", false},  {"Keep-Alive", "max=5", true},
        {"Keep-Alive", "timeout=soon", true}, {"X-Keep-Alive", "timeout=0", true},
        {"Keep-Alive", "timeout=-1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        server_.reply("GET", "/announced", {200, {{c.name, c.value}}, "x"});
        server_.clearRequests();
        server_.dropConnections();  // each case from a new connection: the server ends one after 5 requests
        for (int i = 0; i < 2; ++i) ASSERT_EQ(run(requests::get(url("/announced"), {}, 5000)).values.size(), 1u);
        const auto recorded = server_.requests();
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[1].remotePort == recorded[0].remotePort, c.kept);
    }
}

TEST_F(Requests, PinnedAddressesBelongToTheirRequestOnly) {
    server_.reply("GET", "/pinned", {200, {}, "pinned"});
    const std::string pinnedUrl = "https://api.tkx.test:" + std::to_string(server_.port()) + "/pinned";
    ASSERT_EQ(run(requests::get(pinnedUrl, {}, 5000, {"127.0.0.1"})).values, std::vector<std::string>{"pinned"});

    // Without pins the made-up name resolves nowhere: neither the pinned name nor the
    // connection made for it serves this request.
    Outcome outcome = run(requests::get(pinnedUrl, {}, 3000));
    EXPECT_TRUE(outcome.values.empty());
    EXPECT_TRUE(outcome.error);
    // Pinned to an address where nothing listens: the connection to 127.0.0.1 is not used.
    outcome = run(requests::get(pinnedUrl, {}, 3000, {"127.0.0.2"}));
    EXPECT_TRUE(outcome.failedWith<requests::CurlException>()) << outcome.errorText();
    EXPECT_EQ(server_.requestCount(), 1u);

    // The same pins again: served.
    EXPECT_EQ(run(requests::get(pinnedUrl, {}, 5000, {"127.0.0.1"})).values, std::vector<std::string>{"pinned"});

    // Pins that grew (a resolution of the name came in) still name the kept connection's
    // address: it serves them, as it serves the pins it was made under; pins that name it no
    // more do not take it.
    const auto lastPort = [&] { return server_.requests().back().remotePort; };
    const int kept = lastPort();
    for (const std::vector<std::string>& pins :
         std::vector<std::vector<std::string>>{{"127.0.0.2", "127.0.0.1"}, {"127.0.0.1", "::1"}, {"127.0.0.1"}}) {
        SCOPED_TRACE(pins.front() + "," + pins.back());
        ASSERT_EQ(run(requests::get(pinnedUrl, {}, 5000, pins)).values, std::vector<std::string>{"pinned"});
        EXPECT_EQ(lastPort(), kept);
    }
    outcome = run(requests::get(pinnedUrl, {}, 3000, {"127.0.0.2"}));
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(server_.requestCount(), 5u);
}

TEST_F(Requests, ParallelRequestsOnManyThreadsEachGetTheirOwnReply) {
    tkxtest::HttpsServer other;
    for (auto* s : {&server_, &other}) {
        s->handle("POST", "/echo", [](const tkxtest::RecordedRequest& r) {
            return tkxtest::ScriptedReply{200, {}, "echo " + r.body};
        });
    }
    constexpr int kThreads = 8, kRounds = 12;
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string body = std::to_string(t) + "-" + std::to_string(i);
                const std::string base = (i + t) % 2 ? server_.baseUrl() : other.baseUrl();
                const Outcome o = run(requests::request(repeatablePost(base + "/echo", body)));
                if (o.values == std::vector<std::string>{"echo " + body} && o.completed) ++right;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right, kThreads * kRounds);
    std::set<int> connections;
    for (const auto& r : server_.requests()) connections.insert(r.remotePort);
    EXPECT_LT(connections.size(), server_.requestCount()) << "connections are kept between requests";
}

TEST_F(Requests, StatusCodesDecideBetweenValueAndHttpError) {
    server_.reply("GET", "/no-content", {204, {}, ""});
    server_.reply("GET", "/not-modified", {304, {}, ""});
    server_.reply("GET", "/moved", {302, {{"Location", "/final"}}, "moving"});
    server_.reply("GET", "/final", {200, {}, "final body"});
    server_.reply("GET", "/no-location", {302, {}, "stay"});
    server_.reply("GET", "/denied", {401, {}, R"({"error":"x"})"});
    const std::string longBody(600, 'e');
    server_.reply("GET", "/broken", {500, {}, longBody});

    Outcome outcome = run(requests::get(url("/no-content"), {}, 5000));
    EXPECT_EQ(outcome.values, std::vector<std::string>{""});
    EXPECT_TRUE(outcome.completed);
    outcome = run(requests::get(url("/not-modified"), {}, 5000));
    EXPECT_TRUE(outcome.completed) << outcome.errorText();
    outcome = run(requests::get(url("/moved"), {}, 5000));
    EXPECT_EQ(outcome.values, std::vector<std::string>{"final body"});

    outcome = run(requests::get(url("/no-location"), {}, 5000));
    EXPECT_TRUE(outcome.failedWith<requests::HttpException>());
    EXPECT_EQ(outcome.errorText(), "HTTP 302 for URL: " + url("/no-location") + "\nResponse: stay");

    outcome = run(requests::get(url("/denied"), {}, 5000));
    EXPECT_TRUE(outcome.values.empty());
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.errorText(), "HTTP 401 for URL: " + url("/denied") +
                                       " (Unauthorized - check authentication)\nResponse: {\"error\":\"x\"}");

    outcome = run(requests::get(url("/broken"), {}, 5000));
    ASSERT_TRUE(outcome.failedWith<requests::HttpException>());
    try {
        std::rethrow_exception(outcome.error);
    } catch (const requests::HttpException& e) {
        EXPECT_EQ(e.statusCode, 500);
        EXPECT_EQ(e.responseBody, longBody);
        const std::string text = e.what();
        EXPECT_EQ(text.substr(text.find("Response: ")), "Response: " + std::string(500, 'e') + "...");
    }
}

TEST_F(Requests, MethodsAndBodies) {
    const std::string binary("a\0b\xff", 4);
    for (const char* method : {"POST", "PUT", "DELETE"}) server_.reply(method, "/m", {200, {}, method});
    Outcome outcome = run(requests::post(url("/m"), binary, {{"Content-Type", "application/octet-stream"}}, 5000));
    EXPECT_EQ(outcome.values, std::vector<std::string>{"POST"});
    run(requests::request(url("/m"), "put body", "", {}, 5000, "PUT", {}));
    run(requests::request(url("/m"), "", "", {}, 5000, "DELETE", {}));
    run(requests::request(url("/m"), "delete body", "", {}, 5000, "DELETE", {}));
    const auto recorded = server_.requests();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0].body, binary);
    EXPECT_EQ(recorded[1].method, "PUT");
    EXPECT_EQ(recorded[1].body, "put body");
    EXPECT_EQ(recorded[2].method, "DELETE");
    EXPECT_EQ(recorded[2].body, "");
    EXPECT_EQ(recorded[3].body, "delete body");

    // Methods are compared exactly; nothing goes out for an unknown one.
    outcome = run(requests::request(url("/m"), "", "", {}, 5000, "get", {}));
    EXPECT_TRUE(outcome.failedWith<requests::CurlException>());
    EXPECT_EQ(outcome.errorText(), "Unsupported HTTP method: get");
    EXPECT_EQ(server_.requestCount(), 4u);
}

TEST_F(Requests, PostFileUploadsOnePartNamedFile) {
    tkxtest::TempDir folder;
    const std::string path = folder.file("logs.zip");
    std::ofstream(path, std::ios::binary) << std::string("PK\x03\x04 zipped logs", 17);
    server_.reply("POST", "/upload", {200, {}, "stored"});

    const Outcome outcome = run(requests::postFile(url("/upload"), path, {{"X-TKX-Platform", "win"}}, 5000));
    EXPECT_EQ(outcome.values, std::vector<std::string>{"stored"}) << outcome.errorText();
    const auto recorded = server_.requests().at(0);
    ASSERT_EQ(recorded.files.size(), 1u);
    EXPECT_EQ(recorded.files[0].name, "file");
    EXPECT_EQ(recorded.files[0].filename, "logs.zip");
    EXPECT_EQ(recorded.files[0].content, std::string("PK\x03\x04 zipped logs", 17));
    EXPECT_EQ(recorded.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);

    const Outcome missing = run(requests::postFile(url("/upload"), folder.file("absent.zip"), {}, 5000));
    EXPECT_TRUE(missing.failedWith<requests::CurlException>());
    EXPECT_EQ(missing.errorText().rfind("Network error for URL: " + url("/upload") + " - ", 0), 0u);
}

TEST_F(Requests, ResolvePinsAMadeUpHostTo127001AndStillVerifiesItsName) {
    server_.reply("GET", "/pinned", {200, {}, "pinned"});
    const std::string port = std::to_string(server_.port());
    Outcome outcome = run(requests::get("https://api.tkx.test:" + port + "/pinned", {}, 5000, {"127.0.0.1"}));
    EXPECT_EQ(outcome.values, std::vector<std::string>{"pinned"}) << outcome.errorText();
    EXPECT_EQ(server_.requests().at(0).header("Host"), "api.tkx.test:" + port);

    // A name the certificate does not carry fails verification, masked in the text.
    outcome = run(requests::get("https://other.example.org:" + port + "/pinned", {}, 5000, {"127.0.0.1"}));
    EXPECT_TRUE(outcome.failedWith<requests::CurlException>());
    EXPECT_EQ(outcome.errorText().rfind("Network error for URL: https://other************:" + port, 0), 0u)
        << outcome.errorText();

    // A URL libcurl does not accept (here a port beyond 65535) is refused before any transfer.
    outcome = run(requests::get("https://api.tkx.test:99999999999/", {}, 5000, {"127.0.0.1"}));
    EXPECT_TRUE(outcome.failedWith<requests::CurlException>());
    EXPECT_EQ(
        outcome.errorText(),
        "URL rejected: https://api.t*******:99999999999/ - Port number was not a decimal number between 0 and 65535");
}

TEST_F(Requests, TrustComesFromTheBundleOrElseFromTheSystemStore) {
    server_.reply("GET", "/tls", {200, {}, "trusted"});
    // Never set: the system's store is used (not an empty file name, which would fail
    // every transfer with a CA-file error). It does not know the test CA, so the peer
    // is refused: a verification error.
    requests::setCaBundlePath("");
    Outcome outcome = run(requests::get(url("/tls"), {}, 5000));
    ASSERT_TRUE(outcome.failedWith<requests::CurlException>());
    EXPECT_NE(outcome.errorText().find(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)), std::string::npos)
        << outcome.errorText();

    requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
    outcome = run(requests::get(url("/tls"), {}, 5000));
    EXPECT_EQ(outcome.values, std::vector<std::string>{"trusted"}) << outcome.errorText();

    // A certificate the bundle did not sign.
    const auto selfSigned = tkxtest::TestCa::instance().issueSelfSigned({"127.0.0.1"});
    tkxtest::HttpsServer stranger(selfSigned.certPath, selfSigned.keyPath);
    stranger.reply("GET", "/tls", {200, {}, "x"});
    outcome = run(requests::get(stranger.baseUrl() + "/tls", {}, 5000));
    EXPECT_TRUE(outcome.failedWith<requests::CurlException>());
}

TEST_F(Requests, NetworkFailuresAndTimeouts) {
    // A port held by a socket that does not listen: connections are refused, and no
    // other program can take the port meanwhile.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string goneUrl = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    Outcome outcome = run(requests::get(goneUrl, {}, 5000));
    EXPECT_TRUE(outcome.failedWith<requests::CurlException>());
    EXPECT_EQ(outcome.errorText(),
              "Network error for URL: " + goneUrl + " - " + curl_easy_strerror(CURLE_COULDNT_CONNECT));
    ::close(holder);

    tkxtest::ScriptedReply slow{200, {}, "late"};
    slow.delay = 3000ms;
    server_.reply("GET", "/slow", slow);
    outcome = run(requests::get(url("/slow"), {}, 300));
    ASSERT_TRUE(outcome.failedWith<requests::TimeoutException>()) << outcome.errorText();
    const std::string text = outcome.errorText();
    const std::string prefix = "timeout for url: " + url("/slow") + ", with elapsed time ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    ASSERT_EQ(text.substr(text.size() - 3), " ms") << text;
    const std::string elapsed = text.substr(prefix.size(), text.size() - prefix.size() - 3);
    ASSERT_EQ(elapsed.find_first_not_of("0123456789"), std::string::npos) << text;
    // libcurl's clock may round the 300 ms limit down by a millisecond or so.
    EXPECT_GE(std::stol(elapsed), 250);
}

TEST_F(Requests, AStalledTransferIsAbortedAfterThreeSecondsWhateverTheTimeout) {
    tkxtest::ScriptedReply stall{200, {}, std::string(64, 's')};
    stall.trickleBytes = 1;
    stall.trickleInterval = 10000ms;  // one byte, then nothing for far longer than 3 s
    server_.reply("GET", "/stall", stall);
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = run(requests::get(url("/stall"), {}, 60000));
    EXPECT_TRUE(outcome.failedWith<requests::TimeoutException>()) << outcome.errorText();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(Requests, UnsubscribingAbandonsTheTransferWithoutDelivering) {
    tkxtest::ScriptedReply hang;
    hang.hang = true;
    server_.reply("GET", "/hang", hang);
    std::atomic<int> delivered{0};
    rx::composite_subscription lifetime;
    std::thread subscriber([&] {
        requests::get(url("/hang"), {}, 60000)
            .subscribe(
                lifetime, [&](std::string) { ++delivered; }, [&](rx::error_ptr) { ++delivered; }, [&] { ++delivered; });
    });
    ASSERT_TRUE(server_.waitForRequests(1, 5s));
    lifetime.unsubscribe();
    subscriber.join();  // the transfer notices within a poll step and returns
    EXPECT_EQ(delivered, 0);

    // The abandoned connection is not handed to the next request.
    server_.reply("GET", "/after", {200, {}, "after"});
    const Outcome after = run(requests::get(url("/after"), {}, 5000));
    EXPECT_EQ(after.values, std::vector<std::string>{"after"}) << after.errorText();
}

}  // namespace
