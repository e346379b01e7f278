// Builds small PE files with a resource section (version strings and icons) for tests.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "winshim/support/widetext.h"
#include "winshim/testing/exeinfo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Assembles a one-section PE image in memory and writes it out in one go. writeTestExecutable
// turns the layout into leaves, each a type, an id and its bytes; versionResource and dibIcon
// produce the bytes, and resourceSection arranges the leaves into the directory tree. The put
// helpers append little-endian numbers, while the set helpers overwrite bytes that must already
// exist, which is why buffers are sized before they are patched.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void set16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void pad4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}
void putUtf16(Bytes& b, const std::wstring& text) {
    for (char16_t c : winshim::toUtf16(text)) put16(b, c);
    put16(b, 0);
}

// One node of a version resource: header, key, value, children.
Bytes versionNode(const std::wstring& key, const Bytes& value, std::uint16_t valueLength, std::uint16_t type,
                  const std::vector<Bytes>& children) {
    // Padding is counted from the start of this node. It still holds inside a parent, because each
    // child is inserted at a multiple of four.
    Bytes b;
    // Room for the node's length, filled in at the end once the children are in.
    put16(b, 0);
    put16(b, valueLength);
    put16(b, type);
    putUtf16(b, key);
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const auto& child : children) {
        pad4(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    // The length covers the children but no padding after the node; the parent adds that before
    // its next child.
    set16(b, 0, static_cast<std::uint32_t>(b.size()));
    return b;
}

Bytes versionResource(const std::map<std::wstring, std::map<std::wstring, std::wstring>>& tables) {
    std::vector<Bytes> tableNodes;
    for (const auto& [table, strings] : tables) {
        std::vector<Bytes> stringNodes;
        for (const auto& [name, value] : strings) {
            Bytes text;
            putUtf16(text, value);
            // The value length of a text counts UTF-16 units with the terminator, not bytes: "1.0"
            // gives 4.
            stringNodes.push_back(
                versionNode(name, text, static_cast<std::uint16_t>(winshim::toUtf16(value).size() + 1), 1, {}));
        }
        tableNodes.push_back(versionNode(table, {}, 0, 1, stringNodes));
    }
    // The fixed-information value: signature and structure version, then zeros up to 52 bytes.
    Bytes fixed;
    put32(fixed, 0xFEEF04BDu);
    put32(fixed, 0x00010000u);
    fixed.resize(52, 0);
    return versionNode(L"VS_VERSION_INFO", fixed, 52, 0, {versionNode(L"StringFileInfo", {}, 0, 1, tableNodes)});
}

Bytes dibIcon(const winshim::testing::TestIcon& icon) {
    Bytes b;
    const std::uint32_t w = std::uint32_t(icon.width), h = std::uint32_t(icon.height);
    // Mask rows hold one bit per pixel, rounded up to 32 bits: a width of 17 takes 4 bytes, 33
    // takes 8.
    const std::uint32_t maskStride = ((w + 31) / 32) * 4;
    put32(b, 40);
    put32(b, w);
    // An icon's bitmap header states twice the height, as it counts the colour rows and the mask
    // rows together.
    put32(b, h * 2);
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    put32(b, w * h * 4 + maskStride * h);
    for (int i = 0; i < 4; ++i) put32(b, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Bitmap rows run from the bottom up, so y = 0 reads the last source row. at() throws
            // if the icon has fewer pixels than its size calls for.
            const std::uint32_t px = icon.argb.at(std::size_t(h - 1 - y) * w + x);
            b.push_back(static_cast<std::uint8_t>(px));
            b.push_back(static_cast<std::uint8_t>(px >> 8));
            b.push_back(static_cast<std::uint8_t>(px >> 16));
            b.push_back(static_cast<std::uint8_t>(px >> 24));
        }
    }
    // An all-zero mask masks nothing out; the alpha bytes carry the transparency.
    b.resize(b.size() + std::size_t(maskStride) * h, 0);
    return b;
}

struct Leaf {
    std::uint32_t type;
    std::uint32_t id;
    Bytes data;
};

