// File information: a file's attributes, times and size by its name (GetFileAttributesExW),
// and through a handle from CreateFileW also its identity, the volume and the file index that
// stay with the file while it lives (GetFileInformationByHandle), and its four times with the
// last change of its data or attributes (GetFileInformationByHandleEx, FileBasicInfo).
//
// Here a file is a file of the Linux tree, named as the files facility names it
// (winshim/files.h; a handle that only names the file, asked with no access, is enough). Its
// identity is its device and inode: the volume serial number is the device folded to 32 bits,
// the file index the inode. The times are those of the file's status, at their 100 ns
// resolution: last write the modification, change the status change, last access the access;
// Linux gives stat no creation time, so creation is the status change as well. A folder has
// FILE_ATTRIBUTE_DIRECTORY, a file its owner cannot write FILE_ATTRIBUTE_READONLY, any other
// file FILE_ATTRIBUTE_NORMAL.
#pragma once

#include <cstdint>

#include "winshim/files.h"
#include "winshim/types.h"

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD ERROR_BAD_LENGTH = 24;

// ---- by name ----------------------------------------------------------------------

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

// Fills the WIN32_FILE_ATTRIBUTE_DATA at `lpFileInformation` (GetFileExInfoStandard, the only
// level). FALSE with the last error of the open (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ...) when the file is not there; ERROR_INVALID_PARAMETER for another level.
BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);

// ---- through a handle ---------------------------------------------------------------

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

// FALSE with ERROR_INVALID_HANDLE for a handle that is no file.
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

using LONGLONG = std::int64_t;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

enum FILE_INFO_BY_HANDLE_CLASS { FileBasicInfo = 0 };

// The times as 100 ns intervals since 1 January 1601 (UTC), as in a FILETIME.
struct FILE_BASIC_INFO {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    DWORD FileAttributes;
};

// FileBasicInfo, the only class: fills the FILE_BASIC_INFO at `lpFileInformation`. FALSE with
// ERROR_BAD_LENGTH when `dwBufferSize` is smaller than it, ERROR_INVALID_PARAMETER for another
// class, ERROR_INVALID_HANDLE for a handle that is no file.
BOOL GetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                  LPVOID lpFileInformation, DWORD dwBufferSize);
