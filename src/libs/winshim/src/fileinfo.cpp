// The file information calls: the status of a file handle's descriptor (fstat) in the records
// Windows gives; by name, through a handle that only names the file.
#include "winshim/fileinfo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "file_handles.h"
#include "winshim/handles.h"
#include "winshim/lasterror.h"

namespace {

// Seconds from 1 January 1601 to 1 January 1970.
constexpr std::int64_t kEpochDifference = 11644473600;

// The time as 100-nanosecond ticks since 1601, the unit of FILETIME: 1 January 1970 gives
// 11644473600 * 10000000 = 116444736000000000. A time before 1601 has no unsigned form and gives
// 0; what is left below 100 nanoseconds is dropped.
std::uint64_t ticksOf(const struct timespec& time) {
    const std::int64_t seconds = time.tv_sec + kEpochDifference;
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * 10000000u + static_cast<std::uint64_t>(time.tv_nsec / 100);
}

FILETIME fileTimeOf(const struct timespec& time) {
    const std::uint64_t ticks = ticksOf(time);
    return FILETIME{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
}

LARGE_INTEGER largeOf(const struct timespec& time) {
    LARGE_INTEGER value;
    value.QuadPart = static_cast<LONGLONG>(ticksOf(time));
    return value;
}

// FILE_ATTRIBUTE_NORMAL is valid only alone, so it is returned just when no other bit was set.
// Read-only follows the owner's write bit, whoever runs the program: mode 0444 gives READONLY,
// 0644 gives NORMAL.
DWORD attributesOf(const struct stat& status) {
    DWORD attributes = 0;
    if (S_ISDIR(status.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(status.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD low(std::uint64_t value) { return static_cast<DWORD>(value & 0xffffffffu); }
DWORD high(std::uint64_t value) { return static_cast<DWORD>(value >> 32); }

// The status of a file handle's file; false with the last error set.
bool statusOf(HANDLE file, struct stat& status) {
    const int fd = winshim::detail::fileDescriptorOf(file);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (::fstat(fd, &status) != 0) {
        // EBADF is taken out here because fileErrorOf turns it into ERROR_ACCESS_DENIED, the
        // answer for an open or a transfer the descriptor does not permit.
        SetLastError(errno == EBADF ? ERROR_INVALID_HANDLE : winshim::detail::fileErrorOf(errno));
        return false;
    }
    return true;
}

}  // namespace

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Asking for no access makes CreateFileW only name the file, so a file whose contents the user
    // may not read still gives its status. Backup semantics let folders through as well.
    const HANDLE file = CreateFileW(lpFileName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = GetFileInformationByHandle(file, &info);
    // Kept across CloseHandle, so that the caller gets the last error of the query whatever
    // closing does to it.
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    if (!known) return FALSE;
    const WIN32_FILE_ATTRIBUTE_DATA data{info.dwFileAttributes, info.ftCreationTime, info.ftLastAccessTime,
                                         info.ftLastWriteTime,  info.nFileSizeHigh,  info.nFileSizeLow};
    // Reached only on success, so a failed call leaves the caller's buffer as it was.
    std::memcpy(lpFileInformation, &data, sizeof data);
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    if (!lpFileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat status {};
    if (!statusOf(hFile, status)) return FALSE;
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = attributesOf(status);
    info.ftCreationTime = fileTimeOf(status.st_ctim);
    info.ftLastAccessTime = fileTimeOf(status.st_atim);
    info.ftLastWriteTime = fileTimeOf(status.st_mtim);
    const auto device = static_cast<std::uint64_t>(status.st_dev);
    // The device number has 64 bits here and the serial number 32, so the two halves are folded
    // together and both count.
    info.dwVolumeSerialNumber = low(device) ^ high(device);
    // For a folder, fstat gives the size of the directory's own storage; 0 is reported in its
    // place.
    const auto size = S_ISDIR(status.st_mode) ? 0u : static_cast<std::uint64_t>(status.st_size);
    info.nFileSizeHigh = high(size);
    info.nFileSizeLow = low(size);
    info.nNumberOfLinks = static_cast<DWORD>(status.st_nlink);
    // Index and volume serial number together identify a file: two hard links to one file give the
    // same pair, which callers can compare to find that both names are one file.
    const auto inode = static_cast<std::uint64_t>(status.st_ino);
    info.nFileIndexHigh = high(inode);
    info.nFileIndexLow = low(inode);
    *lpFileInformation = info;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                  LPVOID lpFileInformation, DWORD dwBufferSize) {
    if (FileInformationClass != FileBasicInfo || !lpFileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A larger buffer is accepted, but only the size of FILE_BASIC_INFO is written to it.
    if (dwBufferSize < sizeof(FILE_BASIC_INFO)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    struct stat status {};
    if (!statusOf(hFile, status)) return FALSE;
    FILE_BASIC_INFO info{};
    info.CreationTime = largeOf(status.st_ctim);
    info.LastAccessTime = largeOf(status.st_atim);
    info.LastWriteTime = largeOf(status.st_mtim);
    info.ChangeTime = largeOf(status.st_ctim);
    info.FileAttributes = attributesOf(status);
    // Copied as bytes because the caller's pointer is untyped; the record was built aside, so the
    // failures above write nothing.
    std::memcpy(lpFileInformation, &info, sizeof info);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
