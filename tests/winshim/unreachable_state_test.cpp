// The layer's calls when the emulated system's state cannot be reached: the registry store's
// lock file cannot be opened (a folder stands in its place, which no user, root included,
// can open for writing) or the state folder itself cannot be made. The calls are a C
// interface: each returns the error its Windows call would give, and nothing leaves them as
// a C++ exception (which would end the program before it logged anything).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "testsupport/TempDir.h"
#include "winshim/dpapi.h"
#include "winshim/lasterror.h"
#include "winshim/nativesettings.h"
#include "winshim/registry.h"
#include "winshim/shell.h"
#include "winshim/support/registry_values.h"
#include "winshim/testing.h"

namespace {

QStringList g_warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) g_warnings << text;
}

struct Unreachable {
    const char* name;
    std::function<std::string(const std::string& temp)> makeRoot;  // returns the state root
    DWORD expected;
};

class UnreachableState : public ::testing::TestWithParam<Unreachable> {
 protected:
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", GetParam().makeRoot(temp.path()).c_str(), 1);
        g_warnings.clear();
        qInstallMessageHandler(keepWarnings);
    }
    void TearDown() override { qInstallMessageHandler(nullptr); }

    tkxtest::TempDir temp;
};

std::string lockIsAFolder(const std::string& temp) {
    ::mkdir((temp + "/registry.lock").c_str(), 0700);
    return temp;
}

std::string rootUnderAFile(const std::string& temp) {
    std::ofstream(temp + "/plain-file") << "not a folder";
    return temp + "/plain-file/winshim";
}

TEST_P(UnreachableState, RegistryCallsReturnTheErrorCode) {
    const DWORD expected = GetParam().expected;
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Acme", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        LSTATUS(expected));
    EXPECT_EQ(GetLastError(), expected);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key), LSTATUS(expected));
    const DWORD number = 7;
    EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              LSTATUS(expected));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, L"Count", nullptr, nullptr, nullptr, &size), LSTATUS(expected));
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, nullptr, L"Count", RRF_RT_ANY, nullptr, nullptr, &size),
              LSTATUS(expected));
    wchar_t name[64];
    DWORD length = 64;
    EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              LSTATUS(expected));
    EXPECT_EQ(RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              LSTATUS(expected));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Acme"), LSTATUS(expected));

    winshim::registry::KeyTree tree;
    DWORD status = ERROR_SUCCESS;
    EXPECT_FALSE(winshim::registry::readKeyTree(HKEY_CURRENT_USER, L"Software", tree, &status));
    EXPECT_EQ(status, expected);
    tree.values[L"v"] = winshim::registry::Value::dword(1);
    EXPECT_EQ(winshim::registry::replaceKeyTree(HKEY_CURRENT_USER, L"Software", tree), expected);
}

// Qt's settings on a registry path open, read nothing, say once that the key cannot be
// opened, and report an access error for a write.
TEST_P(UnreachableState, NativeSettingsOpenEmptyWarnAndRefuseWrites) {
    auto settings = winshim::openNativeSettings("HKEY_CURRENT_USER\\Software\\Acme\\App");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->allKeys().isEmpty());
    ASSERT_EQ(g_warnings.size(), 1) << g_warnings.join('\n').toStdString();
    EXPECT_TRUE(g_warnings[0].contains("HKEY_CURRENT_USER\\Software\\Acme\\App")) << g_warnings[0].toStdString();
    EXPECT_TRUE(g_warnings[0].contains(QString::number(GetParam().expected))) << g_warnings[0].toStdString();
    settings->setValue("SCALE_KEY", 100);
    settings->sync();
    EXPECT_EQ(settings->status(), QSettings::AccessError);
}

// Data protection cannot find the user's key: a failure with a code, nothing protected.
TEST_P(UnreachableState, DataProtectionFailsWithACode) {
    char secret[] = "session token";
    DATA_BLOB in{sizeof secret, reinterpret_cast<BYTE*>(secret)};
    DATA_BLOB out{0, nullptr};
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CryptProtectData(&in, L"token", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(out.pbData, nullptr);
}

// The shell still launches (and refuses) as it would; the request merely goes unrecorded.
TEST_P(UnreachableState, ShellRequestsAreStillAnswered) {
    SHELLEXECUTEINFOW info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.lpVerb = L"open";
    info.lpFile = L"C:\\no\\such.exe";
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Causes, UnreachableState,
                         ::testing::Values(Unreachable{"LockFileIsAFolder", lockIsAFolder, ERROR_REGISTRY_IO_FAILED},
                                           Unreachable{"StateFolderCannotBeMade", rootUnderAFile,
                                                       ERROR_REGISTRY_IO_FAILED}),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the lock file can be opened again, the same process reaches the store.
TEST(UnreachableStateRecovery, TheStoreIsReachedOnceTheLockOpens) {
    tkxtest::TempDir temp;
    ::setenv("WINSHIM_ROOT", temp.path().c_str(), 1);
    const std::string lock = temp.path() + "/registry.lock";
    ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key), LSTATUS(ERROR_REGISTRY_IO_FAILED));
    ASSERT_EQ(::rmdir(lock.c_str()), 0);
    winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, L"Software\\Acme", L"V", winshim::registry::Value::dword(3));
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Acme", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace
