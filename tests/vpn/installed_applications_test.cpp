// The installed-applications scan over a fixture registry: machine keys in both views, a user's
// own key, and a user's Windows Installer products.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <thread>

#include "CoreTestEnvironment.h"
#include "vpn/InstalledApplications.h"
#include "winshim/registry.h"
#include "winshim/testing.h"
#include "winshim/testing/longpath.h"

namespace {

using winshim::registry::Value;
using winshim::testing::RegView;

// Ends in a backslash so that a key id can be appended as it is. The same path is used under the
// machine root and, with the SID in front, under a user's hive.
const std::wstring kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kSid = L"S-1-5-21-1-2-3-1001";

// Joins keyPrefix and id with nothing between them, so the prefix must end in a backslash unless
// id is empty. The Windows Installer test relies on the second form and passes a whole key path
// with an empty id.
void app(HKEY root, RegView view, const std::wstring& keyPrefix, const std::wstring& id,
         const std::map<std::wstring, Value>& values) {
    // The key is made before its values, so an entry given no values would still exist for the
    // scan to meet.
    winshim::testing::createRegistryKey(root, keyPrefix + id, view);
    for (const auto& [name, value] : values)
        winshim::testing::setRegistryValue(root, keyPrefix + id, name, value, view);
}

void machine(RegView view, const std::wstring& id, const std::map<std::wstring, Value>& values) {
    app(HKEY_LOCAL_MACHINE, view, kUninstall, id, values);
}

// User keys go in with the native view, and the scan reports them as view 0, as in "Long#0"
// further down. Machine keys come back as 1 for Wow32 and 2 for Wow64.
void user(const std::wstring& id, const std::map<std::wstring, Value>& values) {
    app(HKEY_USERS, RegView::Native, kSid + L"\\" + kUninstall, id, values);
}

Value sz(const wchar_t* t) { return Value::sz(t); }

// Indexes a scan by name and view, as in "Gamma#1" and "Gamma#2", because one name may be listed
// once per view. Two entries with the same name and view would collapse into one here, so a test
// that cares about duplicates has to check the size of the list itself.
std::map<std::wstring, InstalledAppEntry> byName(const std::vector<InstalledAppEntry>& list) {
    std::map<std::wstring, InstalledAppEntry> out;
    for (const auto& e : list) out[e.name + L"#" + std::to_wstring(e.view)] = e;
    return out;
}

class InstalledApplications : public ::testing::Test {
 protected:
    // Clears the registry failures and long paths before each test rather than after it, so a test
    // that stops early at a failed ASSERT leaves neither to the next.
    void SetUp() override {
        coretest::resetState();
        winshim::testing::clearRegistryOpenFailures();
        winshim::testing::clearLongPaths();
    }
};

TEST_F(InstalledApplications, NothingInstalledGivesAnEmptyList) {
    EXPECT_TRUE(enumerateInstalledApplications().empty());
}

TEST_F(InstalledApplications, ScansBothViewsAndUserKeysWithTheirFilters) {
    ::setenv("ProgramFiles", "C:\\Program Files", 1);
    // The location is quoted and ends in a backslash, the icon is quoted with an index after the
    // quotes. Both must lose their quotes, and the location its last separator as well.
    machine(RegView::Wow32, L"alpha",
            {{L"DisplayName", sz(L"Alpha Editor")},
             {L"DisplayVersion", sz(L"1.2")},
             {L"InstallLocation", sz(L"\"C:\\Program Files (x86)\\Alpha\\\"")},
             {L"DisplayIcon", sz(L"\"C:\\Program Files (x86)\\Alpha\\alpha.exe\",3")},
             {L"UninstallString", sz(L"C:\\Program Files (x86)\\Alpha\\uninst.exe")}});
    // Has no InstallLocation, so its folder can only come from the icon file.
    machine(RegView::Wow64, L"beta",
            {{L"DisplayName", sz(L"beta Player")}, {L"DisplayIcon", sz(L"\"C:\\Program Files\\Beta\\beta.exe\",0")}});
    // The location is an expandable string, resolved through the ProgramFiles variable set above.
    // SystemComponent is text here and does not hide the entry, while the number 1 in "component"
    // below does.
    machine(RegView::Wow64, L"epsilon",
            {{L"DisplayName", sz(L"Epsilon")},
             {L"InstallLocation", Value::expandSz(L"%ProgramFiles%\\Epsilon")},
             {L"SystemComponent", sz(L"yes")}});
    // An icon index is made of digits only, so ",-3" is not split off: it stays part of the path
    // and the index falls back to 0.
    machine(RegView::Wow64, L"negative",
            {{L"DisplayName", sz(L"Negative Icon")},
             {L"InstallLocation", sz(L"C:\\Tools\\Neg")},
             {L"DisplayIcon", sz(L"C:\\Tools\\Neg\\neg.exe,-3")}});
    // Left out, each for one reason.
    machine(RegView::Wow64, L"component",
            {{L"DisplayName", sz(L"Hidden Component")},
             {L"InstallLocation", sz(L"C:\\Hidden")},
             {L"SystemComponent", Value::dword(1)}});
    machine(RegView::Wow64, L"kb1",
            {{L"DisplayName", sz(L"Some Fix")},
             {L"InstallLocation", sz(L"C:\\Fix")},
             {L"ReleaseType", sz(L"Security Update")}});
    machine(RegView::Wow64, L"child",
            {{L"DisplayName", sz(L"Child Part")},
             {L"InstallLocation", sz(L"C:\\Child")},
             {L"ParentKeyName", sz(L"Parent")}});
    // The folder is an ordinary one, so it is the display name that rules this entry out.
    machine(
        RegView::Wow32, L"vcredist",
        {{L"DisplayName", sz(L"Microsoft Visual C++ 2019 X86 Redistributable")}, {L"InstallLocation", sz(L"C:\\VC")}});
    // This entry lies below the Windows folder and the next one is the folder itself. Together
    // they pin both halves of the test: a check for "C:\Windows\" as a prefix alone would let the
    // second through.
    machine(RegView::Wow64, L"inwindows",
            {{L"DisplayName", sz(L"System Thing")}, {L"InstallLocation", sz(L"C:\\Windows\\Thing")}});
    machine(RegView::Wow64, L"windows",
            {{L"DisplayName", sz(L"The Windows Folder")}, {L"InstallLocation", sz(L"C:\\Windows")}});
    machine(
        RegView::Wow64, L"game",
        {{L"DisplayName", sz(L"Some Game")}, {L"InstallLocation", sz(L"D:\\SteamLibrary\\steamapps\\common\\Game")}});
    machine(RegView::Wow32, L"self",
            {{L"DisplayName", sz(L"Talvex VPN")}, {L"InstallLocation", sz(L"C:\\Program Files (x86)\\Talvex VPN\\")}});
    // The install folder is ordinary; only the uninstall command points into WinSxS.
    machine(RegView::Wow64, L"sxs",
            {{L"DisplayName", sz(L"Side By Side")},
             {L"InstallLocation", sz(L"C:\\Apps\\Sxs")},
             {L"UninstallString", sz(L"C:\\Windows\\WinSxS\\x\\setup.exe")}});
    // Has neither a location nor an icon to derive one from, unlike "beta" above, so no folder can
    // be found for it.
    machine(RegView::Wow64, L"nofolder", {{L"DisplayName", sz(L"No Folder")}});
    machine(RegView::Wow64, L"noname", {{L"InstallLocation", sz(L"C:\\NoName")}});

    const auto list = enumerateInstalledApplications();
    std::vector<std::wstring> names;
    for (const auto& e : list) names.push_back(e.name);
    // Compares the order too. The sort ignores case: by plain character codes "beta Player" would
    // come last, since a small b (0x62) sorts after a capital E (0x45) or N (0x4E).
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha Editor", L"beta Player", L"Epsilon", L"Negative Icon"}));

    auto found = byName(list);
    const auto& alpha = found.at(L"Alpha Editor#1");
    EXPECT_EQ(alpha.location, L"C:/Program Files (x86)/Alpha");
    EXPECT_EQ(alpha.iconPath, L"C:/Program Files (x86)/Alpha/alpha.exe");
    EXPECT_EQ(alpha.iconIndex, 3);
    EXPECT_EQ(alpha.version, L"1.2");
    // Only paths are normalised. The uninstall string is a command line and keeps its backslashes.
    EXPECT_EQ(alpha.uninstallString, L"C:\\Program Files (x86)\\Alpha\\uninst.exe");
    const auto& beta = found.at(L"beta Player#2");
    EXPECT_EQ(beta.location, L"C:/Program Files/Beta") << "the folder of the quoted icon file";
    EXPECT_EQ(beta.iconIndex, 0);
    EXPECT_EQ(found.at(L"Epsilon#2").location, L"C:/Program Files/Epsilon");
    const auto& negative = found.at(L"Negative Icon#2");
    EXPECT_EQ(negative.iconPath, L"C:/Tools/Neg/neg.exe,-3");
    EXPECT_EQ(negative.iconIndex, 0);
}

// Entries are merged by name without regard to case, but only between a machine key and a user
// key. The two machine views may hold different builds of one program, so both Gamma entries stay.
TEST_F(InstalledApplications, TheSameNameInBothViewsTwiceButMergedWithAUserKey) {
    machine(RegView::Wow32, L"gamma", {{L"DisplayName", sz(L"Gamma")}, {L"InstallLocation", sz(L"C:\\G32")}});
    machine(RegView::Wow64, L"gamma", {{L"DisplayName", sz(L"Gamma")}, {L"InstallLocation", sz(L"C:\\G64")}});
    machine(RegView::Wow32, L"delta", {{L"DisplayName", sz(L"Delta")}, {L"InstallLocation", sz(L"C:\\Delta")}});
    // Differs from the machine's Delta in case and folder, and brings a version and an icon which
    // that entry lacks. This shows which fields are kept and which are filled in.
    user(L"delta", {{L"DisplayName", sz(L"DELTA")},
                    {L"InstallLocation", sz(L"C:\\Users\\u\\Delta")},
                    {L"DisplayVersion", sz(L"7.0")},
                    {L"DisplayIcon", sz(L"C:\\Users\\u\\Delta\\d.exe,2")}});
    // Keys that are not users' own are not scanned.
    app(HKEY_USERS, RegView::Native, kSid + L"_Classes\\" + kUninstall, L"x",
        {{L"DisplayName", sz(L"Classes App")}, {L"InstallLocation", sz(L"C:\\X")}});
    // S-1-5-18 is the local system account, not a person's account.
    app(HKEY_USERS, RegView::Native, L"S-1-5-18\\" + kUninstall, L"y",
        {{L"DisplayName", sz(L"System App")}, {L"InstallLocation", sz(L"C:\\Y")}});

    const auto list = enumerateInstalledApplications();
    // Two Gamma entries plus one Delta; the user's DELTA has been folded into the latter.
    ASSERT_EQ(list.size(), 3u);
    auto found = byName(list);
    EXPECT_EQ(found.at(L"Gamma#1").location, L"C:/G32");
    EXPECT_EQ(found.at(L"Gamma#2").location, L"C:/G64");
    // The merged entry also keeps the machine key's spelling and view, otherwise this lookup would
    // throw.
    const auto& delta = found.at(L"Delta#1");
    EXPECT_EQ(delta.location, L"C:/Delta") << "the first entry keeps what it had";
    EXPECT_EQ(delta.version, L"7.0") << "and is completed from the user's key";
    EXPECT_EQ(delta.iconPath, L"C:/Users/u/Delta/d.exe");
    EXPECT_EQ(delta.iconIndex, 2);
}

// A per-user installer product is spread over two places: the user's hive only names the product,
// and its values lie under the machine's UserData key for the same SID and product id.
TEST_F(InstalledApplications, UserInstallerProductsAndLongPaths) {
    // The key can stay empty, as its name is what leads to the properties below. The SID and
    // ABC123 must match in both paths.
    winshim::testing::createRegistryKey(HKEY_USERS, kSid + L"\\Software\\Microsoft\\Installer\\Products\\ABC123");
    const std::wstring props = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\" + kSid +
                               L"\\Products\\ABC123\\InstallProperties";
    // Installer products have no ParentKeyName or ReleaseType test.
    app(HKEY_LOCAL_MACHINE, RegView::Wow64, props, L"",
        {{L"DisplayName", sz(L"Zeta Suite")},
         {L"DisplayIcon", sz(L"C:\\PROGRA~1\\Zeta\\zeta.exe")},
         {L"ReleaseType", sz(L"Update")},
         {L"ParentKeyName", sz(L"Other")}});
    // The scan must turn the short 8.3 path into its long form before it derives the folder, or
    // the location would come out as C:/PROGRA~1/Zeta.
    winshim::testing::registerLongPath(L"C:\\PROGRA~1\\Zeta\\zeta.exe", L"C:\\Program Files\\Zeta\\zeta.exe");
    const auto first = enumerateInstalledApplications();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name, L"Zeta Suite");
    EXPECT_EQ(first[0].view, 2);
    EXPECT_EQ(first[0].iconPath, L"C:/Program Files/Zeta/zeta.exe");
    EXPECT_EQ(first[0].location, L"C:/Program Files/Zeta");

