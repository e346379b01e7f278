/*
 * Answers questions about the Windows version, the processor architecture and module exports from
 * a profile kept as JSON under the state root. The profile is loaded afresh on each query, so what
 * setSystemProfile stores is seen by the next call, also in other processes that share the state
 * root. Only the page size and the processor count come from the host. GetModuleHandleW hands out
 * addresses of local marker bytes, which GetProcAddress compares to decide which functions it
 * offers.
 */
#include "winshim/system.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_fields.h"
#include "system_statefile.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/system_profile.h"
#include "winshim/support/widetext.h"
#include "winshim/testing/system.h"
#include "wow64.h"

using winshim::SystemProfile;

namespace {

// Creates the "system" folder as a side effect, even when the caller only wants to read, and
// throws when there is no state root.
std::string profilePath() { return winshim::detail::stateFolder("system") + "/profile.json"; }

SystemProfile loadProfile() {
    SystemProfile p;
    std::optional<std::string> text;
    try {
        text = winshim::detail::readWholeFile(profilePath());
    } catch (const std::exception&) {
        return p;  // no usable state folder: the default profile
    }
    if (!text) return p;
    // The last argument turns parse exceptions off; broken text yields a discarded value, which
    // the next line catches.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return p;
    // A field of the wrong type or range makes the file damaged: the default profile, as
    // for a file that does not parse, rather than an exception out of the version calls.
    winshim::detail::JsonFields f(j);
    SystemProfile read;
    read.major = f.integer("major", read.major);
    read.minor = f.integer("minor", read.minor);
    read.build = f.integer("build", read.build);
    read.nativeMachine = f.integer("nativeMachine", read.nativeMachine);
    read.processMachine = f.integer("processMachine", read.processMachine);
    read.hasIsWow64Process2 = f.flag("hasIsWow64Process2", read.hasIsWow64Process2);
    read.isWow64Process2Fails = f.flag("isWow64Process2Fails", read.isWow64Process2Fails);
    read.hasRtlGetVersion = f.flag("hasRtlGetVersion", read.hasRtlGetVersion);
    read.rtlGetVersionStatus = f.integer("rtlGetVersionStatus", read.rtlGetVersionStatus);
    // All or nothing: one bad field drops the good ones too, so callers never see a mix of stored
    // and default values.
    return f.ok() ? read : p;
}

// Each type bit owns three bits of the mask, placed by its bit index. VER_BUILDNUMBER is 4, bit 2,
// so its condition sits in bits 6 to 8. VerSetConditionMask packs the mask the same way.
int conditionOf(ULONGLONG mask, DWORD typeBit) {
    int shift = 0;
    while (typeBit > 1) {
        typeBit >>= 1;
        ++shift;
    }
    return static_cast<int>((mask >> (shift * 3)) & 0x7);
}

bool compare(long long have, long long want, int condition) {
    switch (condition) {
        case VER_EQUAL:
            return have == want;
        case VER_GREATER:
            return have > want;
        case VER_GREATER_EQUAL:
            return have >= want;
        case VER_LESS:
            return have < want;
        case VER_LESS_EQUAL:
            return have <= want;
        default:
            // A field whose condition was never set has the value 0 and fails the check.
            return false;
    }
}

// Compares the fields as one number, most significant first.
bool compareVersion(const std::vector<std::pair<long long, long long>>& fields, int condition) {
    // The first differing pair decides. Having 10.0 and wanting at least 6.3 compares 10 with 6
    // and passes; the minor numbers 0 and 3 are not looked at.
    for (const auto& [have, want] : fields)
        if (have != want) return compare(have, want, condition);
    // With all fields equal, the result depends on the condition alone: true for the three that
    // admit equality, false for strictly greater or less.
    return compare(0, 0, condition);
}

// Only the addresses of these four bytes matter. Being distinct objects they give distinct,
// non-null handles; their contents are never read.
char kernel32Module;
char ntdllModule;
char programModule;
char currentProcessPseudoHandle;

}  // namespace

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    for (int bit = 0; bit < 8; ++bit) {
        if (!(typeMask & (1u << bit))) continue;
        // Clearing the three bits first lets a later call replace an earlier condition instead of
        // merging with it.
        conditionMask &= ~(ULONGLONG(0x7) << (bit * 3));
        conditionMask |= ULONGLONG(condition & 0x7) << (bit * 3);
    }
    return conditionMask;
}

