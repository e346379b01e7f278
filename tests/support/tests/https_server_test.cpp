// The scripted server's features that other tests rely on, seen by a real client
// (libcurl) over real sockets and TLS.
#include "testsupport/HttpsServer.h"
#include "testsupport/TestCa.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using tkxtest::HttpsServer;
using tkxtest::ScriptedReply;
using tkxtest::TestCa;

namespace {

// Scripts replies on a local server, requests them with libcurl and compares what the client
// received with what the server recorded. fetch() is the path through all of it: it turns a URL
// and a FetchOptions into one blocking transfer and returns the outcome as a Fetched. A transfer
// that fails is a result here, not an exception, so the tests can assert the exact curl error. The
// tests script a path before they fetch it and share no server with one another.
struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    int pieces = 0;  // how many times data arrived
};

struct FetchOptions {
    std::string method = "GET";
    std::string caBundle = TestCa::instance().caBundlePath();
    long timeoutMs = 10000;
    std::size_t abortAfter = 0;  // stop reading once this much arrived (0: never)
    // A function, not a ready form, because a mime handle is built from the easy handle, which
    // exists only inside fetch(). A lambda without captures converts to it.
    curl_mime* (*mime)(CURL*) = nullptr;
    std::string resolveHost;  // "name" resolved to 127.0.0.1
    std::vector<std::string> headers;
    std::string body;  // sent when not empty
};

Fetched fetch(const std::string& url, const FetchOptions& o = {}) {
    struct Sink {
        Fetched* f;
        std::size_t abortAfter;
    };
    Fetched f;
    // curl keeps a bare pointer to this, so the sink and the Fetched it points to must stay in
    // place until curl_easy_perform returns.
    Sink sink{&f, o.abortAfter};
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, o.caBundle.c_str());
    // libcurl may have a default folder of system certificates. Clearing it leaves caBundle as the
    // source of trust, which the refusal tests depend on.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, o.timeoutMs);
    // Keeps curl from using signals for its time-outs, which matters because one test runs fetch()
    // on a second thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // This replaces only the verb in the request line. Whether a body goes out is decided below,
    // by POSTFIELDS or MIMEPOST.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, o.method.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // offer every encoding curl knows
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // curl_easy_setopt is variadic and would not convert a lambda by itself; the unary plus turns
    // it into a plain function pointer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* ud) -> size_t {
            auto* s = static_cast<Sink*>(ud);
            s->f->body.append(p, n);
            ++s->f->pieces;
            // Returning fewer bytes than were offered makes curl stop with CURLE_WRITE_ERROR. The
            // piece is appended first, so the body can exceed the limit: with abortAfter 65536,
            // 60000 bytes held and 16384 arriving, the transfer ends with 76384 kept.
            return s->abortAfter && s->f->body.size() >= s->abortAfter ? 0 : n;
        });
    curl_slist* resolve = nullptr;
    if (!o.resolveHost.empty()) {
        const std::string port = url.substr(url.rfind(':') + 1, url.find('/', 8) - url.rfind(':') - 1);
        resolve = curl_slist_append(nullptr, (o.resolveHost + ":" + port + ":127.0.0.1").c_str());
        curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    }
    curl_slist* headers = nullptr;
    for (const auto& h : o.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!o.body.empty()) {
        // curl does not copy this text, so o.body must outlive the transfer. The explicit size
        // lets a body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, o.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
    }
    curl_mime* mime = o.mime ? o.mime(curl) : nullptr;
    if (mime) curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    f.code = curl_easy_perform(curl);
    // Stays 0 when no response arrived, for example after a refused handshake.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    // The form and both lists are used during the transfer, so they are freed only after it. Null
    // is accepted by all three calls, which covers the options left unset.
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    curl_easy_cleanup(curl);
    return f;
}

std::string replaceHost(const std::string& baseUrl, const std::string& host) {
    return "https://" + host + baseUrl.substr(baseUrl.rfind(':'));
}

}  // namespace