    // A path's long form is asked for once per process.
    const int asked = winshim::testing::longPathQueries();
    // The result is dropped on purpose: the second scan meets the same icon path and must not
    // raise the query count.
    enumerateInstalledApplications();
    EXPECT_EQ(winshim::testing::longPathQueries(), asked);
}

TEST_F(InstalledApplications, AnUnreadableSourceOnlyLeavesItselfOut) {
    machine(RegView::Wow32, L"a", {{L"DisplayName", sz(L"In32")}, {L"InstallLocation", sz(L"C:\\A")}});
    machine(RegView::Wow64, L"b", {{L"DisplayName", sz(L"In64")}, {L"InstallLocation", sz(L"C:\\B")}});
    // The failure is set on the WOW6432Node path because that is where the 32-bit view of the
    // machine's Software key lies. Only "In32" is behind it.
    winshim::testing::failRegistryOpen(HKEY_LOCAL_MACHINE,
                                       L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                       ERROR_ACCESS_DENIED);
    const auto list = enumerateInstalledApplications();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, L"In64");
    winshim::testing::clearRegistryOpenFailures();
    // Counted after a scan in which one open failed, so the early way out must release its handles
    // as well.
    EXPECT_EQ(winshim::testing::openRegistryHandles(), 0) << "every key opened by the scan is closed";
}

