// Encryption and decryption of 1 KiB with the settings' string encryption.
#include <benchmark/benchmark.h>

#include <string>

#include "common/string_encryption.h"

namespace {

// Times string encryption and two ways of decrypting on one shared passphrase, salt and 1024-byte
// text; the ciphertext for the decryption loops is made before they start, so its cost stays out
// of the result.
const std::string kPassphrase = "a passphrase of the settings";
const std::string kSalt = "\x11\x22\x33\x44\x55\x66\x77\x88";
const std::string kPlain(1024, 'p');

void BM_EncryptString1KiB(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(encryptString(kPassphrase, kPlain, kSalt, 1));
    // The rate counts plaintext bytes, 1024 an iteration, whatever the length of the result.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPlain.size()));
}
BENCHMARK(BM_EncryptString1KiB);

void BM_DecryptString1KiB(benchmark::State& state) {
    const std::string data = encryptString(kPassphrase, kPlain, kSalt, 1);
    for (auto _ : state) benchmark::DoNotOptimize(decryptString(kPassphrase, data, 0, 8, 1));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPlain.size()));
}
BENCHMARK(BM_DecryptString1KiB);

void BM_DecryptWithPassphrase1KiB(benchmark::State& state) {
    // The prefix takes eight bytes, so the encrypted data starts at offset 8 here and at 0 in the
    // benchmark above.
    const std::string data = "Salted__" + encryptString(kPassphrase, kPlain, kSalt, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            decryptWithPassphrase(kPassphrase.data(), kPassphrase.size(), data.data(), data.size(), 8, 8, 1));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPlain.size()));
}
BENCHMARK(BM_DecryptWithPassphrase1KiB);

}  // namespace

BENCHMARK_MAIN();
