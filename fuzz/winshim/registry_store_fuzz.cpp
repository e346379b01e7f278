// The registry store file, as another process of the user may have written it: whatever
// loads must survive being saved and loaded again unchanged, and nothing may crash.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <cstdio>
#include <string>

#include "winshim/registry.h"
#include "winshim/support/registry_values.h"
#include "winshim/support/stateroot.h"
#include "winshim/testing.h"

namespace {

using winshim::registry::KeyTree;
using winshim::registry::Value;

std::string storeFile() { return winshim::stateRoot() + "/registry.json"; }

// Reads in binary until fread returns 0. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string readFile(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

// Puts `bytes` in place as a new file, so that the store sees a change and reloads.
void replaceStore(const std::string& bytes) {
    // The temporary file sits beside the store, so the rename stays within one file system and
    // swaps the whole content in one step.
    const std::string tmp = storeFile() + ".fuzz";
    tkxfuzz::writeFile(tmp, bytes);
    std::rename(tmp.c_str(), storeFile().c_str());
}

bool sameTree(const KeyTree& a, const KeyTree& b) {
    if (a.values != b.values || a.subkeys.size() != b.subkeys.size()) return false;
    // The two iterators move in step and only x is tested for the end, which is valid because the
    // sizes were found equal above.
    for (auto x = a.subkeys.begin(), y = b.subkeys.begin(); x != a.subkeys.end(); ++x, ++y)
        if (x->first != y->first || !sameTree(x->second, y->second)) return false;
    return true;
}

// Walks the key the way callers read it: subkey names by enumeration, values by name (the
// names taken from the key's tree) with their data.
void enumerate(HKEY root, const std::wstring& path, int depth) {
    // An empty path means the root itself, which is used without being opened. When the open fails
    // there is no handle to close, so returning at once leaks nothing.
    HKEY key = root;
    if (!path.empty() && RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD subkeys = 0, maxName = 0, maxData = 0;
    KeyTree tree;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxName, nullptr, nullptr, nullptr, &maxData,
                         nullptr, nullptr) == ERROR_SUCCESS &&
        winshim::registry::readKeyTree(root, path, tree)) {
        int read = 0;
        for (const auto& [name, value] : tree.values) {
            // At most 64 values and 16 subkeys are read per key, and subkeys are followed only
            // from depths 0 to 3, so a huge or deep store cannot make one input slow.
            if (++read > 64) break;
            DWORD type = 0, size = 0;
            // With no data buffer the call reports only the type and size, which then sizes the
            // buffer for the second call.
            if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) continue;
            // Callers may allocate one buffer from the key's reported maximum, so no value may be
            // larger than it.
            FUZZ_CHECK(size <= maxData);
            std::string data(size, '\0');
            // The call writes the size back through this pointer, so it gets a copy.
            DWORD room = size;
            RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &room);
        }
        for (DWORD i = 0; depth <= 3 && i < subkeys && i < 16; ++i) {
            // The reported maximum leaves out the closing null, hence the extra character. On
            // return length leaves it out as well: "App" needs room for 4 and comes back as 3, and
            // the resize drops the unused tail.
            std::wstring name(maxName + 1, L'\0');
            DWORD length = maxName + 1;
            if (RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                continue;
            name.resize(length);
            // The separator is added only below the root, so paths read "Software" and then
            // "Software\Fuzz", with no leading backslash.
            enumerate(root, path.empty() ? name : path + L"\\" + name, depth + 1);
        }
    }
    // Only a key opened here is closed; the predefined root is not this function's to release.
    if (key != root) RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::usePrivateFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    replaceStore(std::string(tkxfuzz::text(data, size)));
    winshim::testing::registryStoreGeneration();
    winshim::testing::currentUserSid();
    enumerate(HKEY_LOCAL_MACHINE, L"", 0);
    enumerate(HKEY_CURRENT_USER, L"", 0);

    KeyTree machine;
    winshim::registry::readKeyTree(HKEY_LOCAL_MACHINE, L"", machine);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 0;
    const DWORD one = 1;
    RegSetValueExW(key, L"Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    KeyTree written;
    // The tree is captured after the write and before the store file is replaced, so it is the
    // state that the reload has to match.
    FUZZ_CHECK(winshim::registry::readKeyTree(HKEY_LOCAL_MACHINE, L"", written));
    // What this process saved reads back the same in any other.
    replaceStore(readFile(storeFile()));
    KeyTree reloaded;
    FUZZ_CHECK(winshim::registry::readKeyTree(HKEY_LOCAL_MACHINE, L"", reloaded));
    FUZZ_CHECK(sameTree(written, reloaded));
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    // The private folders must be set up before the first value is written, because the store lies
    // under the state root.
    usePrivateFolders();
    using winshim::testing::setRegistryValue;
    const std::wstring app = L"Software\\TalvexVPN\\Talvex VPN";
    setRegistryValue(HKEY_CURRENT_USER, app, L"deviceCode", Value::sz(L"abc123xyz0"));
    setRegistryValue(HKEY_CURRENT_USER, app, L"scale", Value::dword(100));
    setRegistryValue(HKEY_CURRENT_USER, app, L"installed", Value::qword(0x123456789ull));
    setRegistryValue(HKEY_CURRENT_USER, app, L"path", Value::expandSz(L"%APPDATA%\\Talvex"));
    // The empty last item is a hard case, since in a multi-string an empty string normally marks
    // the end of the list.
    setRegistryValue(HKEY_CURRENT_USER, app, L"servers", Value::multiSz({L"a", L"bc", L""}));
    // The bytes include a null and two values that never occur in UTF-8, so a JSON store cannot
    // hold them as plain text.
    setRegistryValue(HKEY_CURRENT_USER, app, L"blob", Value::binary({0, 1, 0xfe, 0xff}));
    setRegistryValue(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App",
                     L"DisplayName", Value::sz(L"App \u00e9"), winshim::testing::RegView::Wow32);
    // The filled store has to be read before resetRegistry clears it for the second seed.
    std::vector<Seed> out{{"store", readFile(storeFile())}};
    winshim::testing::resetRegistry();
    out.push_back({"empty-store", readFile(storeFile())});
    return out;
}
