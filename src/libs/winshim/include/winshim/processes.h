// Processes, paths and identifiers: GUID creation, environment expansion, path
// qualification, the kernel object name of a file opened with CreateFileW (NtQueryObject),
// and the console-control handler by which a console program is asked to stop.
//
// Paths resolve as the files facility says (winshim/files.h), drive paths with
// case-insensitive component matching. A file's kernel object name is
// "\Device\HarddiskVolume<k>\<rest>", one volume per mapped drive and volume 1 for
// the rest of the Linux tree.
#pragma once

#include "winshim/files.h"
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

// ---- kernel object names ----------------------------------------------------------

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
NTSTATUS NtQueryObject(HANDLE handle, OBJECT_INFORMATION_CLASS infoClass, void* info, ULONG infoLength,
                       ULONG* returnLength);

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