// The resource section at `rva`: types, ids and one language (US English) per resource.
Bytes resourceSection(std::vector<Leaf> leaves, std::uint32_t rva) {
    // Grouping by type is what lets the type list below compare neighbours only, and lets a single
    // running leaf index match the directories later.
    std::sort(leaves.begin(), leaves.end(),
              [](const Leaf& a, const Leaf& b) { return a.type != b.type ? a.type < b.type : a.id < b.id; });
    std::vector<std::uint32_t> types;
    for (const auto& l : leaves)
        if (types.empty() || types.back() != l.type) types.push_back(l.type);
    auto idsOf = [&](std::uint32_t type) {
        return std::count_if(leaves.begin(), leaves.end(), [&](const Leaf& l) { return l.type == type; });
    };
    // All offsets are fixed before a byte is written: root, type directories, language
    // directories, data entries, data. With one leaf in each of two types they start at 0, 32, 80,
    // 128 and 160. Children thus lie after their parents, which PeResources::walk requires.
    std::size_t offset = 16 + 8 * types.size();
    std::vector<std::size_t> typeDir;
    for (auto t : types) {
        typeDir.push_back(offset);
        offset += 16 + 8 * std::size_t(idsOf(t));
    }
    std::vector<std::size_t> langDir, dataEntry, dataAt;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        langDir.push_back(offset);
        offset += 16 + 8;
    }
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        dataEntry.push_back(offset);
        offset += 16;
    }
    for (const auto& l : leaves) {
        dataAt.push_back(offset);
        // Each blob starts on a multiple of four: 5 bytes at 160 end at 165, so the next begins at
        // 168.
        offset = (offset + l.data.size() + 3) & ~std::size_t{3};
    }
    Bytes b(offset, 0);
    // Offset 14 counts the entries with numeric ids; the count of named ones at 12 stays zero from
    // the fill.
    auto directory = [&b](std::size_t at, std::size_t ids) { set16(b, at + 14, static_cast<std::uint32_t>(ids)); };
    directory(0, types.size());
    std::size_t leaf = 0;
    for (std::size_t t = 0; t < types.size(); ++t) {
        set32(b, 16 + 8 * t, types[t]);
        // The high bit marks the target as another directory; the language entry below leaves it
        // clear to point at a data entry.
        set32(b, 16 + 8 * t + 4, 0x80000000u | static_cast<std::uint32_t>(typeDir[t]));
        const std::size_t n = std::size_t(idsOf(types[t]));
        directory(typeDir[t], n);
        for (std::size_t k = 0; k < n; ++k, ++leaf) {
            set32(b, typeDir[t] + 16 + 8 * k, leaves[leaf].id);
            set32(b, typeDir[t] + 16 + 8 * k + 4, 0x80000000u | static_cast<std::uint32_t>(langDir[leaf]));
            directory(langDir[leaf], 1);
            set32(b, langDir[leaf] + 16, 0x409);
            set32(b, langDir[leaf] + 20, static_cast<std::uint32_t>(dataEntry[leaf]));
            // Data entries hold an address in the loaded image, hence the added rva, while
            // directory targets count from the section start.
            set32(b, dataEntry[leaf], rva + static_cast<std::uint32_t>(dataAt[leaf]));
            set32(b, dataEntry[leaf] + 4, static_cast<std::uint32_t>(leaves[leaf].data.size()));
            std::copy(leaves[leaf].data.begin(), leaves[leaf].data.end(), b.begin() + long(dataAt[leaf]));
        }
    }
    return b;
}

}  // namespace

