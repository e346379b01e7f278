// Executables of installed applications, read for their version strings and icons: anyone
// can install one, so a hostile file must cost little and never crash.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "winshim/exeinfo.h"
#include "winshim/support/icons.h"
#include "winshim/support/widetext.h"
#include "winshim/testing/exeinfo.h"

namespace {

// The path is built on first use and then shared: LLVMFuzzerInitialize sets it once, and each
// input overwrites that same file.
std::string& exePath() {
    static std::string path;
    return path;
}

void readVersion(const std::wstring& file) {
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
    if (size == 0) return;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return;
    // Language and code page are part of the lookup path. The seeds carry the 040904b0 strings but
    // no 000004b0 ones, so the third lookup has nothing to find in them.
    for (const wchar_t* sub :
         {L"\\StringFileInfo\\040904b0\\FileDescription", L"\\StringFileInfo\\040904b0\\ProductName",
          L"\\StringFileInfo\\000004b0\\CompanyName"}) {
        void* value = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block.data(), sub, &value, &length)) {
            const auto* text = static_cast<const wchar_t*>(value);
            // The length has to count the closing null, so L"Alpha" must come back as 6 with the
            // null at index 5. Testing length first keeps text[length - 1] from reading before the
            // value.
            FUZZ_CHECK(length > 0 && text[length - 1] == L'\0');
        }
    }
}

void readIcons(const std::wstring& file) {
    // Without an output array the call only counts the icons.
    const UINT groups = PrivateExtractIconsW(file.c_str(), 0, 32, 32, nullptr, nullptr, 0, 0);
    // Negative indexes name an icon by its resource identifier. The count is cast before the
    // subtraction, so two groups give 1 and none gives -1, not a wrapped unsigned value.
    for (int index : {0, 1, static_cast<int>(groups) - 1, -1, -101}) {
        for (int size : {16, 256}) {
            HICON icon = nullptr;
            UINT id = 0;
            if (PrivateExtractIconsW(file.c_str(), index, size, size, &icon, &id, 1, 0) != 1) continue;
            winshim::icons::IconImage image;
            FUZZ_CHECK(winshim::icons::iconImage(icon, image));
            // An image comes either as PNG bytes or as raw pixels. Raw pixels must fill the whole
            // rectangle, 256 values for 16 by 16.
            FUZZ_CHECK(image.png.empty() ? image.argb.size() == std::size_t(image.width) * std::size_t(image.height)
                                         : image.width > 0 && image.height > 0);
            // The extracted handle belongs to this loop and is released on each pass, or a long
            // run would pile up icons.
            DestroyIcon(icon);
        }
    }
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    exePath() = tkxfuzz::usePrivateFolders() + "/app.exe";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tkxfuzz::writeFile(exePath(), std::string(tkxfuzz::text(data, size)));
    const std::wstring file = winshim::fromUtf8(exePath());
    readVersion(file);
    readIcons(file);
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    using winshim::testing::TestExecutable;
    using winshim::testing::TestIcon;
    const std::string path = usePrivateFolders() + "/seed.exe";
    auto solid = [](int size, std::uint32_t argb) {
        TestIcon icon;
        icon.width = icon.height = size;
        icon.argb.assign(std::size_t(size) * std::size_t(size), argb);
        return icon;
    };
    TestIcon png;
    png.width = png.height = 64;
    png.png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 64, 0, 0, 0, 64};
    std::vector<Seed> out;
    for (bool is64 : {false, true}) {
        TestExecutable layout;
        layout.is64Bit = is64;
        layout.versionStrings[L"040904b0"] = {{L"FileDescription", L"Alpha Tool \u00e9"}, {L"ProductName", L"Alpha"}};
        layout.versionStrings[L"040704b0"] = {{L"FileDescription", L"Alpha Werkzeug"}};
        layout.iconGroups = {{solid(16, 0xFF0000FFu), solid(32, 0x8000FF00u)}, {png}};
        winshim::testing::writeTestExecutable(path, layout);
        // All layouts are written to the same path, so the bytes have to be read back before the
        // next write replaces them.
        out.push_back({is64 ? "version-and-icons-64" : "version-and-icons-32", fileBytes(path)});
    }
    TestExecutable iconsOnly;
    iconsOnly.iconGroups = {{solid(8, 0xFFFFFFFFu)}};
    winshim::testing::writeTestExecutable(path, iconsOnly);
    out.push_back({"one-icon", fileBytes(path)});
    std::remove(path.c_str());
    return out;
}
