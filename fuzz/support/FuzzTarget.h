// What a fuzz target defines: the libFuzzer entry point, and its seed inputs made with the
// project's own encoders. The same source builds the libFuzzer program (`make fuzz`) and the
// plain replay program that ctest runs over the seeds and the committed regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Runs one input. It returns 0; a fault is a crash or a sanitizer report (use FUZZ_CHECK for
// properties the code must keep).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Optional one-time set-up (Qt application, private folders), called by libFuzzer and by the
// replay program before the first input; weak, so that targets without one leave it out.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace tkxfuzz {

struct Seed {
    std::string name;  // file name in the seed folder
    std::string bytes;
};

// The target's seed inputs, written to the build tree at build time.
std::vector<Seed> seeds();

// A property of the code under test that does not hold: reported with its input and ended
// like a crash, so that libFuzzer saves the input.
[[noreturn]] void checkFailed(const char* condition, const char* file, int line);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input split at the first byte: a selector (which entry point to call) and the rest.
struct Selected {
    std::uint8_t selector = 0;
    std::string_view rest;
};
inline Selected select(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    return {data[0], text(data + 1, size - 1)};
}

}  // namespace tkxfuzz

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::tkxfuzz::checkFailed(#condition, __FILE__, __LINE__))
