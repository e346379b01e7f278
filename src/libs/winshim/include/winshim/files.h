// Files: CreateFileW opens a file or the client end of a named pipe, ReadFile and WriteFile
// move bytes through either, CloseHandle ends both.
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
struct OVERLAPPED;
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
// Writes all bytes.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// Reads up to the count; fewer at the end of a file.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