// Checks the version first and the build number after it. A comparison that does not hold returns
// FALSE with ERROR_OLD_WIN_VERSION, which tells it apart from a bad argument.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask) {
    if (auto code = winshim::detail::injectedFailure("VerifyVersionInfoW")) {
        SetLastError(*code);
        return FALSE;
    }
    if (!info || typeMask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SystemProfile p = loadProfile();
    bool ok = true;
    // Major, minor and service pack form one version, compared under the condition of
    // the most significant field asked for, as the real call does.
    const DWORD versionBits = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR;
    if (typeMask & versionBits) {
        std::vector<std::pair<long long, long long>> fields;
        int condition = 0;
        auto add = [&](DWORD bit, long long have, long long want) {
            if (!(typeMask & bit)) return;
            fields.emplace_back(have, want);
            // Fields are added from most to least significant, so the first one asked for sets the
            // condition and later ones leave it alone. With only VER_MINORVERSION asked for, the
            // minor's condition applies.
            if (condition == 0) condition = conditionOf(conditionMask, bit);
        };
        add(VER_MAJORVERSION, p.major, info->dwMajorVersion);
        add(VER_MINORVERSION, p.minor, info->dwMinorVersion);
        // The profile has no service pack, so the system counts as having 0.0.
        add(VER_SERVICEPACKMAJOR, 0, info->wServicePackMajor);
        add(VER_SERVICEPACKMINOR, 0, info->wServicePackMinor);
        ok = compareVersion(fields, condition);
    }
    // The build is judged apart from the version, under its own condition. A system at 10.0 build
    // 19045 asked for at least 6.2 build 20000 passes the version but fails here.
    if (ok && (typeMask & VER_BUILDNUMBER))
        ok = compare(p.build, info->dwBuildNumber, conditionOf(conditionMask, VER_BUILDNUMBER));
    if (!ok) {
        SetLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    return TRUE;
}

// Reports failure through the returned status and leaves the last error alone. The structure is
// filled only on success.
LONG RtlGetVersion(RTL_OSVERSIONINFOW* info) {
    SystemProfile p = loadProfile();
    if (!info) return static_cast<LONG>(0xC000000Du);  // STATUS_INVALID_PARAMETER
    if (p.rtlGetVersionStatus != 0) return p.rtlGetVersionStatus;
    info->dwMajorVersion = p.major;
    info->dwMinorVersion = p.minor;
    info->dwBuildNumber = p.build;
    info->dwPlatformId = 2;
    // An empty service pack text agrees with the 0 used in VerifyVersionInfoW.
    info->szCSDVersion[0] = 0;
    return 0;
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
    if (!info) return;
    SystemProfile p = loadProfile();
    // Fields not set below therefore read as zero.
    std::memset(info, 0, sizeof(*info));
    switch (p.nativeMachine) {
        case IMAGE_FILE_MACHINE_ARM64:
            info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
            break;
        case IMAGE_FILE_MACHINE_AMD64:
            info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
            break;
        default:
            info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
            break;
    }
    info->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
    info->dwNumberOfProcessors = static_cast<DWORD>(::sysconf(_SC_NPROCESSORS_ONLN));
}

// The process handle is only tested for null: any other handle gets the profile's answer. The
// native machine is optional, the process machine is not.
BOOL IsWow64Process2(HANDLE process, USHORT* processMachine, USHORT* nativeMachine) {
    SystemProfile p = loadProfile();
    if (!process || !processMachine || p.isWow64Process2Fails) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *processMachine = p.processMachine;
    if (nativeMachine) *nativeMachine = p.nativeMachine;
    return TRUE;
}

HANDLE GetCurrentProcess() { return &currentProcessPseudoHandle; }

// Null means the program itself. Names match in any letter case, with or without ".dll", but not
// with a folder in front.
HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (!moduleName) return &programModule;
    std::wstring name = winshim::toLower(moduleName);
    if (name == L"kernel32.dll" || name == L"kernel32") return &kernel32Module;
    if (name == L"ntdll.dll" || name == L"ntdll") return &ntdllModule;
    SetLastError(126);  // ERROR_MOD_NOT_FOUND
    return nullptr;
}

// A function is found only through its own module and only when the profile says the system has
// it, so a test can play a system that lacks it. Function names are case-sensitive.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    SystemProfile p = loadProfile();
    if (module == &kernel32Module && procName && std::strcmp(procName, "IsWow64Process2") == 0 && p.hasIsWow64Process2)
        return reinterpret_cast<FARPROC>(&IsWow64Process2);
    if (module == &ntdllModule && procName && std::strcmp(procName, "RtlGetVersion") == 0 && p.hasRtlGetVersion)
        return reinterpret_cast<FARPROC>(&RtlGetVersion);
    SetLastError(127);  // ERROR_PROC_NOT_FOUND
    return nullptr;
}

namespace winshim::detail {

bool wow64RedirectionActive() {
    const SystemProfile p = loadProfile();
    // IMAGE_FILE_MACHINE_UNKNOWN is how IsWow64Process2 marks a process that runs natively. An
    // I386 process on an AMD64 machine gives true; equal machines give false.
    return p.processMachine != IMAGE_FILE_MACHINE_UNKNOWN && p.processMachine != p.nativeMachine;
}

}  // namespace winshim::detail

namespace winshim::testing {

// The keys must stay the same as those loadProfile reads. The file is replaced whole, so a reader
// in another process does not meet half a profile.
void setSystemProfile(const SystemProfile& p) {
    nlohmann::json j = {{"major", p.major},
                        {"minor", p.minor},
                        {"build", p.build},
                        {"nativeMachine", p.nativeMachine},
                        {"processMachine", p.processMachine},
                        {"hasIsWow64Process2", p.hasIsWow64Process2},
                        {"isWow64Process2Fails", p.isWow64Process2Fails},
                        {"hasRtlGetVersion", p.hasRtlGetVersion},
                        {"rtlGetVersionStatus", p.rtlGetVersionStatus}};
    winshim::detail::replaceFile(profilePath(), j.dump());
}

SystemProfile systemProfile() { return loadProfile(); }

// With the file gone, loadProfile falls back to the default profile.
void resetSystemProfile() { std::remove(profilePath().c_str()); }

}  // namespace winshim::testing
