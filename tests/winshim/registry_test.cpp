/*
 * Exercises the registry calls against a store kept in one JSON file under a temporary state root.
 * Most tests put data in through either the calls or the testing helpers and read it back through
 * the other, so an error on one side cannot hide on the other. They also cover a second process,
 * the separate 32-bit view, size negotiation, deletion under an open handle, and damaged store
 * files. The fixture creates the root before each test and afterwards requires that no key handle
 * is left open. The constants are checked on their own, without a store.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport/PinnedValues.h"
#include "winshim/lasterror.h"
#include "winshim/registry.h"
#include "winshim/support/faults.h"
#include "winshim/support/registry_values.h"
#include "winshim/support/stateroot.h"
#include "winshim/testing.h"

namespace {

using winshim::registry::Value;
using winshim::testing::RegView;

// The store lives below root_, so each test starts with an empty registry and leaves nothing
// behind for the next one.
class Registry : public ::testing::Test {
 protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/winshim-registry-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ::setenv("WINSHIM_ROOT", root_.c_str(), 1);
        // Armed open failures are not part of the store, so a new root alone would not remove
        // them.
        winshim::testing::clearRegistryOpenFailures();
    }
    void TearDown() override {
        // Counted before the folder is removed. A test that returns early with a key still open
        // fails here too.
        EXPECT_EQ(winshim::testing::openRegistryHandles(), 0) << "a test left a key open";
        std::filesystem::remove_all(root_);
    }
    std::string root_;
};

// Asks for the size first, then reads into a buffer of exactly that size. A missing value gives
// the text <missing>, which tells it apart from an empty string.
std::wstring readSz(HKEY key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return L"<missing>";
    // The reported size is in bytes and counts the closing NUL, so the buffer is at first one
    // character longer than the text.
    std::wstring buf(size / sizeof(wchar_t), L'\0');
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size), ERROR_SUCCESS);
    // Cuts the text at its first NUL. wcsnlen stops at the end of the buffer, so data stored
    // without a NUL is handled as well.
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return buf;
}

TEST_F(Registry, TypedValuesRoundTripThroughTheCallsAndTheStoreFile) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Acme\\App", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const std::wstring text = L"Grüße";
    // The size passed includes the closing NUL: five letters make six characters. The same size is
    // expected back when the buffer is too small.
    ASSERT_EQ(RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    DWORD number = 42;
    ASSERT_EQ(RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    // The literal holds a, NUL, b, c, NUL and the NUL the language adds. sizeof counts all six
    // characters, so the list ends with the two NULs that REG_MULTI_SZ requires.
    const wchar_t multi[] = L"a\0bc\0";
    ASSERT_EQ(RegSetValueExW(key, L"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof(multi)),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Names are case-insensitive; the store keeps the values typed.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\ACME\\app", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(readSz(key, L"name"), text);
    // size goes in as the room available and comes back as the size of the data, so it must be set
    // again before each query that passes a buffer.
    DWORD got = 0, size = sizeof(got), type = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"COUNT", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(got, 42u);
    // A buffer that is too small is refused with the size needed.
    wchar_t small[2];
    // Two characters are too few for six. The refusal is ERROR_MORE_DATA, and size then holds the
    // number of bytes a retry needs.
    size = sizeof(small);
    EXPECT_EQ(RegQueryValueExW(key, L"Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, (text.size() + 1) * sizeof(wchar_t));
    // A key opened for reading cannot be written.
    EXPECT_EQ(RegSetValueExW(key, L"X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_ACCESS_DENIED);
    RegCloseKey(key);

    // Read through the testing helper, not a key handle, after the key was closed. The two strings
    // show that the stored list was split at its NULs.
    auto list = winshim::testing::registryValue(HKEY_CURRENT_USER, L"Software\\Acme\\App", L"List");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->strings, (std::vector<std::wstring>{L"a", L"bc"}));
    // HKEY_CURRENT_USER is the current user's key under HKEY_USERS.
    auto viaUsers = winshim::testing::registryValue(
        HKEY_USERS, winshim::testing::currentUserSid() + L"\\Software\\Acme\\App", L"Count");
    ASSERT_TRUE(viaUsers);
    EXPECT_EQ(viaUsers->number, 42u);
}

// The parent writes one value, the child reads it and adds another, and the parent reads that one
// back, so each side must notice what the other stored.
TEST_F(Registry, AnotherProcessSeesTheSameStore) {
    winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, L"Software\\Acme", L"Shared", Value::dword(7));
    pid_t child = ::fork();
    if (child == 0) {
        HKEY key = nullptr;
        DWORD v = 0, size = 4;
        // The child cannot report through the test framework, so the outcome becomes its exit
        // code: 0 only if the open, the read and the value 7 were all right.
        int rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Acme", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS &&
                         RegQueryValueExW(key, L"Shared", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) ==
                             ERROR_SUCCESS &&
                         v == 7
                     ? 0
                     : 1;
        DWORD eight = 8;
        RegSetValueExW(key, L"FromChild", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&eight), 4);
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Waiting for the child first guarantees that its write is finished before the parent looks
    // for it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto fromChild = winshim::testing::registryValue(HKEY_LOCAL_MACHINE, L"Software\\Acme", L"FromChild");
    ASSERT_TRUE(fromChild);
    EXPECT_EQ(fromChild->number, 8u);
}

TEST_F(Registry, ThirtyTwoBitViewOfMachineSoftwareIsSeparate) {
    const std::wstring path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";
    // Both writes use the same path and value name. If the views shared storage, the second would
    // replace the first and the 32-bit check below would fail.
    winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, path, L"DisplayName", Value::sz(L"Thirty-two"),
                                       RegView::Wow32);
    winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, path, L"DisplayName", Value::sz(L"Sixty-four"),
                                       RegView::Wow64);
    for (auto [view, expected] :
         {std::pair{KEY_WOW64_32KEY, L"Thirty-two"}, std::pair{KEY_WOW64_64KEY, L"Sixty-four"}}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key), ERROR_SUCCESS);
        EXPECT_EQ(readSz(key, L"DisplayName"), expected);
        RegCloseKey(key);
    }
    // This is where the 32-bit view keeps its keys: seen without redirection, they lie under
    // WOW6432Node.
    EXPECT_TRUE(winshim::testing::registryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node\\Microsoft"));
}

TEST_F(Registry, EnumerationIsSortedAndFollowsTheSizeProtocol) {
    // Created out of order, so the sorted result below cannot come from the order of creation.
    for (const wchar_t* name : {L"beta", L"Alpha", L"gamma"})
        winshim::testing::createRegistryKey(HKEY_LOCAL_MACHINE, std::wstring(L"Software\\Enum\\") + name);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Enum", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD count = 0, maxLen = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &maxLen, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
    // The longest name, such as Alpha, has 5 characters. The NUL is not counted, so a caller has
    // to allow one more.
    EXPECT_EQ(maxLen, 5u);
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16];
        // len goes in as the buffer's capacity and comes back as the name's length without the
        // NUL. It is therefore set anew in each round; otherwise Alpha would leave 5, too little
        // for the next name.
        DWORD len = 16;
        LSTATUS rc = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        // The index runs on until the call itself reports the end, here at i = 3.
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        names.emplace_back(name, len);
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));
    wchar_t tiny[3];
    DWORD len = 3;
    // Alpha needs 6 characters with its NUL and the buffer has 3.
    EXPECT_EQ(RegEnumKeyExW(key, 0, tiny, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(key);
}

TEST_F(Registry, GetValueHonoursTypeRestrictionAndMissingValues) {
    const std::wstring path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    // v starts at 99 so that the 0 expected at the end must come from the registry and not from an
    // untouched variable.
    DWORD v = 99, size = sizeof(v);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &v, &size),
              ERROR_FILE_NOT_FOUND);
    winshim::testing::setRegistryValue(HKEY_CURRENT_USER, path, L"AppsUseLightTheme", Value::sz(L"0"));
    // The value now exists but holds a string. The type filter refuses it instead of converting
    // the text 0 to a number.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &v, &size),
              ERROR_UNSUPPORTED_TYPE);
    winshim::testing::setRegistryValue(HKEY_CURRENT_USER, path, L"AppsUseLightTheme", Value::dword(0));
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &v, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 0u);

    ::setenv("WINSHIM_TEST_DIR", "C:\\Apps", 1);
    // Expansion ignores case in variable names and leaves unknown ones as written, so %NOPE% stays
    // in the result.
    winshim::testing::setRegistryValue(HKEY_CURRENT_USER, L"Software\\X", L"Where",
                                       Value::expandSz(L"%winshim_test_dir%\\x %NOPE%"));
    wchar_t buf[64];
    size = sizeof(buf);
    // The filter asks only for REG_SZ and still accepts the expandable string, because
    // RegGetValueW hands it out already expanded.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\X", L"Where", RRF_RT_REG_SZ, nullptr, buf, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(buf), L"C:\\Apps\\x %NOPE%");
}

TEST_F(Registry, DeletionAndArmedOpenFailures) {
    winshim::testing::setRegistryValue(HKEY_CURRENT_USER, L"Software\\Gone\\Deep", L"V", Value::dword(1));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Gone\\Deep", 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Gone"), ERROR_SUCCESS);
    DWORD size = 0;
    // The handle was opened before the tree was deleted. It remains a handle to close, but using
    // it reports the deletion, while a new open finds no key at all.
    EXPECT_EQ(RegQueryValueExW(key, L"V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Gone", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // The shim leaves the code in GetLastError as well as returning it.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    winshim::testing::createRegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Locked");
    // The key exists, so the refusal below can come only from the armed failure. It applies
    // although the open spells the path in another case and adds a view flag.
    winshim::testing::failRegistryOpen(HKEY_LOCAL_MACHINE, L"Software\\Locked", ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\locked", 0, KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_ACCESS_DENIED);
    winshim::testing::clearRegistryOpenFailures();
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Locked", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // The handle was closed just above, so closing it again is refused.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Another process may have written the store file. Numbers that are fractional or out of
// their field's range, and nesting deeper than a registry tree can be, make the file
// damaged: it reads as empty (as any damaged store does) instead of converting with
// undefined behaviour or recursing until the stack runs out.
TEST_F(Registry, DamagedStoreFilesReadAsEmpty) {
    const std::string file = root_ + "/registry.json";
    // Writes a second file and renames it over the store. The rename replaces the file in one
    // step, so a reader meets either the old text or the complete new one.
    auto install = [&](const std::string& text) {
        const std::string tmp = file + ".new";
        std::FILE* f = std::fopen(tmp.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        ASSERT_EQ(std::rename(tmp.c_str(), file.c_str()), 0);
    };
    // Puts the given text into the value list of HKLM\Software. The text may hold several values
    // separated by commas, which lets a case place a bad value beside a good one.
    auto withValue = [](const std::string& value) {
        return R"({"generation":3,"HKLM":{"name":"","values":[],"keys":[{"name":"Software","keys":[],"values":[)" +
               value + "]}]}}";
    };
    // Builds a chain of keys all named k, with one value in the innermost. The outermost object is
    // HKLM itself, so nested(2) puts the value deep in HKLM\k\k.
    auto nested = [](std::size_t levels) {
        std::string text = R"({"HKLM":)";
        for (std::size_t i = 0; i < levels; ++i) text += R"({"name":"k","keys":[)";
        text += R"({"name":"k","values":[{"name":"deep","type":4,"data":1}]})";
        for (std::size_t i = 0; i < levels; ++i) text += "]}";
        return text + "}";
    };
    const std::string good = R"({"name":"Good","type":4,"data":7})";
    // First shows that an undamaged file in this layout is read. Otherwise the checks below would
    // also pass if the layout were simply not understood.
    install(withValue(good));
    ASSERT_TRUE(winshim::testing::registryValue(HKEY_LOCAL_MACHINE, L"Software", L"Good"));

    // Most cases keep the good value beside the bad one, so they show that one bad number discards
    // the whole file and not just its own entry. 4294967296 is the first number too large for 32
    // bits, as the largest DWORD is 4294967295.
    const struct {
        const char* name;
        std::string text;
    } damaged[] = {
        {"huge generation", R"({"generation":1e+30,"HKLM":{"values":[],"keys":[]}})"},
        {"fractional generation", R"({"generation":2.5,"HKLM":{"values":[],"keys":[]}})"},
        {"huge type", withValue(good + R"(,{"name":"x","type":1e+30,"data":1})")},
        {"negative type", withValue(good + R"(,{"name":"x","type":-1,"data":"00"})")},
        {"huge dword", withValue(good + R"(,{"name":"x","type":4,"data":1e+30})")},
        {"dword beyond 32 bits", withValue(good + R"(,{"name":"x","type":4,"data":4294967296})")},
        {"negative qword", withValue(good + R"(,{"name":"x","type":11,"data":-5})")},
        {"fractional qword", withValue(good + R"(,{"name":"x","type":11,"data":0.5})")},
        {"text qword", withValue(good + R"(,{"name":"x","type":11,"data":"5"})")},
        {"nested past any registry tree", nested(100000)},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        install(c.text);
        EXPECT_FALSE(winshim::testing::registryKeyExists(HKEY_LOCAL_MACHINE, L"Software"));
        // The files made by withValue state generation 3, so reading 0 means that not even the
        // header of a damaged file is used.
        EXPECT_EQ(winshim::testing::registryStoreGeneration(), 0u);
    }

    // As deep as a registry tree can be still reads; one level more cannot be created.
    install(nested(winshim::registry::kMaxKeyDepth));
    std::wstring path;
    // Adds one k for each level allowed, so the path ends exactly at the key that holds the value
    // deep.
    for (std::size_t i = 0; i < winshim::registry::kMaxKeyDepth; ++i) path += L"k\\";
    EXPECT_TRUE(winshim::testing::registryValue(HKEY_LOCAL_MACHINE, path, L"deep"));
    HKEY key = nullptr;
    // The new key would lie one level below the limit. Refusing it keeps the store from writing a
    // file that it would itself treat as damaged.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (path + L"one-more").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // The tree's root takes the place of the key at path, which is still allowed, but its subkey
    // would be one level too deep.
    winshim::registry::KeyTree tree;
    tree.subkeys[L"one-more"].values[L"v"] = Value::dword(1);
    // The depth has to be checked before the old tree is removed; the check after this one shows
    // that the refused call left the existing value in place.
    EXPECT_EQ(winshim::registry::replaceKeyTree(HKEY_LOCAL_MACHINE, path, tree), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(winshim::testing::registryValue(HKEY_LOCAL_MACHINE, path, L"deep")) << "nothing lost";
}

}  // namespace

TEST(RegistryValues, PinnedConstants) {
    const struct {
        const char* name;
        HKEY key;
        // Held as an integer because the root keys are fixed numbers stored in a handle type, not
        // real pointers.
        std::uintptr_t documented;
    } roots[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, 0x80000000u},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER, 0x80000001u},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, 0x80000002u},
        {"HKEY_USERS", HKEY_USERS, 0x80000003u},
    };
    // Compared at full pointer width, so on a 64-bit build a root handle with its sign bit
    // extended would not match.
    for (const auto& root : roots) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(root.key), root.documented) << root.name;
    // Some rights are sums of others: KEY_READ ends in 0x19, which is query 0x01, enumerate 0x08
    // and notify 0x10. Changing a single right therefore means checking the combined ones too.
    tkxtest::expectPinned({
        TKX_PIN(KEY_QUERY_VALUE, 0x0001),
        TKX_PIN(KEY_SET_VALUE, 0x0002),
        TKX_PIN(KEY_CREATE_SUB_KEY, 0x0004),
        TKX_PIN(KEY_ENUMERATE_SUB_KEYS, 0x0008),
        TKX_PIN(KEY_NOTIFY, 0x0010),
        TKX_PIN(KEY_WOW64_64KEY, 0x0100),
        TKX_PIN(KEY_WOW64_32KEY, 0x0200),
        TKX_PIN(KEY_READ, 0x20019),
        TKX_PIN(KEY_WRITE, 0x20006),
        TKX_PIN(KEY_ALL_ACCESS, 0xF003F),
        TKX_PIN(REG_NONE, 0),
        TKX_PIN(REG_SZ, 1),
        TKX_PIN(REG_EXPAND_SZ, 2),
        TKX_PIN(REG_BINARY, 3),
        TKX_PIN(REG_DWORD, 4),
        TKX_PIN(REG_MULTI_SZ, 7),
        TKX_PIN(REG_QWORD, 11),
        TKX_PIN(RRF_RT_REG_NONE, 0x00000001),
        TKX_PIN(RRF_RT_REG_SZ, 0x00000002),
        TKX_PIN(RRF_RT_REG_EXPAND_SZ, 0x00000004),
        TKX_PIN(RRF_RT_REG_BINARY, 0x00000008),
        TKX_PIN(RRF_RT_REG_DWORD, 0x00000010),
        TKX_PIN(RRF_RT_REG_MULTI_SZ, 0x00000020),
        TKX_PIN(RRF_RT_REG_QWORD, 0x00000040),
        TKX_PIN(RRF_RT_ANY, 0x0000FFFF),
        TKX_PIN(RRF_SUBKEY_WOW6464KEY, 0x00010000),
        TKX_PIN(RRF_SUBKEY_WOW6432KEY, 0x00020000),
        TKX_PIN(RRF_NOEXPAND, 0x10000000),
        TKX_PIN(REG_OPTION_NON_VOLATILE, 0),
        TKX_PIN(REG_CREATED_NEW_KEY, 1),
        TKX_PIN(REG_OPENED_EXISTING_KEY, 2),
        TKX_PIN(REG_NOTIFY_CHANGE_NAME, 0x00000001),
        TKX_PIN(REG_NOTIFY_CHANGE_ATTRIBUTES, 0x00000002),
        TKX_PIN(REG_NOTIFY_CHANGE_LAST_SET, 0x00000004),
        TKX_PIN(REG_NOTIFY_CHANGE_SECURITY, 0x00000008),
        TKX_PIN(REG_NOTIFY_THREAD_AGNOSTIC, 0x10000000),
        TKX_PIN(ERROR_KEY_DELETED, 1018),
        TKX_PIN(ERROR_UNSUPPORTED_TYPE, 1630),
    });
}
