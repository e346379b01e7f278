// What registering a secret for the log costs, a new value and one held already (the session
// token is registered again at every read), and masking a line with a few values registered.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "common/log_secrets.h"

namespace {

std::string randomValue(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::string value(length, 'x');
    for (char& c : value) c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"[random() % 64];
    return value;
}

// A new value: the matcher is made again (here of that value alone).
void BM_RegisterNewValue(benchmark::State& state) {
    const std::string value = randomValue(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        log_secrets::forgetSecrets();
        log_secrets::registerSecret(value);
    }
    log_secrets::forgetSecrets();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RegisterNewValue)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_RegisterHeldValue(benchmark::State& state) {
    const std::string value = randomValue(static_cast<std::size_t>(state.range(0)), 2);
    log_secrets::registerSecret(value);
    for (auto _ : state) log_secrets::registerSecret(value);
    log_secrets::forgetSecrets();
}
BENCHMARK(BM_RegisterHeldValue)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

// A line of 1 KiB with a link, escapes and one of eight registered values.
void BM_MaskLine1KiB(benchmark::State& state) {
    for (unsigned i = 0; i < 8; ++i) log_secrets::registerSecret(randomValue(64, 10 + i));
    std::string line = "GET https://api.tkx.test/v1/status?lang=en&t=" + randomValue(64, 13) + "&x=%2F%41\\u0041 ";
    while (line.size() < 1024) line += "plain words of a log line ";
    for (auto _ : state) benchmark::DoNotOptimize(log_secrets::mask(line));
    log_secrets::forgetSecrets();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_MaskLine1KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