TEST(HttpsServer, ServesOverTlsTrustedThroughTheCaBundleForEveryServerName) {
    HttpsServer server;
    server.reply("GET", "/v1/ping", {200, {{"X-Reply", "yes"}}, R"({"ok":true})"});
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);

    FetchOptions withHeader;
    withHeader.headers = {"X-Test: One"};
    // The reply was scripted without a query, so this also shows that the query takes no part in
    // finding the reply.
    const Fetched byIp = fetch(server.baseUrl() + "/v1/ping?x=1", withHeader);
    ASSERT_EQ(byIp.code, CURLE_OK) << curl_easy_strerror(byIp.code);
    EXPECT_EQ(byIp.status, 200);
    EXPECT_EQ(byIp.body, R"({"ok":true})");

    for (const std::string name : {"localhost", "tkx.test", "api.tkx.test"}) {
        FetchOptions o;
        o.resolveHost = name;
        const Fetched byName = fetch(replaceHost(server.baseUrl(), name) + "/v1/ping", o);
        EXPECT_EQ(byName.code, CURLE_OK) << name << ": " << curl_easy_strerror(byName.code);
    }
    // A name the certificate does not carry must be refused.
    FetchOptions other;
    other.resolveHost = "other.test";
    EXPECT_EQ(fetch(replaceHost(server.baseUrl(), "other.test") + "/v1/ping", other).code,
              CURLE_PEER_FAILED_VERIFICATION);

    const auto reqs = server.requests();
    // Fetches run one after another, so the first record is the one made by IP address, with the
    // query and the extra header. The assertion guards the indexing below.
    ASSERT_GE(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/v1/ping");
    EXPECT_EQ(reqs[0].target, "/v1/ping?x=1");
    EXPECT_EQ(reqs[0].remoteAddr, "127.0.0.1");
    // The client sent "X-Test"; both spellings must find it, as header names ignore case.
    EXPECT_EQ(reqs[0].header("x-test"), "One");
    EXPECT_EQ(reqs[0].header("X-Test"), "One");
}

TEST(HttpsServer, SelfSignedCertificateIsRefusedAndIssuedOneAccepted) {
    // The certificate names the right address, so the refusal can only come from its missing
    // trust, not from a name mismatch.
    const auto self = TestCa::instance().issueSelfSigned({"127.0.0.1"});
    HttpsServer untrusted(self.certPath, self.keyPath);
    untrusted.reply("GET", "/", {});
    EXPECT_EQ(fetch(untrusted.baseUrl() + "/").code, CURLE_PEER_FAILED_VERIFICATION);

    const auto issued = TestCa::instance().issue({"127.0.0.1"});
    HttpsServer trusted(issued.certPath, issued.keyPath);
    trusted.reply("GET", "/", {});
    EXPECT_EQ(fetch(trusted.baseUrl() + "/").code, CURLE_OK);
}

TEST(HttpsServer, PlainHttpSequenceHandlerAndUnscripted) {
    HttpsServer server(false);
    EXPECT_EQ(server.baseUrl().rfind("http://127.0.0.1:", 0), 0u);
    server.replySequence("GET", "/seq", {{503, {}, "busy"}, {200, {}, "one"}, {200, {}, "two"}});
    server.handle("PUT", "/echo", [](const tkxtest::RecordedRequest& r) {
        return ScriptedReply{201, {}, r.method + " " + r.target + " " + r.body, "text/plain"};
    });

    std::vector<std::pair<long, std::string>> seen;
    // One fetch more than there are scripted replies: the fourth gets "two" again, so the last
    // reply of a sequence repeats instead of running out.
    for (int i = 0; i < 4; ++i) {
        const Fetched f = fetch(server.baseUrl() + "/seq");
        seen.emplace_back(f.status, f.body);
    }
    EXPECT_EQ(seen,
              (std::vector<std::pair<long, std::string>>{{503, "busy"}, {200, "one"}, {200, "two"}, {200, "two"}}));

    FetchOptions put;
    put.method = "PUT";
    put.body = "payload";
    const Fetched echoed = fetch(server.baseUrl() + "/echo?a=b", put);
    EXPECT_EQ(echoed.status, 201);
    EXPECT_EQ(echoed.body, "PUT /echo?a=b payload");

    const Fetched missing = fetch(server.baseUrl() + "/nowhere");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not scripted");
    // Four for the sequence, one echo and one unscripted path: a request answered with 404 is
    // counted too.
    EXPECT_EQ(server.requestCount(), 6u);
}

TEST(HttpsServer, BodyCutOffAfterAnnouncedLengthIsAnError) {
    HttpsServer server;
    ScriptedReply r;
    r.body = std::string(4000, 'a');
    // The reply announces 4000 bytes but the connection ends after 1000. curl reports that as a
    // partial file and still hands over what arrived.
    r.cutAfter = 1000;
    server.reply("GET", "/cut", r);
    const Fetched f = fetch(server.baseUrl() + "/cut");
    EXPECT_EQ(f.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(f.code);
    EXPECT_EQ(f.body, std::string(1000, 'a'));

    r.cutAfter = 0;  // headers only
    server.reply("GET", "/cut", r);
    EXPECT_EQ(fetch(server.baseUrl() + "/cut").code, CURLE_PARTIAL_FILE);
}

TEST(HttpsServer, TrickledBodyArrivesWholeInPieces) {
    HttpsServer server;
    ScriptedReply r;
    r.body = "0123456789abcdef";
    r.trickleBytes = 4;
    r.trickleInterval = 30ms;
    server.reply("GET", "/slow", r);
    const Fetched f = fetch(server.baseUrl() + "/slow");
    ASSERT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.body, r.body);  // and not compressed, though the client offered gzip
    // 16 bytes in steps of 4 make four pieces. Two of them may reach the client together on a slow
    // machine, so three are enough.
    EXPECT_GE(f.pieces, 3);
}