TEST_F(InstalledApplications, ScansOnSeveralThreadsAtOnceAgree) {
    for (int i = 0; i < 20; ++i) {
        const std::wstring id = L"app" + std::to_wstring(i);
        // Odd numbers go to the 32-bit view and even ones to the 64-bit view, ten each. With no
        // InstallLocation, each folder comes from the icon, for example C:/Apps/app7 for app7.
        machine(i % 2 ? RegView::Wow32 : RegView::Wow64, id,
                {{L"DisplayName", Value::sz(L"App " + std::to_wstring(i))},
                 {L"DisplayIcon", Value::sz(L"C:\\Apps\\" + id + L"\\" + id + L".exe,0")}});
    }
    const auto expected = enumerateInstalledApplications();
    ASSERT_EQ(expected.size(), 20u);
    // Sized before the threads start, because each thread writes through a reference to its own
    // element and a growing vector would move them.
    std::vector<std::vector<InstalledAppEntry>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&r] { r = enumerateInstalledApplications(); });
    // All threads are joined before the first ASSERT in the loop below: leaving the test with a
    // joinable thread would end the process.
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_EQ(r.size(), expected.size());
        for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].location, expected[i].location);
    }
}

// The split-tunnel form holds narrow strings. Here too an entry without InstallLocation gets its
// folder from the icon.
TEST_F(InstalledApplications, EntriesWithAFolderBecomeSplitTunnelApplications) {
    machine(RegView::Wow64, L"tool",
            {{L"DisplayName", sz(L"Tool")}, {L"DisplayIcon", sz(L"C:\\Apps\\Tool\\tool.exe,1")}});
    const auto apps = installedApplicationsForSplitTunnel();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "Tool");
    EXPECT_EQ(apps[0].path, "C:/Apps/Tool");
    EXPECT_EQ(apps[0].icon, "C:/Apps/Tool/tool.exe");
    EXPECT_EQ(apps[0].iconIndex, 1);
}

