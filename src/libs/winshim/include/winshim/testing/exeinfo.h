// Test control of executables' resources: build small PE files with version strings and icons,
// and count the icon handles still alive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace winshim::testing {

struct TestIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;  // stored as a 32-bit DIB when png is empty
    std::vector<std::uint8_t> png;    // stored as it is
};

struct TestExecutable {
    // Version strings per string table ("040904b0" is US English, Unicode), name -> value.
    std::map<std::wstring, std::map<std::wstring, std::wstring>> versionStrings;
    // Icon groups in resource order, each with its images.
    std::vector<std::vector<TestIcon>> iconGroups;
    bool is64Bit = false;
};

// Writes a minimal valid PE file (headers, one resource section). False when it cannot be written.
bool writeTestExecutable(const std::string& path, const TestExecutable& layout);

// Icon handles created and not destroyed yet (the shared system icons not counted).
int liveIcons();

}  // namespace winshim::testing
