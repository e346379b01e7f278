// Version resources: the string tables of a PE file's VS_VERSIONINFO, handed to the caller
// as this layer's own self-contained block, which VerQueryValueW answers from.
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "exeinfo_pe.h"
#include "winshim/exeinfo.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/paths.h"
#include "winshim/support/widetext.h"

namespace {

using winshim::exeinfo::detail::PeResources;
using winshim::exeinfo::detail::rd16;
using winshim::exeinfo::detail::rd32;

// Flattens the version tree of a PE file into a map from path to text, then into one block of
// bytes the caller owns. versionStrings loads and parses the file, makeBlock serialises the map,
// and both GetFileVersionInfo functions run these same two steps, so the reported size fits the
// block copied later if the file has not changed. VerQueryValueW works on the block alone and
// accepts it only if it starts with this number.
constexpr std::uint32_t kBlockMagic = 0x49565357;  // "WSVI"

// Stops at a zero unit or when fewer than two bytes remain. bytesUsed includes the terminator, so
// the caller can step straight to what follows.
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
        // Joins a surrogate pair into one character: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A lone surrogate is passed through as it is.
        if (c >= 0xD800 && c < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[k + 1] - 0xDC00);
            ++k;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Collects "\StringFileInfo\<table>\<name>" = value from a VS_VERSIONINFO tree.
void parseVersionBlock(const std::uint8_t* p, std::size_t avail, const std::wstring& path, int depth,
                       std::map<std::wstring, std::wstring>& out) {
    if (depth > 4 || avail < 6) return;
    const std::size_t length = rd16(p);
    // From here on the node's own length, known to lie within avail, bounds the reads.
    if (length < 6 || length > avail) return;
    const std::size_t valueLength = rd16(p + 2);
    const std::uint16_t type = rd16(p + 4);
    std::size_t keyBytes = 0;
    const std::wstring key = utf16At(p + 6, length - 6, &keyBytes);
    std::size_t offset = align4(6 + keyBytes);
    // The root key is left out of the path, so paths begin at "\StringFileInfo".
    const std::wstring here = depth == 0 ? std::wstring() : path + L"\\" + key;
    // Text values state their length in 16-bit units, others in bytes.
    const std::size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
    // Depth 3 is a single string, below root, StringFileInfo and table. A path that occurs twice
    // keeps the later value.
    if (depth == 3) {
        if (offset < length && valueLength > 0) out[here] = utf16At(p + offset, length - offset, nullptr);
        return;
    }
    offset = align4(offset + valueBytes);
    while (offset + 6 <= length) {
        const std::size_t childLength = rd16(p + offset);
        // A child shorter than its own header ends the walk; a length of zero would otherwise
        // never advance the offset.
        if (childLength < 6 || childLength > length - offset) break;
        // Only at the root are children filtered by name, which keeps other branches such as
        // VarFileInfo out of the map.
        if (depth > 0 || winshim::toLower(utf16At(p + offset + 6, childLength - 6, nullptr)) == L"stringfileinfo")
            parseVersionBlock(p + offset, childLength, here, depth + 1, out);
        offset = align4(offset + childLength);
    }
}

// No value means no version resource could be read. An empty map means there was one but without
// strings, and it still makes a valid 8-byte block.
std::optional<std::map<std::wstring, std::wstring>> versionStrings(LPCWSTR fileName) {
    if (!fileName) return std::nullopt;
    const std::string path = winshim::resolveToLinuxPath(fileName, false);
    PeResources pe;
    if (path.empty() || !pe.load(path)) return std::nullopt;
    const auto versions = pe.ofType(winshim::exeinfo::detail::RT_VERSION);
    if (versions.empty()) return std::nullopt;
    const auto bytes = pe.bytes(versions.front());
    std::map<std::wstring, std::wstring> out;
    parseVersionBlock(bytes.data(), bytes.size(), std::wstring(), 0, out);
    return out;
}

// The block: magic, count, then per value its key and text lengths and both texts with terminators.
std::vector<std::uint8_t> makeBlock(const std::map<std::wstring, std::wstring>& values) {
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
        // Lengths count characters without the terminator, though both texts are stored with one.
        // With a four-byte wchar_t, a single entry with a 3-character key and a 2-character value
        // makes 8 + 8 + 16 + 12 = 44 bytes.
        put32(static_cast<std::uint32_t>(key.size()));
        put32(static_cast<std::uint32_t>(value.size()));
        // Keys are stored in lower case to match the lowered query in VerQueryValueW, which makes
        // lookups ignore case.
        putText(winshim::toLower(key));
        putText(value);
    }
    return block;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
    if (handle) *handle = 0;
    // Looked up by function name before the file is touched, so an injected error wins over the
    // real result.
    if (auto code = winshim::detail::injectedFailure("GetFileVersionInfoSizeW")) {
        SetLastError(*code);
        return 0;
    }
    auto strings = versionStrings(fileName);
    if (!strings) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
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
    // Nothing is written to a buffer that is too short; a longer one is fine.
    if (length < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

// On success the buffer points into the caller's own block, so the text lives only as long as that
// block. The length counts characters with the terminator.
BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, PUINT length) {
    if (!block || !subBlock || !buffer || !length) return FALSE;
    const auto* base = static_cast<const std::uint8_t*>(block);
    std::uint32_t magic = 0, count = 0;
    std::memcpy(&magic, base, 4);
    std::memcpy(&count, base + 4, 4);
    if (magic != kBlockMagic) return FALSE;
    std::wstring wanted = winshim::toLower(subBlock);
    // Brings the query to the form of the stored keys: one leading backslash is ensured and
    // trailing ones are dropped.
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
        // Entries vary in size, so the next one is found only by stepping over this key and value
        // with their terminators.
        offset = valueAt + (std::size_t(valueChars) + 1) * sizeof(wchar_t);
    }
    *buffer = nullptr;
    *length = 0;
    return FALSE;
}
