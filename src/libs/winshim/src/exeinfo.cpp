// Version resources and icons read from PE files. Every offset and size taken from the file is
// checked against what was read: a damaged or hostile file gives "no resource", never a crash.

#include "winshim/exeinfo.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "exeinfo_pe.h"
#include "winshim/faults.h"
#include "winshim/lasterror.h"
#include "winshim/processes.h"
#include "winshim/testing/exeinfo.h"

namespace winshim::exeinfo::detail {

namespace {

// Puts the bytes together in little-endian order, so neither the alignment of p nor the host's
// byte order matters: 4D 5A reads as 0x5A4D. The caller has checked that the bytes are there.
std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t rd32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A longer section is read up to this size. Entries whose data reaches past the cut then fail the
// range checks in walk and are left out.
constexpr std::size_t kMaxResourceSection = 64u << 20;
// Far more resources than any executable has; a directory tree beyond it is hostile.
constexpr std::size_t kMaxResourceEntries = 1u << 16;

// The size is checked against the file before anything is allocated: a header may claim
// a section far larger than the file it is in.
bool readAt(std::ifstream& in, std::uint64_t fileSize, std::uint64_t offset, std::size_t size,
            std::vector<std::uint8_t>& out) {
    // Subtracting only after the first test keeps the unsigned difference from wrapping: in an
    // 80-byte file, offset 100 stops at once, and offset 70 with size 20 fails because 10 bytes
    // remain.
    if (offset > fileSize || fileSize - offset < size) return false;
    out.assign(size, 0);
    // A failed state left by an earlier read would make the seek fail too.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) return false;
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
}

}  // namespace

// Follows the headers to the section that holds the resource directory, keeps its bytes in
// section_ and lets walk fill entries_. After false entries_ is empty, so ofType finds nothing;
// true says that the section was read, even if walk kept no entry.
bool PeResources::load(const std::string& path) {
    entries_.clear();
    section_.clear();
    visited_.clear();
    walked_ = 0;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    // The file was opened at its end, so the position is its size.
    const std::streamoff end = in.tellg();
    if (end < 0) return false;
    const auto fileSize = static_cast<std::uint64_t>(end);
    std::vector<std::uint8_t> dos;
    if (!readAt(in, fileSize, 0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const std::uint32_t peOffset = rd32(&dos[0x3C]);
    std::vector<std::uint8_t> head;
    if (!readAt(in, fileSize, peOffset, 24, head) || std::memcmp(head.data(), "PE\0\0", 4) != 0) return false;
    // head is the 4-byte signature followed by the 20-byte COFF header, so that header's fields at
    // 2 and 16 are found at 6 and 20.
    const std::uint16_t sections = rd16(&head[6]);
    const std::uint16_t optionalSize = rd16(&head[20]);
    if (sections == 0 || sections > 96 || optionalSize < 96) return false;
    std::vector<std::uint8_t> optional;
    if (!readAt(in, fileSize, std::uint64_t{peOffset} + 24, optionalSize, optional)) return false;
    const std::uint16_t magic = rd16(&optional[0]);
    // PE32 (0x10b) and PE32+ (0x20b) differ in the width of some fields, which puts the directory
    // count and the directories 16 bytes further on in PE32+.
    std::size_t countAt = 0, dirsAt = 0;
    if (magic == 0x10b) {
        countAt = 92;
        dirsAt = 96;
    } else if (magic == 0x20b) {
        countAt = 108;
        dirsAt = 112;
    } else {
        return false;
    }
    // The resource table is the third directory, so three entries of 8 bytes must fit: 96 + 24 =
    // 120 bytes for PE32, 112 + 24 = 136 for PE32+. This also covers the count read on the next
    // line.
    if (optionalSize < dirsAt + 3 * 8) return false;
    if (rd32(&optional[countAt]) < 3) return false;
    const std::uint32_t resourceRva = rd32(&optional[dirsAt + 2 * 8]);
    const std::uint32_t resourceSize = rd32(&optional[dirsAt + 2 * 8 + 4]);
    if (resourceRva == 0 || resourceSize == 0) return false;

    std::vector<std::uint8_t> table;
    if (!readAt(in, fileSize, std::uint64_t{peOffset} + 24 + optionalSize, std::size_t{sections} * 40, table)) return false;
    for (std::uint16_t i = 0; i < sections; ++i) {
        const std::uint8_t* s = &table[std::size_t{i} * 40];
        const std::uint32_t virtualSize = rd32(s + 8);
        const std::uint32_t virtualAddress = rd32(s + 12);
        const std::uint32_t rawSize = rd32(s + 16);
        const std::uint32_t rawOffset = rd32(s + 20);
        // Either size may be the larger one, so the larger decides whether the section covers the
        // address: a section at 0x3000 with span 0x1000 holds 0x3FFF but not 0x4000.
        const std::uint32_t span = std::max(virtualSize, rawSize);
        if (resourceRva < virtualAddress || resourceRva - virtualAddress >= span) continue;
        const std::size_t size = std::min<std::size_t>(rawSize, kMaxResourceSection);
        if (!readAt(in, fileSize, rawOffset, size, section_)) return false;
        // Set before the walk, which needs it to turn the addresses in data entries into offsets
        // within section_.
        sectionRva_ = virtualAddress;
        rootOffset_ = resourceRva - virtualAddress;
        walk(rootOffset_, 0, 0, 0, 0);
        return true;
    }
    return false;
}

// Level 0: types, level 1: names, level 2: languages; then the data entries. Each
// directory is walked once, however many entries point to it: entries that all share the
// next level's directory would otherwise multiply the work by their count at every level.
void PeResources::walk(std::uint32_t offset, int level, std::uint32_t type, std::uint32_t id, std::uint32_t) {
    if (level > 2 || offset > section_.size() || section_.size() - offset < 16) return;
    if (!visited_.insert(offset).second) return;
    const std::uint8_t* dir = &section_[offset];
    // After the 16-byte header come the named entries and then the numbered ones, 8 bytes each.
    // Their two counts are added and the slots read as one array, which must fit in the rest of
    // the section.
    const std::size_t count = std::size_t{rd16(dir + 12)} + rd16(dir + 14);
    if (count > 4096 || (section_.size() - offset - 16) / 8 < count) return;
    for (std::size_t i = 0; i < count; ++i) {
        // walked_ runs on through the recursion, so the limit holds for the whole tree and not per
        // directory. Entries found before it is reached stay.
        if (++walked_ > kMaxResourceEntries) return;
        const std::uint8_t* e = dir + 16 + i * 8;
        const std::uint32_t name = rd32(e);
        const std::uint32_t target = rd32(e + 4);
        const bool named = (name & 0x80000000u) != 0;
        // Numeric ids are cut to 16 bits, so 0xFFFFFFFF cannot collide with one and stands for any
        // named type or resource; the name itself is not kept.
        const std::uint32_t value = named ? 0xFFFFFFFFu : (name & 0xFFFFu);
        // The top bit marks a subdirectory: 0x80000018 leads to the directory at 0x18. Without it
        // the target is a data entry, which is accepted only at the language level.
        if (target & 0x80000000u) {
            const std::uint32_t sub = target & 0x7FFFFFFFu;
            if (sub <= offset) continue;  // directories only point forward: no loops
            if (level == 0) walk(sub, 1, value, 0, 0);
            else if (level == 1) walk(sub, 2, type, named ? 0xFFFFFFFFu : value, 0);
        } else if (level == 2) {
            if (target > section_.size() || section_.size() - target < 16) continue;
            // A data entry gives its bytes by address in the loaded image: 0x3100 in a section at
            // 0x3000 becomes offset 0x100. The range is checked here because bytes() copies
            // without a check.
            const std::uint32_t rva = rd32(&section_[target]);
            const std::uint32_t size = rd32(&section_[target + 4]);
            if (rva < sectionRva_ || rva - sectionRva_ > section_.size() || section_.size() - (rva - sectionRva_) < size)
                continue;
            entries_.push_back(Entry{type, id, rva - sectionRva_, size});
        }
    }
}

// Languages of one id follow each other in walk order, so comparing with the last one kept leaves
// the first language of each. Named resources share one id and cannot be told apart by it, so they
// are all kept.
std::vector<PeResources::Entry> PeResources::ofType(std::uint32_t type) const {
    std::vector<Entry> out;
    for (const auto& e : entries_)
        if (e.type == type && (out.empty() || out.back().id != e.id || e.id == 0xFFFFFFFFu)) out.push_back(e);
    return out;
}

// The entry must come from this object's latest load: its offset and size were checked against
// that section_.
std::vector<std::uint8_t> PeResources::bytes(const Entry& e) const {
    return std::vector<std::uint8_t>(section_.begin() + e.offset, section_.begin() + e.offset + e.size);
}

}  // namespace winshim::exeinfo::detail

namespace {

using winshim::exeinfo::detail::PeResources;
using winshim::icons::IconImage;

constexpr std::uint32_t RT_ICON = 3;
constexpr std::uint32_t RT_GROUP_ICON = 14;
constexpr std::uint32_t RT_VERSION = 16;
constexpr std::uint32_t kBlockMagic = 0x49565357;  // "WSVI"

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t rd32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return s;
}

// Reads UTF-16LE up to a zero unit or the end of the range. bytesUsed counts the terminator when
// there is one, so the caller can find what follows the text: "AB" with its zero uses 6 bytes.
std::wstring utf16At(const std::uint8_t* p, std::size_t maxBytes, std::size_t* bytesUsed) {
    std::u16string units;
    std::size_t i = 0;
    for (; i + 1 < maxBytes; i += 2) {
        const char16_t c = rd16(p + i);
        if (c == 0) {
            i += 2;
            break;
        }
        units.push_back(c);
    }
    if (bytesUsed) *bytesUsed = i;
    std::wstring out;
    for (std::size_t k = 0; k < units.size(); ++k) {
        char32_t c = units[k];
        if (c >= 0xD800 && c < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000) {
            // Joins a surrogate pair into one wide character, as wchar_t is 32 bits wide on Linux:
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate is passed
            // on as it is.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[k + 1] - 0xDC00);
            ++k;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

// Rounds up to a multiple of 4, where values and children start in a version block: 38 becomes 40,
// and 40 stays.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Collects "\StringFileInfo\<table>\<name>" = value from a VS_VERSIONINFO tree.
void parseVersionBlock(const std::uint8_t* p, std::size_t avail, const std::wstring& path, int depth,
                       std::map<std::wstring, std::wstring>& out) {
    // Depth 0 is the root, 1 StringFileInfo, 2 a table for one language and code page, 3 a single
    // string. Each block starts with its length, value length and type, 2 bytes apiece, and then
    // its key.
    if (depth > 4 || avail < 6) return;
    const std::size_t length = rd16(p);
    if (length < 6 || length > avail) return;
    const std::size_t valueLength = rd16(p + 2);
    const std::uint16_t type = rd16(p + 4);
    std::size_t keyBytes = 0;
    const std::wstring key = utf16At(p + 6, length - 6, &keyBytes);
    // The root's key VS_VERSION_INFO takes 32 bytes with its zero, so its value starts at 6 + 32 =
    // 38, rounded up to 40.
    std::size_t offset = align4(6 + keyBytes);
    // The root's key is left out, so paths begin with "\StringFileInfo", the form that callers ask
    // for.
    const std::wstring here = depth == 0 ? std::wstring() : path + L"\\" + key;
    // Text values (type 1) give their length in 16-bit units, binary ones in bytes.
    const std::size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
    if (depth == 3) {
        // The text ends at its zero or at the end of the block; valueLength only tells whether
        // there is a value.
        if (offset < length && valueLength > 0) out[here] = utf16At(p + offset, length - offset, nullptr);
        return;
    }
    offset = align4(offset + valueBytes);
    while (offset + 6 <= length) {
        const std::size_t childLength = rd16(p + offset);
        // A child shorter than its own header would stall the loop, and one longer than the rest
        // would leave the block. Either ends the loop, and strings already collected stay.
        if (childLength < 6 || childLength > length - offset) break;
        // The filter applies to the root's children alone: it passes over VarFileInfo, which holds
        // translation codes and no strings.
        if (depth > 0 || lower(utf16At(p + offset + 6, childLength - 6, nullptr)) == L"stringfileinfo")
            parseVersionBlock(p + offset, childLength, here, depth + 1, out);
        offset = align4(offset + childLength);
    }
}

// Nothing at all means no readable file or no version resource; an empty map means a version
// resource without strings, which still counts as success for the callers. With several version
// resources the first is used.
std::optional<std::map<std::wstring, std::wstring>> versionStrings(LPCWSTR fileName) {
    if (!fileName) return std::nullopt;
    const std::string path = winshim::resolveToLinuxPath(fileName, false);
    PeResources pe;
    if (path.empty() || !pe.load(path)) return std::nullopt;
    const auto versions = pe.ofType(RT_VERSION);
    if (versions.empty()) return std::nullopt;
    const auto bytes = pe.bytes(versions.front());
    std::map<std::wstring, std::wstring> out;
    parseVersionBlock(bytes.data(), bytes.size(), std::wstring(), 0, out);
    return out;
}

// The block: magic, count, then per value its key and text lengths and both texts with terminators.
std::vector<std::uint8_t> makeBlock(const std::map<std::wstring, std::wstring>& values) {
    // Keys are stored in lower case, which VerQueryValueW relies on when it compares. An empty map
    // gives the 8-byte head alone; one value with a 3-character key and 2-character text adds 8 +
    // 16 + 12 bytes with 4-byte wchar_t, 44 in total.
    std::vector<std::uint8_t> block;
    auto put32 = [&block](std::uint32_t v) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
        block.insert(block.end(), b, b + 4);
    };
    auto putText = [&block](const std::wstring& t) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(t.c_str());
        block.insert(block.end(), b, b + (t.size() + 1) * sizeof(wchar_t));
    };
    put32(kBlockMagic);
    put32(static_cast<std::uint32_t>(values.size()));
    for (const auto& [key, value] : values) {
        put32(static_cast<std::uint32_t>(key.size()));
        put32(static_cast<std::uint32_t>(value.size()));
        putText(lower(key));
        putText(value);
    }
    return block;
}

// ---- icons ----

std::mutex& iconMutex() {
    // Guards iconTable() and nextIcon; every access to them holds it.
    static std::mutex m;
    return m;
}
std::map<std::uintptr_t, IconImage>& iconTable() {
    static std::map<std::uintptr_t, IconImage> table;
    return table;
}
// Handles are numbers, not pointers. They start above kApplicationIcon and only grow, so a new
// icon cannot get the handle of a destroyed one.
std::uintptr_t nextIcon = 0x20000;
constexpr std::uintptr_t kApplicationIcon = 0x1FF00;

const IconImage& applicationIcon() {
    static const IconImage image = [] {
        IconImage i;
        i.width = i.height = i.targetWidth = i.targetHeight = 32;
        i.argb.assign(32 * 32, 0xFF2D6CDFu);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (x < 2 || y < 2 || x > 29 || y > 29) i.argb[std::size_t(y) * 32 + std::size_t(x)] = 0xFFFFFFFFu;
        return i;
    }();
    return image;
}

HICON addIcon(IconImage image) {
    std::lock_guard<std::mutex> lock(iconMutex());
    const std::uintptr_t id = nextIcon;
    nextIcon += 8;
    iconTable()[id] = std::move(image);
    return reinterpret_cast<HICON>(id);
}

// Decodes an icon's bitmap: header, palette, colour rows, then a mask of one bit per pixel. The
// result is top-down ARGB. When it returns false, out may already be partly filled and must not be
// used.
bool decodeDib(const std::vector<std::uint8_t>& d, IconImage& out) {
    if (d.size() < 40 || rd32(d.data()) < 40) return false;
    const std::uint32_t headerSize = rd32(d.data());
    const std::int32_t width = static_cast<std::int32_t>(rd32(&d[4]));
    // The header counts the colour rows and the mask rows together, so a 32-pixel icon says 64. A
    // negative height, which marks top-down rows, is turned down below.
    const std::int32_t height = static_cast<std::int32_t>(rd32(&d[8])) / 2;
    const std::uint16_t bits = rd16(&d[14]);
    const std::uint32_t compression = rd32(&d[16]);
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024 || compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    std::size_t paletteCount = 0;
    if (bits <= 8) {
        const std::uint32_t used = rd32(&d[32]);
        // A count of 0 means a full palette: 2, 16 or 256 colours for 1, 4 or 8 bits.
        paletteCount = used ? used : (1u << bits);
        if (paletteCount > 256) return false;
    }
    const std::size_t paletteAt = headerSize;
    const std::size_t pixelsAt = paletteAt + paletteCount * 4;
    // Rows are padded to 4 bytes: 17 pixels of 24 bits are 408 bits, which makes 13 words or 52
    // bytes. A mask row of the same width takes 4 bytes.
    const std::size_t stride = ((std::size_t(width) * bits + 31) / 32) * 4;
    const std::size_t maskStride = ((std::size_t(width) + 31) / 32) * 4;
    const std::size_t maskAt = pixelsAt + stride * std::size_t(height);
    if (pixelsAt > d.size() || d.size() - pixelsAt < stride * std::size_t(height)) return false;
    // A missing or cut-off mask is no error; the pixels then count as opaque where the mask would
    // have decided.
    const bool haveMask = d.size() >= maskAt + maskStride * std::size_t(height);
    out.width = width;
    out.height = height;
    out.argb.assign(std::size_t(width) * std::size_t(height), 0);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up, so row 0 of the result is the last one in the data.
        const std::uint8_t* row = &d[pixelsAt + stride * std::size_t(height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            std::uint32_t argb = 0;
            if (bits == 32) {
                const std::uint8_t* px = row + x * 4;
                argb = (std::uint32_t(px[3]) << 24) | (std::uint32_t(px[2]) << 16) | (std::uint32_t(px[1]) << 8) | px[0];
                anyAlpha = anyAlpha || px[3] != 0;
            } else if (bits == 24) {
                const std::uint8_t* px = row + x * 3;
                argb = 0xFF000000u | (std::uint32_t(px[2]) << 16) | (std::uint32_t(px[1]) << 8) | px[0];
            } else {
                const std::size_t bit = std::size_t(x) * bits;
                const std::uint8_t byte = row[bit / 8];
                // The leftmost pixel sits in the highest bits. With 4 bits per pixel, x = 3 starts
                // at bit 12: byte 1, shift 8 - 4 - 4 = 0, so its low half. A short palette may not
                // cover the index, hence the check that follows.
                const std::size_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= paletteCount) return false;
                const std::uint8_t* c = &d[paletteAt + index * 4];
                argb = 0xFF000000u | (std::uint32_t(c[2]) << 16) | (std::uint32_t(c[1]) << 8) | c[0];
            }
            out.argb[std::size_t(y) * std::size_t(width) + std::size_t(x)] = argb;
        }
    }
    // Older 32-bit icons leave the alpha byte at 0 throughout. Taken literally they would be
    // invisible, so without any alpha the mask decides, as it does for the lower depths.
    if (bits == 32 && anyAlpha) return true;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool transparent = false;
            if (haveMask) {
                const std::uint8_t* row = &d[maskAt + maskStride * std::size_t(height - 1 - y)];
                // A set mask bit means transparent, with the leftmost pixel in the top bit: x = 10
                // is bit 5 of byte 1. The colour is kept and only the alpha changes.
                transparent = (row[x / 8] >> (7 - x % 8)) & 1;
            }
            auto& px = out.argb[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            px = transparent ? (px & 0x00FFFFFFu) : (px | 0xFF000000u);
        }
    }
    return true;
}

// An icon resource is either a whole PNG or a bitmap without a file header. A PNG is kept
// undecoded in png, with argb left empty; its size is read from the IHDR chunk, big-endian at 16
// and 20, which is why 24 bytes are needed.
bool decodeIcon(const std::vector<std::uint8_t>& data, IconImage& out) {
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data.size() >= 24 && std::memcmp(data.data(), png, 8) == 0) {
        out.png = data;
        out.width = static_cast<int>((std::uint32_t(data[16]) << 24) | (std::uint32_t(data[17]) << 16) |
                                     (std::uint32_t(data[18]) << 8) | data[19]);
        out.height = static_cast<int>((std::uint32_t(data[20]) << 24) | (std::uint32_t(data[21]) << 16) |
                                      (std::uint32_t(data[22]) << 8) | data[23]);
        return out.width > 0 && out.height > 0;
    }
    return decodeDib(data, out);
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
    if (handle) *handle = 0;
    if (auto code = winshim::detail::injectedFailure("GetFileVersionInfoSizeW")) {
        SetLastError(*code);
        return 0;
    }
    auto strings = versionStrings(fileName);
    if (!strings) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    // The block is built just to measure it. GetFileVersionInfoW reads the file again and builds
    // it the same way, so the size fits as long as the file does not change in between.
    return static_cast<DWORD>(makeBlock(*strings).size());
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, void* data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (auto code = winshim::detail::injectedFailure("GetFileVersionInfoW")) {
        SetLastError(*code);
        return FALSE;
    }
    auto strings = versionStrings(fileName);
    if (!strings) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    const auto block = makeBlock(*strings);
    // Nothing is written to a buffer that is too small; one that is larger keeps its tail as it
    // was.
    if (length < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

// Steps through the values of a block made by GetFileVersionInfoW, each found from the lengths of
// the one before, so the block must be whole. The result points into the block and lasts as long
// as it does; the length is in characters and includes the terminator.
BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, PUINT length) {
    if (!block || !subBlock || !buffer || !length) return FALSE;
    const auto* base = static_cast<const std::uint8_t*>(block);
    std::uint32_t magic = 0, count = 0;
    std::memcpy(&magic, base, 4);
    std::memcpy(&count, base + 4, 4);
    if (magic != kBlockMagic) return FALSE;
    // Brings the query into the form of the stored keys: "StringFileInfo\040904B0\CompanyName\"
    // becomes "\stringfileinfo\040904b0\companyname".
    std::wstring wanted = lower(subBlock);
    if (wanted.empty() || wanted.front() != L'\\') wanted.insert(wanted.begin(), L'\\');
    while (wanted.size() > 1 && wanted.back() == L'\\') wanted.pop_back();
    std::size_t offset = 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t keyChars = 0, valueChars = 0;
        std::memcpy(&keyChars, base + offset, 4);
        std::memcpy(&valueChars, base + offset + 4, 4);
        const auto* key = reinterpret_cast<const wchar_t*>(base + offset + 8);
        const std::size_t valueAt = offset + 8 + (std::size_t(keyChars) + 1) * sizeof(wchar_t);
        if (wanted == std::wstring(key, keyChars)) {
            *buffer = const_cast<std::uint8_t*>(base + valueAt);
            *length = valueChars + 1;
            return TRUE;
        }
        offset = valueAt + (std::size_t(valueChars) + 1) * sizeof(wchar_t);
    }
    *buffer = nullptr;
    *length = 0;
    return FALSE;
}

