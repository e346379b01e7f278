// An HTTPS GET of a small body over loopback through requests::get, and the same request made
// with libcurl's easy interface directly: the difference is what the observable, the poll loop
// and the kept channels cost. Both on a connection kept from the request before, and on a new
// one (the server dropped the last: requests resumes the TLS session, the bare handle makes a
// full handshake).
#include <benchmark/benchmark.h>

#include <string>

#include "common/requests.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/TestCa.h"

namespace {

struct Server {
    Server() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
        https.reply("GET", "/small", {200, {}, std::string(64, 'x')});
    }
    tkxtest::HttpsServer https;
};

Server& server() {
    static Server instance;
    return instance;
}

void requestsGet(benchmark::State& state, bool newConnection) {
    const std::string url = server().https.baseUrl() + "/small";
    const auto observable = requests::get(url, {{"X-TKX-Platform", "win"}}, 5000);
    for (auto _ : state) {
        if (newConnection) {
            state.PauseTiming();
            server().https.dropConnections();
            state.ResumeTiming();
        }
        std::string body;
        bool failed = false;
        observable.subscribe([&](std::string b) { body = std::move(b); }, [&](rx::error_ptr) { failed = true; });
        if (failed || body.size() != 64) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(body);
    }
}

void BM_RequestsGet_KeptConnection(benchmark::State& state) { requestsGet(state, false); }
BENCHMARK(BM_RequestsGet_KeptConnection)->Unit(benchmark::kMicrosecond);

void BM_RequestsGet_NewConnection(benchmark::State& state) { requestsGet(state, true); }
BENCHMARK(BM_RequestsGet_NewConnection)->Unit(benchmark::kMicrosecond);

std::size_t collect(char* data, std::size_t size, std::size_t count, std::string* body) {
    body->append(data, size * count);
    return size * count;
}

// One handle for every request when `kept`, so that it keeps its connection; else a new handle
// (and connection) each time.
void curlEasyDirect(benchmark::State& state, bool kept) {
    const std::string url = server().https.baseUrl() + "/small";
    const std::string bundle = tkxtest::TestCa::instance().caBundlePath();
    curl_slist* headers = curl_slist_append(nullptr, "X-TKX-Platform: win");
    CURL* easy = nullptr;
    for (auto _ : state) {
        std::string body;
        if (!easy) easy = requests::createEasyHandle(url, 5000);
        curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        const CURLcode result = curl_easy_perform(easy);
        if (!kept) {
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (result != CURLE_OK || body.size() != 64) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(body);
    }
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
}

void BM_CurlEasyDirect_KeptConnection(benchmark::State& state) { curlEasyDirect(state, true); }
BENCHMARK(BM_CurlEasyDirect_KeptConnection)->Unit(benchmark::kMicrosecond);

void BM_CurlEasyDirect_NewConnection(benchmark::State& state) { curlEasyDirect(state, false); }
BENCHMARK(BM_CurlEasyDirect_NewConnection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
