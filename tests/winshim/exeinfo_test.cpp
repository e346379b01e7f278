/*
 * Builds small Windows executables in a temporary folder and reads their version strings and icons
 * back through the platform's calls. versionBlock() fetches a file's version data and query()
 * looks up one string in it, while icons come from PrivateExtractIconsW and are inspected through
 * iconImage(). For the damaged and hostile cases a valid file is written first, read back as bytes
 * and then cut, flipped or patched in its headers. Each test must destroy the icons it extracts,
 * because the fixture checks at the end that none is left alive.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/PinnedValues.h"
#include "winshim/exeinfo.h"
#include "winshim/support/icons.h"
#include "winshim/support/widetext.h"
#include "winshim/testing.h"
#include "winshim/testing/exeinfo.h"

namespace {

using winshim::testing::TestExecutable;
using winshim::testing::TestIcon;

class ExeInfo : public ::testing::Test {
 protected:
    void SetUp() override {
        // mkdtemp() replaces the X's in place, so the template must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/winshim-exeinfo-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("WINSHIM_ROOT", (dir_ + "/state").c_str(), 1);
    }
    void TearDown() override {
        EXPECT_EQ(winshim::testing::liveIcons(), 0) << "a test left an icon handle alive";
        // Deletes only a folder with the prefix SetUp gave it; with dir_ empty or set to anything
        // else, nothing is removed.
        if (dir_.rfind("/tmp/winshim-exeinfo-", 0) == 0) std::filesystem::remove_all(dir_);
    }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// A square icon in a single colour, so that one pixel is enough to tell which image was chosen.
// The colour is written as alpha, red, green, blue: 0x8000FF00 is a half-transparent green.
TestIcon solid(int size, std::uint32_t argb) {
    TestIcon icon;
    icon.width = icon.height = size;
    icon.argb.assign(std::size_t(size) * std::size_t(size), argb);
    return icon;
}

std::wstring query(const std::vector<BYTE>& block, const std::wstring& sub) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), sub.c_str(), &value, &length)) return L"<none>";
    return std::wstring(static_cast<const wchar_t*>(value), length ? length - 1 : 0);
}

// An empty result means the file has no readable version data. Once a size has been given, the
// read itself must succeed, and that is expected of the damaged files below as well.
std::vector<BYTE> versionBlock(const std::string& path) {
    const std::wstring wide = winshim::fromUtf8(path);
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), nullptr);
    if (size == 0) return {};
    std::vector<BYTE> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(wide.c_str(), 0, size, block.data()));
    return block;
}

TEST_F(ExeInfo, VersionStringsOfBothPeFormats) {
    for (bool is64 : {false, true}) {
        TestExecutable layout;
        layout.is64Bit = is64;
        // The key joins the language and the code page in hexadecimal: 0409 is US English, 0407
        // German and 04b0 is 1200, Unicode.
        layout.versionStrings[L"040904b0"] = {{L"FileDescription", L"Alpha Tool \u00e9"}, {L"ProductName", L"Alpha"}};
        layout.versionStrings[L"040704b0"] = {{L"FileDescription", L"Alpha Werkzeug"}};
        const std::string path = file(is64 ? "alpha64.exe" : "alpha32.exe");
        ASSERT_TRUE(winshim::testing::writeTestExecutable(path, layout));
        const auto block = versionBlock(path);
        ASSERT_FALSE(block.empty()) << path;
        EXPECT_EQ(query(block, L"\\StringFileInfo\\040904b0\\FileDescription"), L"Alpha Tool \u00e9");
        // Differs from the stored names in case at every level, and must find the string all the
        // same.
        EXPECT_EQ(query(block, L"\\stringfileinfo\\040904B0\\productname"), L"Alpha");
        EXPECT_EQ(query(block, L"\\StringFileInfo\\040704b0\\FileDescription"), L"Alpha Werkzeug");
        EXPECT_EQ(query(block, L"\\StringFileInfo\\040904b0\\CompanyName"), L"<none>");
    }
}

TEST_F(ExeInfo, FilesWithoutVersionResourcesAndDamagedFilesGiveNothing) {
    TestExecutable noVersion;
    // With an icon in it the file does have resources, so what is missing is the version entry
    // alone.
    noVersion.iconGroups = {{solid(16, 0xFF00FF00u)}};
    ASSERT_TRUE(winshim::testing::writeTestExecutable(file("plain.exe"), noVersion));
    EXPECT_TRUE(versionBlock(file("plain.exe")).empty());
    EXPECT_TRUE(versionBlock(file("missing.exe")).empty());
    std::ofstream(file("text.exe")) << "MZ but not really an executable";
    EXPECT_TRUE(versionBlock(file("text.exe")).empty());

    // Every truncation and a spread of corrupted bytes of a valid file: never a crash.
    TestExecutable layout;
    layout.versionStrings[L"040904b0"] = {{L"FileDescription", L"Damaged"}};
    layout.iconGroups = {{solid(16, 0xFF0000FFu), solid(48, 0xFFFF0000u)}};
    ASSERT_TRUE(winshim::testing::writeTestExecutable(file("good.exe"), layout));
    std::ifstream in(file("good.exe"), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cuts the file to 0, 29, 58 and so on bytes. What the calls return is of no interest here,
    // only that they come back; an icon that does come out is destroyed, or the fixture would
    // count it as left alive.
    for (std::size_t cut = 0; cut < good.size(); cut += 29) {
        std::ofstream(file("cut.exe"), std::ios::binary | std::ios::trunc) << good.substr(0, cut);
        versionBlock(file("cut.exe"));
        HICON icon = nullptr;
        if (PrivateExtractIconsW(winshim::fromUtf8(file("cut.exe")).c_str(), 0, 48, 48, &icon, nullptr, 1, 0) == 1)
            DestroyIcon(icon);
    }
    // Each round starts again from the good file and inverts one byte. The exclusive or with 0xFF
    // changes every bit, so no round can leave the file as it was.
    for (std::size_t at = 0x200; at < good.size(); at += 23) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0xFF);
        std::ofstream(file("bad.exe"), std::ios::binary | std::ios::trunc) << bad;
        versionBlock(file("bad.exe"));
        HICON icon = nullptr;
        if (PrivateExtractIconsW(winshim::fromUtf8(file("bad.exe")).c_str(), 0, 48, 48, &icon, nullptr, 1, 0) == 1)
            DestroyIcon(icon);
    }
}

// Reads four bytes, lowest first. The cast to an unsigned byte comes before the widening, because
// a plain char may be signed and 0x80 would turn into 0xFFFFFF80. The caller must make sure that
// four bytes follow the position.
std::uint32_t rd32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
// The reverse of rd32(): 0x409 is stored as 09 04 00 00. It overwrites in place and never
// lengthens the string.
void set32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = static_cast<char>(v >> (8 * i));
}

// Where the headers of an executable keep its resource section: the section table entry of
// that section and the resource data directory.
struct ResourceHeaders {
    // Both are positions in the file, for patching with set32().
    std::size_t section, directory;
    // The same section seen in two ways: where its bytes begin in the file, and its address once
    // the program is loaded.
    std::uint32_t rawOffset, rva;
};
// The four bytes at 0x3C lead to the PE signature. The signature and file header take 24 bytes,
// the optional header follows, and the section table comes after that. In a 32-bit optional header
// the data directories begin at 96, and the resource entry is the third of 8 bytes each, hence 16
// more. This holds only for a 32-bit file whose first section is the resource section.
ResourceHeaders resourceHeaders(const std::string& exe) {
    const std::size_t pe = rd32(exe, 0x3C);
    const std::size_t optionalSize = std::uint8_t(exe[pe + 20]) | std::uint8_t(exe[pe + 21]) << 8;
    ResourceHeaders h{pe + 24 + optionalSize, pe + 24 + 96 + 16, 0, 0};
    h.rawOffset = rd32(exe, h.section + 20);
    h.rva = rd32(exe, h.section + 12);
    return h;
}

// Stream buffer iterators take every byte as it is, where formatted reading would skip blanks.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A resource tree whose every level has `n` entries that all lead to the same directory of
// the next level: n icon groups' worth of entries, n times n times n paths through them.
std::string sharedDirectories(std::uint32_t n, std::uint32_t rva) {
    // A directory is a header of 16 bytes and 8 bytes for each entry. With n = 64 each takes 528,
    // so the second level is at 528, the third at 1056, the data entry at 1584, the icon directory
    // at 1600, and the whole is 1608 bytes long.
    const std::uint32_t a = 16 + 8 * n, b = a + 16 + 8 * n, data = b + 16 + 8 * n, group = data + 16;
    std::string r(group + 8, '\0');
    // Bytes 14 and 15 of a directory's header hold the number of entries with numeric ids, low
    // byte first, so n must fit in 16 bits.
    for (std::uint32_t dir : {0u, a, b}) r[dir + 14] = static_cast<char>(n), r[dir + 15] = static_cast<char>(n >> 8);
    for (std::uint32_t i = 0; i < n; ++i) {
        set32(r, 16 + 8 * i, 14);  // RT_GROUP_ICON
        // The top bit marks the offset as leading to another directory. The entries of the third
        // level leave it clear, because theirs leads to the data itself.
        set32(r, 16 + 8 * i + 4, 0x80000000u | a);
        set32(r, a + 16 + 8 * i, 100 + i);
        set32(r, a + 16 + 8 * i + 4, 0x80000000u | b);
        set32(r, b + 16 + 8 * i, 0x409 + i);
        set32(r, b + 16 + 8 * i + 4, data);
    }
    // Offsets inside the tree count from the start of the section, but the data entry holds an
    // address in the loaded program, so the section's address is added.
    set32(r, data, rva + group);
    set32(r, data + 4, 6);
    r[group + 2] = 1;  // an icon directory without images
    return r;
}

// Executables are read from any installed application's folder, so anyone can place a
// hostile one there. Directories shared by every entry of a level are walked once, and a
// section claimed larger than the file is refused before any memory is taken for it.
TEST_F(ExeInfo, HostileResourceLayoutsCostLittle) {
    TestExecutable layout;
    layout.versionStrings[L"040904b0"] = {{L"FileDescription", L"Base"}};
    ASSERT_TRUE(winshim::testing::writeTestExecutable(file("base.exe"), layout));
    const std::string base = readFile(file("base.exe"));
    const ResourceHeaders h = resourceHeaders(base);

    constexpr std::uint32_t n = 64;
    const std::string rsrc = sharedDirectories(n, h.rva);
    // Everything from the start of the old resource data on is dropped, and the new tree becomes
    // the end of the file.
    std::string shared = base.substr(0, h.rawOffset) + rsrc;
    // The size stands in three places, the section's size in memory, its size in the file and the
    // resource directory's size, and all are brought in line with the new tree.
    set32(shared, h.section + 8, static_cast<std::uint32_t>(rsrc.size()));
    set32(shared, h.section + 16, static_cast<std::uint32_t>(rsrc.size()));
    set32(shared, h.directory + 4, static_cast<std::uint32_t>(rsrc.size()));
    std::ofstream(file("shared.exe"), std::ios::binary | std::ios::trunc) << shared;
    const std::wstring sharedPath = winshim::fromUtf8(file("shared.exe"));
    // Asked for no icons, the call returns the number of groups. 64 entries on each of the first
    // two levels would make 4096 if every path were followed.
    EXPECT_EQ(PrivateExtractIconsW(sharedPath.c_str(), 0, 32, 32, nullptr, nullptr, 0, 0), 1u)
        << "one path through the shared directories, not " << n * n;

    std::string huge = base;
    // Claims 256 MiB of section data in a file that holds only a small part of that.
    set32(huge, h.section + 16, 256u << 20);
    std::ofstream(file("huge.exe"), std::ios::binary | std::ios::trunc) << huge;
    const std::wstring hugePath = winshim::fromUtf8(file("huge.exe"));
    EXPECT_EQ(GetFileVersionInfoSizeW(hugePath.c_str(), nullptr), 0u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // With little memory to spare, reading the file must not even try to take the section's size.
    pid_t child = ::fork();
    // The limit is set in a child process so that the test program keeps its own memory. The child
    // leaves through _exit(), which runs none of the parent's exit handlers. Its status tells the
    // outcome: 0 refused as expected, 2 no limit could be set, 3 a size was returned, 4 an
    // exception such as a failed allocation.
    if (child == 0) {
        std::ifstream status("/proc/self/status");
        std::string line;
        rlim_t data = 0;
        while (std::getline(status, line))
            if (line.rfind("VmData:", 0) == 0) data = std::stoull(line.substr(7)) * 1024;
        // Leaves 16 MiB above what is in use, far less than the 256 MiB claimed, so an attempt to
        // take the claimed size fails. VmData is given in kB, hence the factor 1024 above.
        const rlimit limit{data + (16u << 20), data + (16u << 20)};
        if (data == 0 || ::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(2);
        try {
            ::_exit(GetFileVersionInfoSizeW(hugePath.c_str(), nullptr) == 0 ? 0 : 3);
        } catch (...) {
            ::_exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status, so this is checked before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(ExeInfo, IconsAreChosenByGroupAndSize) {
    TestExecutable layout;
    TestIcon png;
    png.width = png.height = 64;
    // The PNG signature and the start of its header, with width and height 64, but no pixel data:
    // the image cannot be decoded, only handed on.
    png.png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 64, 0, 0, 0, 64};
    // The first group lists its sizes out of order, 16, 48, 32, so that neither the first nor the
    // last image is the right one for 48.
    layout.iconGroups = {
        {solid(16, 0xFF0000FFu), solid(48, 0xFFFF0000u), solid(32, 0xFF00FF00u)}, {solid(32, 0x8000FF00u)}, {png}};
    const std::wstring path = winshim::fromUtf8(file("icons.exe"));
    ASSERT_TRUE(winshim::testing::writeTestExecutable(file("icons.exe"), layout));

    EXPECT_EQ(PrivateExtractIconsW(path.c_str(), 0, 48, 48, nullptr, nullptr, 0, 0), 3u) << "the number of groups";
    struct Case {
        int index;
        int naturalSize;
        std::uint32_t pixel;
    };
    // Index 0 finds an image of exactly 48. Index 1 has only one of 32, which keeps its own size
    // while the target stays 48. A negative index names a resource id: -101 gives the same picture
    // as index 1, the group with id 101.
    for (const Case& c : {Case{0, 48, 0xFFFF0000u}, Case{1, 32, 0x8000FF00u}, Case{-101, 32, 0x8000FF00u}}) {
        HICON icon = nullptr;
        UINT id = 0;
        ASSERT_EQ(PrivateExtractIconsW(path.c_str(), c.index, 48, 48, &icon, &id, 1, 0), 1u) << c.index;
        winshim::icons::IconImage image;
        ASSERT_TRUE(winshim::icons::iconImage(icon, image));
        EXPECT_EQ(image.width, c.naturalSize);
        EXPECT_EQ(image.targetWidth, 48);
        ASSERT_FALSE(image.argb.empty());
        EXPECT_EQ(image.argb[0], c.pixel);
        EXPECT_EQ(winshim::testing::liveIcons(), 1);
        EXPECT_TRUE(DestroyIcon(icon));
        // A handle is good for one destruction; the second must be refused.
        EXPECT_FALSE(DestroyIcon(icon));
    }
    HICON icon = nullptr;
    ASSERT_EQ(PrivateExtractIconsW(path.c_str(), 2, 48, 48, &icon, nullptr, 1, 0), 1u);
    winshim::icons::IconImage image;
    ASSERT_TRUE(winshim::icons::iconImage(icon, image));
    // PNG data comes through byte for byte, not turned into pixels.
    EXPECT_EQ(image.png, png.png);
    EXPECT_EQ(image.width, 64);
    DestroyIcon(icon);

    EXPECT_EQ(PrivateExtractIconsW(path.c_str(), 3, 48, 48, &icon, nullptr, 1, 0), 0u) << "beyond the groups";
    EXPECT_EQ(PrivateExtractIconsW(L"/nonexistent/app.exe", 0, 48, 48, &icon, nullptr, 1, 0), 0u);
}

TEST_F(ExeInfo, TheSharedApplicationIconIsNeverDestroyed) {
    HICON shared = LoadIconW(nullptr, IDI_APPLICATION);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(LoadIconW(nullptr, IDI_APPLICATION), shared);
    // Destroying the shared icon reports success but has no effect: its image can still be read
    // afterwards, and it is never counted among the live icons.
    EXPECT_TRUE(DestroyIcon(shared));
    winshim::icons::IconImage image;
    EXPECT_TRUE(winshim::icons::iconImage(shared, image));
    EXPECT_GT(image.width, 0);
    EXPECT_EQ(winshim::testing::liveIcons(), 0);
}

}  // namespace

TEST(ExeInfoValues, PinnedConstants) {
    tkxtest::expectPinned({TKX_PIN(ERROR_RESOURCE_TYPE_NOT_FOUND, 1813)});
    // The name is no real pointer but a resource number in the place of one, so its value is
    // compared as an integer.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(IDI_APPLICATION), 32512u);
}