// Any process of the user can write its own Uninstall key: a DisplayIcon value of any length
// is read without running out of stack.
TEST_F(InstalledApplications, ALongDisplayIconIsReadLikeAnyOther) {
    const std::wstring folder = L"C:\\Apps\\" + std::wstring(100000, L'a');
    user(L"long", {{L"DisplayName", sz(L"Long")}, {L"DisplayIcon", Value::sz(L"\"" + folder + L"\\long.exe\",4")}});
    // No digits follow the last comma, so nothing is split off and the index is 0. The location is
    // given outright to keep the entry in the list whatever its icon says.
    user(L"commas", {{L"DisplayName", sz(L"Commas")},
                     {L"InstallLocation", sz(L"C:\\Apps\\Commas")},
                     {L"DisplayIcon", Value::sz(std::wstring(100000, L','))}});
    auto apps = byName(enumerateInstalledApplications());
    ASSERT_EQ(apps.size(), 2u);
    const InstalledAppEntry& longOne = apps.at(L"Long#0");
    std::wstring expected = folder + L"\\long.exe";
    std::replace(expected.begin(), expected.end(), L'\\', L'/');
    EXPECT_EQ(longOne.iconPath, expected);
    EXPECT_EQ(longOne.iconIndex, 4);
    EXPECT_EQ(apps.at(L"Commas#0").iconIndex, 0);
}

}  // namespace
