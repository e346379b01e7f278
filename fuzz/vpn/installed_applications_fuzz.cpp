// The installed-applications scan over uninstall entries as any process of the user can write
// them under its own Uninstall key (and programs' installers under the machine's and the
// Windows Installer's): the scan never crashes, however long or odd the values, and what it
// yields has an install folder and an icon index that is not negative.
//
// Input: a selector byte, then the entry's values separated by NUL bytes, as UTF-8:
// DisplayName, DisplayIcon, InstallLocation, UninstallString, DisplayVersion, ReleaseType,
// ParentKeyName, SystemComponent. The selector's low two bits choose where the entry lies
// (a user's Uninstall key, the machine's 32-bit or 64-bit view, a user's Installer product);
// 0x04 stores DisplayIcon and InstallLocation as expandable strings, 0x08 SystemComponent as
// a number.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <QString>

#include <string>
#include <vector>

#include "vpn/InstalledApplications.h"
#include "winshim/registry.h"
#include "winshim/testing.h"

namespace {

using winshim::registry::Value;
using winshim::testing::RegView;

const std::wstring kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kSid = L"S-1-5-21-1-2-3-1001";
const wchar_t* const kNames[] = {L"DisplayName",    L"DisplayIcon", L"InstallLocation", L"UninstallString",
                                 L"DisplayVersion", L"ReleaseType", L"ParentKeyName",   L"SystemComponent"};

std::vector<std::wstring> fields(std::string_view rest) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    while (out.size() < std::size(kNames)) {
        const std::size_t end = rest.find('\0', start);
        const std::string_view field =
            rest.substr(start, end == std::string_view::npos ? rest.size() - start : end - start);
        out.push_back(QString::fromUtf8(field.data(), static_cast<int>(field.size())).toStdWString());
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string input(std::uint8_t selector, const std::vector<std::string>& values) {
    std::string out(1, static_cast<char>(selector));
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? std::string(1, '\0') : std::string()) + values[i];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::usePrivateFolders();
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto selected = tkxfuzz::select(data, size);
    const std::vector<std::wstring> values = fields(selected.rest);
    winshim::testing::resetRegistry();

    HKEY root = HKEY_USERS;
    RegView view = RegView::Native;
    std::wstring key = kSid + L"\\" + kUninstall + L"fuzz";
    switch (selected.selector & 3) {
        case 1:
        case 2:
            root = HKEY_LOCAL_MACHINE;
            view = (selected.selector & 3) == 1 ? RegView::Wow32 : RegView::Wow64;
            key = kUninstall + L"fuzz";
            break;
        case 3:
            winshim::testing::createRegistryKey(HKEY_USERS, kSid + L"\\Software\\Microsoft\\Installer\\Products\\fuzz");
            root = HKEY_LOCAL_MACHINE;
            view = RegView::Wow64;
            key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\" + kSid +
                  L"\\Products\\fuzz\\InstallProperties";
            break;
        default:
            break;
    }
    winshim::testing::createRegistryKey(root, key, view);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool path = i == 1 || i == 2;
        Value value = path && (selected.selector & 0x04) ? Value::expandSz(values[i]) : Value::sz(values[i]);
        if (i == 7 && (selected.selector & 0x08)) value = Value::dword(static_cast<DWORD>(values[i].size()));
        winshim::testing::setRegistryValue(root, key, kNames[i], value, view);
    }

    for (const InstalledAppEntry& entry : enumerateInstalledApplications()) {
        FUZZ_CHECK(!entry.name.empty());
        FUZZ_CHECK(!entry.location.empty());
        FUZZ_CHECK(entry.iconIndex >= 0);
    }
    for (const Application& app : installedApplicationsForSplitTunnel()) FUZZ_CHECK(!app.path.isEmpty());
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {
        {"user-entry", input(0x00, {"Alpha Editor", "\"C:\\Program Files\\Alpha\\alpha.exe\",3", "", "", "1.2"})},
        {"machine-32", input(0x01, {"Beta", "C:\\Tools\\Beta\\beta.exe,-1", "C:\\Tools\\Beta\\", "unins.exe"})},
        {"machine-64-expand", input(0x06, {"Gamma", "%ProgramFiles%\\Gamma\\g.exe,12", "%ProgramFiles%\\Gamma"})},
        {"installer-product", input(0x03, {"Delta", "C:\\Delta\\d.exe,0", "C:\\Delta", "", "2.0", "", "", "0"})},
        {"update", input(0x02, {"Epsilon Hotfix", "C:\\E\\e.exe", "C:\\E", "", "", "Update", "", ""})},
        {"component", input(0x0a, {"Zeta", "C:\\Z\\z.exe", "C:\\Z", "", "", "", "", "x"})},
    };
}
