// An HTTPS GET of a small body over loopback through requests::get, and the same
// request made with libcurl's easy interface directly: the difference is what the
// observable and the poll loop cost.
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

void BM_RequestsGet(benchmark::State& state) {
    const std::string url = server().https.baseUrl() + "/small";
    const auto observable = requests::get(url, {{"X-TKX-Platform", "win"}}, 5000);
    for (auto _ : state) {
        std::string body;
        bool failed = false;
        observable.subscribe([&](std::string b) { body = std::move(b); }, [&](rx::error_ptr) { failed = true; });
        if (failed || body.size() != 64) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_RequestsGet)->Unit(benchmark::kMicrosecond);

std::size_t collect(char* data, std::size_t size, std::size_t count, std::string* body) {
    body->append(data, size * count);
    return size * count;
}

void BM_CurlEasyDirect(benchmark::State& state) {
    const std::string url = server().https.baseUrl() + "/small";
    const std::string bundle = tkxtest::TestCa::instance().caBundlePath();
    for (auto _ : state) {
        std::string body;
        CURL* easy = requests::createEasyHandle(url, 5000);
        curl_slist* headers = curl_slist_append(nullptr, "X-TKX-Platform: win");
        headers = curl_slist_append(headers, "Connection: close");
        curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        const CURLcode result = curl_easy_perform(easy);
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        if (result != CURLE_OK || body.size() != 64) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_CurlEasyDirect)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
