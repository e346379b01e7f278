// Files: CreateFileW opens a file or the client end of a named pipe, ReadFile and WriteFile
// move bytes through either, CloseHandle ends both; GetFileType tells a file from a pipe or a
// device, DeleteFileW removes a file's name.
//
// Here a file is a file of the Linux tree: Linux absolute paths are used as they are ('\'
// and '/' both accepted), and a drive path "X:\..." goes through the drive map under the
// state root (System32 seen as SysWOW64 by a 32-bit process on a 64-bit system). A plain
// Linux path opens without taking a lock or allocating, so a crash filter can write its
// dump. Pipe names ("\\.\pipe\<name>") open the pipe of that name (winshim/pipes.h).
#pragma once

#include "winshim/handles.h"
#include "winshim/types.h"

using LPDWORD = DWORD*;
using LPCVOID = const void*;

struct SECURITY_ATTRIBUTES;

// For a file opened without FILE_FLAG_OVERLAPPED, where a read or write starts (Offset and
// OffsetHigh); the call still returns when it is done. Internal, InternalHigh and hEvent are
// not used here.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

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

// Opens (or creates) a file: new, always, existing, open-always or truncate. Folders open
// only with backup semantics; FILE_FLAG_OPEN_REPARSE_POINT names a final symbolic link
// itself; no access asked for gives a handle that only names the object. Failure gives
// INVALID_HANDLE_VALUE with the last error set (2 missing file, 3 missing folder, 80 a
// new file that exists); opening an existing file with CREATE_ALWAYS or OPEN_ALWAYS
// succeeds with ERROR_ALREADY_EXISTS.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
// Writes all bytes: at the file's position, or at the offset `lpOverlapped` gives; either
// way the position is then after the last byte written.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// Reads up to the count; fewer at the end of a file. From the file's position, or from the
// offset `lpOverlapped` gives; either way the position is then after the last byte read.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);

constexpr DWORD FILE_TYPE_UNKNOWN = 0x0;
constexpr DWORD FILE_TYPE_DISK = 0x1;
constexpr DWORD FILE_TYPE_CHAR = 0x2;
constexpr DWORD FILE_TYPE_PIPE = 0x3;

// What a handle is open on: a file of a disk (FILE_TYPE_DISK), a character device
// (FILE_TYPE_CHAR), a pipe or socket (FILE_TYPE_PIPE). FILE_TYPE_UNKNOWN with
// ERROR_INVALID_HANDLE for a handle that is none of them.
DWORD GetFileType(HANDLE hFile);

// Removes a file's name; a symbolic link is removed itself, not what it points to. FALSE with
// the last error: ERROR_FILE_NOT_FOUND (and ERROR_PATH_NOT_FOUND), ERROR_ACCESS_DENIED for a
// folder or a file its folder does not let go.
BOOL DeleteFileW(LPCWSTR lpFileName);