// Delivers at most one icon however large count is: finds the group, picks its best image for cx
// and registers that image under a new handle. cy does not affect the choice; cx and cy are kept
// as the target size, and no scaling is done here.
UINT PrivateExtractIconsW(LPCWSTR fileName, int index, int cx, int cy, HICON* icons, UINT* iconIds, UINT count,
                          UINT) {
    if (!fileName) return 0;
    const std::string path = winshim::resolveToLinuxPath(fileName, false);
    PeResources pe;
    if (path.empty() || !pe.load(path)) return 0;
    const auto groups = pe.ofType(RT_GROUP_ICON);
    // Without an output array the call only asks how many icon groups there are, whatever the
    // index says.
    if (!icons) return static_cast<UINT>(groups.size());
    if (count == 0 || groups.empty()) return 0;
    const PeResources::Entry* group = nullptr;
    // An index from 0 up is a position among the groups; a negative one names a resource id, so
    // -101 looks for id 101. Widening before the negation keeps the lowest int from overflowing.
    if (index >= 0) {
        if (static_cast<std::size_t>(index) < groups.size()) group = &groups[std::size_t(index)];
    } else {
        for (const auto& g : groups)
            if (g.id == static_cast<std::uint32_t>(-static_cast<std::int64_t>(index))) group = &g;
    }
    if (!group) return 0;
    const auto dir = pe.bytes(*group);
    if (dir.size() < 6 || rd16(&dir[2]) != 1) return 0;
    const std::size_t entries = rd16(&dir[4]);
    if (dir.size() < 6 + entries * 14 || entries == 0) return 0;
    // The best image: the smallest at least as large as asked (deepest colours first), else the largest.
    int best = -1, bestSize = 0, bestBits = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = &dir[6 + i * 14];
        // The size is one byte in the directory, so 256 is written as 0.
        const int size = e[0] == 0 ? 256 : e[0];
        const int bits = rd16(e + 6);
        // With images of 16, 32 and 48 pixels, cx = 32 picks 32, cx = 40 picks 48, and cx = 64
        // falls back to 48 because none fits.
        const bool fits = size >= cx, bestFits = bestSize >= cx;
        const bool better = best < 0 || (fits && !bestFits) || (fits && bestFits && (size < bestSize || (size == bestSize && bits > bestBits))) ||
                            (!fits && !bestFits && (size > bestSize || (size == bestSize && bits > bestBits)));
        if (better) {
            best = static_cast<int>(i);
            bestSize = size;
            bestBits = bits;
        }
    }
    // The last two bytes of a 14-byte directory entry name the RT_ICON resource that holds the
    // image.
    const std::uint32_t iconId = rd16(&dir[6 + std::size_t(best) * 14 + 12]);
    for (const auto& icon : pe.ofType(RT_ICON)) {
        if (icon.id != iconId) continue;
        IconImage image;
        if (!decodeIcon(pe.bytes(icon), image)) return 0;
        image.targetWidth = cx;
        image.targetHeight = cy;
        icons[0] = addIcon(std::move(image));
        if (iconIds) iconIds[0] = iconId;
        return 1;
    }
    return 0;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR iconName) {
    // The shared application icon has a fixed handle that needs no release: DestroyIcon accepts it
    // and does nothing.
    if (instance == nullptr && iconName == IDI_APPLICATION) return reinterpret_cast<HICON>(kApplicationIcon);
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

BOOL DestroyIcon(HICON icon) {
    const auto id = reinterpret_cast<std::uintptr_t>(icon);
    if (id == kApplicationIcon) return TRUE;
    std::lock_guard<std::mutex> lock(iconMutex());
    // An unknown or already destroyed handle erases nothing and is reported as invalid.
    if (iconTable().erase(id) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace winshim::icons {

// Copies width times height pixels, row by row, so the caller's array may go away afterwards. The
// caller ends the icon with DestroyIcon.
HICON createIcon(int width, int height, const std::uint32_t* argb) {
    if (width <= 0 || height <= 0 || !argb) return nullptr;
    IconImage image;
    image.width = image.targetWidth = width;
    image.height = image.targetHeight = height;
    image.argb.assign(argb, argb + std::size_t(width) * std::size_t(height));
    return addIcon(std::move(image));
}

bool iconImage(HICON icon, IconImage& out) {
    const auto id = reinterpret_cast<std::uintptr_t>(icon);
    if (id == kApplicationIcon) {
        out = applicationIcon();
        return true;
    }
    std::lock_guard<std::mutex> lock(iconMutex());
    auto it = iconTable().find(id);
    if (it == iconTable().end()) return false;
    // Copied while the lock is held, so the caller's image outlives a DestroyIcon on another
    // thread.
    out = it->second;
    return true;
}

}  // namespace winshim::icons

namespace winshim::testing {

// Counts icons not yet destroyed, which lets a test find leaks. The application icon is not in the
// table and does not count.
int liveIcons() {
    std::lock_guard<std::mutex> lock(iconMutex());
    return static_cast<int>(iconTable().size());
}

}  // namespace winshim::testing