TEST(HttpsServer, EndlessBodyKeepsComingUntilTheClientGivesUp) {
    HttpsServer server;
    ScriptedReply r;
    r.endless = true;
    r.trickleInterval = 1ms;
    server.reply("GET", "/endless", r);
    FetchOptions o;
    // This limit, not the server, ends the transfer, hence the write error expected below.
    o.abortAfter = 64 * 1024;
    const Fetched f = fetch(server.baseUrl() + "/endless", o);
    EXPECT_EQ(f.code, CURLE_WRITE_ERROR);
    EXPECT_GE(f.body.size(), 64u * 1024);
    EXPECT_EQ(f.body.find_first_not_of('x'), std::string::npos);
}

TEST(HttpsServer, HangAndDelayTimeOutClientsAndStopReleasesHungHandlers) {
    // Held by pointer so that the test can destroy the server at a chosen moment, while a client
    // still waits on it.
    auto server = std::make_unique<HttpsServer>();
    ScriptedReply hang;
    hang.hang = true;
    server->reply("GET", "/hang", hang);
    server->reply("GET", "/hung", hang);
    ScriptedReply late;
    late.delay = 20s;
    server->reply("GET", "/late", late);
    const auto came = [&](const std::string& path) {
        const auto all = server->requests();
        return std::count_if(all.begin(), all.end(), [&](const tkxtest::RecordedRequest& r) { return r.path == path; });
    };

    // Each quick client gives up with a timeout; it proves the reply's fault only once the server
    // took its request, and on a busy machine the TLS handshake alone may outlast a short wait, so
    // the wait doubles until the request came (at most 9.6 s, short of the late reply's 20 s).
    for (const std::string path : {"/hang", "/late"}) {
        SCOPED_TRACE(path);
        bool reached = false;
        // Tries 300, 600, 1200, 2400, 4800 and 9600 ms; the next doubling, 19200, fails the
        // condition.
        for (long ms = 300; !reached && ms < 10000; ms *= 2) {
            // Counted anew for each try, so a request recorded during an earlier one is not taken
            // for this one.
            const auto before = came(path);
            FetchOptions quick;
            quick.timeoutMs = ms;
            EXPECT_EQ(fetch(server->baseUrl() + path, quick).code, CURLE_OPERATION_TIMEDOUT);
            reached = came(path) > before;
        }
        EXPECT_TRUE(reached) << "the request never reached the server";
    }

    // A client still waiting on a hung handler: the destructor must not wait for
    // the handler, and the client must see the connection drop, not a reply.
    auto waiting = std::async(std::launch::async, [url = server->baseUrl()] { return fetch(url + "/hung"); });
    // Without this wait the reset could come before the request, and no handler would be hanging
    // when the destructor runs.
    ASSERT_TRUE(server->waitForRequest("/hung", 10s));
    server.reset();
    EXPECT_NE(waiting.get().code, CURLE_OK);
}

TEST(HttpsServer, RecordsMultipartFilesAndFields) {
    HttpsServer server;
    server.reply("POST", "/upload", {});
    FetchOptions o;
    o.method = "POST";
    o.mime = [](CURL* curl) {
        curl_mime* mime = curl_mime_init(curl);
        curl_mimepart* field = curl_mime_addpart(mime);
        curl_mime_name(field, "comment");
        curl_mime_data(field, "it broke", CURL_ZERO_TERMINATED);
        curl_mimepart* file = curl_mime_addpart(mime);
        curl_mime_name(file, "log");
        curl_mime_filename(file, "tkx.log");
        curl_mime_type(file, "text/plain");
        static const char content[] = "line 1\nline 2\0binary";
        curl_mime_data(file, content, sizeof content - 1);
        return mime;
    };
    ASSERT_EQ(fetch(server.baseUrl() + "/upload", o).status, 200);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
    const auto* log = reqs[0].file("log");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->filename, "tkx.log");
    EXPECT_EQ(log->contentType, "text/plain");
    EXPECT_EQ(log->content, std::string("line 1\nline 2\0binary", 20));
    // A plain form field is found through the same lookup as a file, and its empty filename tells
    // the two apart.
    const auto* comment = reqs[0].file("comment");
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->content, "it broke");
    EXPECT_TRUE(comment->filename.empty());
}
