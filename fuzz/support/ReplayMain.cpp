// The replay program of a fuzz target: feeds every file named on the command line, and every
// file in every folder named, to the target once, in name order. With --write-seeds <folder>
// it writes the target's seeds there instead.
#include "FuzzTarget.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int writeSeeds(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& seed : tkxfuzz::seeds()) {
        std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
        // Written by size and in binary mode, because seeds may hold NUL bytes and line feeds.
        out.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write seed %s\n", seed.name.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Seeds are written without calling LLVMFuzzerInitialize, so seeds() must not depend on that
    // set-up. With any other argument count the option is taken for an input path.
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") return writeSeeds(argv[2]);
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path path = argv[i];
        // Folders are read one level deep; subfolders and names starting with a dot are skipped.
        if (fs::is_directory(path)) {
            for (const auto& entry : fs::directory_iterator(path))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    inputs.push_back(entry.path());
        } else if (fs::is_regular_file(path)) {
            inputs.push_back(path);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 1;
        }
    }
    // directory_iterator gives no fixed order. The whole list is sorted, so the replay goes by
    // path and not by position on the command line; a file named twice runs twice.
    std::sort(inputs.begin(), inputs.end());
    // An empty folder is an error, so a run that tested nothing cannot pass.
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const auto& path : inputs) {
        const std::string bytes = readFile(path);
        // Printed before the call, so after a crash the last such line names the input.
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
