// The system profile: version checks as the real call makes them, and the optional
// calls found through their modules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "testsupport/PinnedValues.h"
#include "testsupport/TempDir.h"
#include "winshim/lasterror.h"
#include "winshim/testing.h"

using namespace winshim::testing;

namespace {

// GoogleTest builds a new fixture for each test, so every test gets its own temporary folder as
// the state root. A profile.json written under system/ by one test is therefore not there for the
// next.
class SystemTest : public ::testing::Test {
 protected:
    void SetUp() override { ::setenv("WINSHIM_ROOT", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("WINSHIM_ROOT"); }
    tkxtest::TempDir dir;
};

// Asks the version check whether the current profile is at least major.minor. On false the last
// error is left as the call set it, so the caller can read it straight away.
bool atLeast(DWORD major, DWORD minor) {
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    // Each call adds one field's comparison to the mask it is given, so the first result has to be
    // passed into the second. The fields named here must match the type bits handed to
    // VerifyVersionInfoW.
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&v, VER_MAJORVERSION | VER_MINORVERSION, mask) == TRUE;
}

}  // namespace

TEST_F(SystemTest, VersionsCompareAsOneNumber) {
    struct Case {
        DWORD major, minor;
        bool atLeast62;
    };
    // Against 6.2, 10.0 passes although its minor 0 is below 2, and 5.9 fails although its minor 9
    // is above it. Comparing the two fields independently would get both wrong.
    for (const Case& c :
         {Case{6, 1, false}, Case{6, 2, true}, Case{6, 3, true}, Case{10, 0, true}, Case{5, 9, false}}) {
        SystemProfile p;
        p.major = c.major;
        p.minor = c.minor;
        setSystemProfile(p);
        EXPECT_EQ(atLeast(6, 2), c.atLeast62) << c.major << "." << c.minor;
        if (!c.atLeast62) {
            EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
        }
    }
}

TEST_F(SystemTest, ProfileDefaultsAndOptionalCalls) {
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // The module name is in capitals here, so the lookup has to ignore case. The cast must repeat
    // the call's exact signature, because GetProcAddress returns an untyped function pointer.
    auto rtlGetVersion = reinterpret_cast<LONG (*)(RTL_OSVERSIONINFOW*)>(
        GetProcAddress(GetModuleHandleW(L"NTDLL.DLL"), "RtlGetVersion"));
    ASSERT_NE(rtlGetVersion, nullptr);
    EXPECT_EQ(rtlGetVersion(&version), 0);
    EXPECT_EQ(version.dwMajorVersion, 10u);

    auto isWow64Process2 = reinterpret_cast<BOOL (*)(HANDLE, USHORT*, USHORT*)>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2"));
    ASSERT_NE(isWow64Process2, nullptr);
    USHORT process = 0, native = 0;
    EXPECT_TRUE(isWow64Process2(GetCurrentProcess(), &process, &native));
    // The default profile is a 32-bit program on a 64-bit machine, so the two answers differ.
    EXPECT_EQ(process, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(native, IMAGE_FILE_MACHINE_AMD64);

    SystemProfile arm;
    arm.nativeMachine = IMAGE_FILE_MACHINE_ARM64;
    arm.hasIsWow64Process2 = false;
    // 0xC0000001 does not fit a positive LONG; the cast makes it -1073741823, a failing status,
    // which the direct RtlGetVersion call below must return as nonzero.
    arm.rtlGetVersionStatus = static_cast<LONG>(0xC0000001u);
    setSystemProfile(arm);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2"), nullptr);
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_ARM64);
    EXPECT_NE(RtlGetVersion(&version), 0);
    EXPECT_EQ(GetModuleHandleW(L"user99.dll"), nullptr);
}

// Any process of the user can write the profile: a field of the wrong type or range makes
// it damaged, and the calls answer with the default profile as for one that does not parse.
TEST_F(SystemTest, DamagedProfilesGiveTheDefaults) {
    // The first row is the control: a sound profile keeps its major 6. Later rows that also carry
    // major 6 expect 10, which shows that one bad field discards the whole profile. 70000, for
    // instance, is above the 65535 a USHORT holds.
    struct Case {
        const char* text;
        DWORD major;
    } cases[] = {
        {R"({"major":6})", 6},
        {R"({"major":1e+30})", 10},
        {R"({"major":6,"build":-5})", 10},
        {R"({"major":6,"hasRtlGetVersion":"yes"})", 10},
        {R"({"major":6,"nativeMachine":70000})", 10},
        {R"({"major":6,"rtlGetVersionStatus":2.5})", 10},
    };
    ::mkdir(dir.file("system").c_str(), 0700);
    for (const Case& c : cases) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before systemProfile() reads the file.
        std::ofstream(dir.file("system/profile.json"), std::ios::trunc) << c.text;
        EXPECT_EQ(systemProfile().major, c.major) << c.text;
        RTL_OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        EXPECT_EQ(RtlGetVersion(&version), 0) << c.text;
    }
}

TEST(SystemValues, PinnedConstants) {
    // The field values are single bits that can be joined with |, as atLeast does (2 | 1 = 3). The
    // comparisons are plain codes from 1 to 5 and must not be joined.
    tkxtest::expectPinned({
        TKX_PIN(VER_MINORVERSION, 0x0000001),
        TKX_PIN(VER_MAJORVERSION, 0x0000002),
        TKX_PIN(VER_BUILDNUMBER, 0x0000004),
        TKX_PIN(VER_SERVICEPACKMINOR, 0x0000010),
        TKX_PIN(VER_SERVICEPACKMAJOR, 0x0000020),
        TKX_PIN(VER_EQUAL, 1),
        TKX_PIN(VER_GREATER, 2),
        TKX_PIN(VER_GREATER_EQUAL, 3),
        TKX_PIN(VER_LESS, 4),
        TKX_PIN(VER_LESS_EQUAL, 5),
        TKX_PIN(ERROR_OLD_WIN_VERSION, 1150),
        TKX_PIN(IMAGE_FILE_MACHINE_UNKNOWN, 0),
        TKX_PIN(IMAGE_FILE_MACHINE_I386, 0x014C),
        TKX_PIN(IMAGE_FILE_MACHINE_AMD64, 0x8664),
        TKX_PIN(IMAGE_FILE_MACHINE_ARM64, 0xAA64),
        TKX_PIN(PROCESSOR_ARCHITECTURE_INTEL, 0),
        TKX_PIN(PROCESSOR_ARCHITECTURE_AMD64, 9),
        TKX_PIN(PROCESSOR_ARCHITECTURE_ARM64, 12),
    });
}
