// The system's version and processor: VerifyVersionInfoW, RtlGetVersion,
// GetNativeSystemInfo, IsWow64Process2 and the module lookups through which programs
// find the optional ones. All answer from one system profile shared by every process
// under the state root (tests set it through winshim/testing/system.h); without one,
// the profile is Windows 10.0.19045, a 32-bit x86 program on a 64-bit x86 system.
#pragma once

#include "winshim/types.h"

using ULONGLONG = std::uint64_t;
using DWORDLONG = std::uint64_t;
using HMODULE = void*;
using FARPROC = void (*)();

// ---- version --------------------------------------------------------------------------

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

struct RTL_OSVERSIONINFOW {
    ULONG dwOSVersionInfoSize;
    ULONG dwMajorVersion;
    ULONG dwMinorVersion;
    ULONG dwBuildNumber;
    ULONG dwPlatformId;
    WCHAR szCSDVersion[128];
};

constexpr DWORD VER_MINORVERSION = 0x0000001;
constexpr DWORD VER_MAJORVERSION = 0x0000002;
constexpr DWORD VER_BUILDNUMBER = 0x0000004;
constexpr DWORD VER_SERVICEPACKMINOR = 0x0000010;
constexpr DWORD VER_SERVICEPACKMAJOR = 0x0000020;

constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;

constexpr DWORD ERROR_OLD_WIN_VERSION = 1150;

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);
// TRUE when the system's version meets every condition of the mask. Major, minor and
// service-pack numbers are compared as one version (10.0 is at least 6.2). FALSE sets
// the last error to ERROR_OLD_WIN_VERSION.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* versionInfo, DWORD typeMask, DWORDLONG conditionMask);

// NTSTATUS 0 on success. Reached through GetProcAddress(ntdll, "RtlGetVersion").
LONG RtlGetVersion(RTL_OSVERSIONINFOW* versionInfo);

// ---- processor ----------------------------------------------------------------------------

constexpr USHORT IMAGE_FILE_MACHINE_UNKNOWN = 0;
constexpr USHORT IMAGE_FILE_MACHINE_I386 = 0x014C;
constexpr USHORT IMAGE_FILE_MACHINE_AMD64 = 0x8664;
constexpr USHORT IMAGE_FILE_MACHINE_ARM64 = 0xAA64;

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    DWORD dwNumberOfProcessors;
};

void GetNativeSystemInfo(SYSTEM_INFO* systemInfo);
// Reached through GetProcAddress(kernel32, "IsWow64Process2") on systems that have it.
BOOL IsWow64Process2(HANDLE process, USHORT* processMachine, USHORT* nativeMachine);

HANDLE GetCurrentProcess();

// ---- modules --------------------------------------------------------------------------------

// "kernel32.dll" and "ntdll.dll" (any case) and NULL (the program) are known modules.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// "IsWow64Process2" from kernel32 and "RtlGetVersion" from ntdll, unless the system
// profile says the system lacks them; NULL for anything else.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