namespace winshim::testing {

bool writeTestExecutable(const std::string& path, const TestExecutable& layout) {
    constexpr std::uint32_t kRva = 0x1000, kFileAlign = 0x200;
    std::vector<Leaf> leaves;
    if (!layout.versionStrings.empty()) leaves.push_back(Leaf{16, 1, versionResource(layout.versionStrings)});
    // Runs on across the groups, so icon ids are unique in the whole file.
    std::uint32_t nextIcon = 1;
    for (std::size_t g = 0; g < layout.iconGroups.size(); ++g) {
        Bytes dir;
        put16(dir, 0);
        put16(dir, 1);
        put16(dir, static_cast<std::uint32_t>(layout.iconGroups[g].size()));
        for (const auto& icon : layout.iconGroups[g]) {
            Bytes image = icon.png.empty() ? dibIcon(icon) : Bytes(icon.png.begin(), icon.png.end());
            dir.push_back(static_cast<std::uint8_t>(icon.width >= 256 ? 0 : icon.width));
            dir.push_back(static_cast<std::uint8_t>(icon.height >= 256 ? 0 : icon.height));
            dir.push_back(0);
            dir.push_back(0);
            put16(dir, 1);
            put16(dir, 32);
            put32(dir, static_cast<std::uint32_t>(image.size()));
            // Ties the group entry to its image: the leaf below takes this same id before the
            // counter moves on.
            put16(dir, nextIcon);
            leaves.push_back(Leaf{3, nextIcon++, std::move(image)});
        }
        // Groups get ids 100, 101 and so on, so index 1 and index -101 both reach the second one.
        leaves.push_back(Leaf{14, static_cast<std::uint32_t>(100 + g), std::move(dir)});
    }
    // Sixteen zero bytes are a root directory without entries: the file still loads and lists no
    // resources.
    Bytes rsrc = leaves.empty() ? Bytes(16, 0) : resourceSection(leaves, kRva);
    // Rounded up to whole file blocks: 600 bytes become 1024.
    const std::size_t rawSize = (rsrc.size() + kFileAlign - 1) / kFileAlign * kFileAlign;

    const std::uint16_t optionalSize = layout.is64Bit ? 240 : 224;
    // One 0x200 block holds all headers: even the 64-bit form ends at 368 bytes, so the section
    // data can start right after it.
    Bytes f(kFileAlign, 0);
    f[0] = 'M';
    f[1] = 'Z';
    set32(f, 0x3C, 0x40);
    std::size_t p = 0x40;
    f[p] = 'P';
    f[p + 1] = 'E';
    set16(f, p + 4, layout.is64Bit ? 0x8664 : 0x14C);
    set16(f, p + 6, 1);
    set16(f, p + 20, optionalSize);
    set16(f, p + 22, 0x0102);
    const std::size_t opt = p + 24;
    set16(f, opt, layout.is64Bit ? 0x20B : 0x10B);
    const std::size_t sizeOfImageAt = opt + 56, headersAt = opt + 60, subsystemAt = opt + 68;
    set32(f, opt + 32, 0x1000);  // section alignment
    set32(f, opt + 36, kFileAlign);
    set32(f, sizeOfImageAt, kRva + static_cast<std::uint32_t>((rsrc.size() + 0xFFF) & ~std::size_t{0xFFF}));
    set32(f, headersAt, kFileAlign);
    set16(f, subsystemAt, 2);
    const std::size_t countAt = opt + (layout.is64Bit ? 108 : 92);
    const std::size_t dirsAt = opt + (layout.is64Bit ? 112 : 96);
    set32(f, countAt, 16);
    // Directory 2, at 8 bytes each, is the resource directory.
    set32(f, dirsAt + 16, kRva);
    set32(f, dirsAt + 20, static_cast<std::uint32_t>(rsrc.size()));
    const std::size_t section = opt + optionalSize;
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    std::copy(name, name + 8, f.begin() + long(section));
    // The exact size goes here and the padded one into the raw size, so this must run before rsrc
    // is resized.
    set32(f, section + 8, static_cast<std::uint32_t>(rsrc.size()));
    set32(f, section + 12, kRva);
    set32(f, section + 16, static_cast<std::uint32_t>(rawSize));
    set32(f, section + 20, kFileAlign);
    set32(f, section + 36, 0x40000040u);
    rsrc.resize(rawSize, 0);
    f.insert(f.end(), rsrc.begin(), rsrc.end());

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    // An open that failed also ends here as false, since the stream keeps its error state.
    return static_cast<bool>(out);
}

}  // namespace winshim::testing
