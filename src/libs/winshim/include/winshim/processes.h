// Processes, paths and identifiers: GUID creation, environment expansion, path
// qualification, opening a file for its kernel object name (NtQueryObject), and the
// console-control handler by which a console program is asked to stop.
//
// Paths: Linux absolute paths are used as they are ('\' and '/' both accepted); a
// drive path "X:\..." goes through the drive map kept under the state root (set by
// tests), with case-insensitive component matching. A file's kernel object name is
// "\Device\HarddiskVolume<k>\<rest>", one volume per mapped drive and volume 1 for
// the rest of the Linux tree. A 32-bit process on a 64-bit system (the system
// profile) sees "<drive>\Windows\System32\..." redirected to "...\SysWOW64\...".
#pragma once

#include <string>

#include "winshim/types.h"

// ---- identifiers -----------------------------------------------------------------

using RPC_STATUS = LONG;
constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

RPC_STATUS UuidCreate(UUID* uuid);
HRESULT CoCreateGuid(GUID* guid);

// ---- environment and paths ----------------------------------------------------------

// Expands %NAME% from the process environment (names case-insensitive; unknown names
// stay as written). Returns the size needed including the NUL, 0 on failure; a
// destination too small for the result is left untouched.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// Makes a full path of `path` (relative paths against the working folder; "." and ".."
// removed). FALSE when the result does not fit.
BOOL PathSearchAndQualifyW(LPCWSTR path, LPWSTR fullyQualifiedPath, UINT size);

// ---- files and kernel object names ----------------------------------------------------

struct SECURITY_ATTRIBUTES;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;

// Opens (or creates) a file: drive paths through the drive map (System32 seen as
// SysWOW64 by a 32-bit process on a 64-bit system), other paths as Linux paths. Backup
// semantics allow folders; FILE_FLAG_OPEN_REPARSE_POINT names a final symbolic link
// itself. Failure gives INVALID_HANDLE_VALUE with the last error set (2 missing file,
// 3 missing folder). A facility that opens other objects by name (pipes) may define the
// call itself and hand plain files to winshim::detail::openPlainFileW.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);

using NTSTATUS = LONG;
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
inline bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

struct UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes
    LPWSTR Buffer;
};

enum OBJECT_INFORMATION_CLASS { ObjectBasicInformation = 0, ObjectNameInformation = 1 };

struct OBJECT_NAME_INFORMATION {
    UNICODE_STRING Name;  // the name's characters follow the record in the same buffer
};

// ObjectNameInformation of a file handle from CreateFileW. A buffer too small for the
// name gives STATUS_INFO_LENGTH_MISMATCH and the size needed in *returnLength.
NTSTATUS NtQueryObject(HANDLE handle, OBJECT_INFORMATION_CLASS infoClass, void* info,
                       ULONG infoLength, ULONG* returnLength);

// ---- console control -----------------------------------------------------------------

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);

// Adds (add TRUE) or removes a handler that is asked, on a thread of its own, to deal
// with a request to stop: SIGINT arrives as CTRL_C_EVENT, SIGTERM as CTRL_CLOSE_EVENT.
// Handlers run newest first until one returns TRUE; when none does, the process ends
// at once. Call it before the program starts other threads.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

namespace winshim {

// The kernel object name of a path (as NtQueryObject reports it for a handle opened on
// it, with no WOW64 redirection), or empty when the path does not resolve. The
// filtering engine's application ids are this name, lower-cased.
std::wstring ntObjectName(const std::wstring& path);

// The Linux path a Windows-style or Linux path resolves to (drive map, component case),
// or empty when it does not resolve to an existing file or folder.
std::string resolveToLinuxPath(const std::wstring& path, bool applyWow64Redirection);

namespace detail {

// Plain files behind CreateFileW, as a descriptor above this tag.
constexpr std::intptr_t kPlainFileTag = 0x7f000000;
HANDLE openPlainFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                      SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                      DWORD flagsAndAttributes, HANDLE templateFile);

}  // namespace detail

}  // namespace winshim
