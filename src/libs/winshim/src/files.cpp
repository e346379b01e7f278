// The files facility: CreateFileW, ReadFile and WriteFile for plain files and for the
// objects of the handle table (pipe names go to the pipes facility). A plain Linux path is
// encoded into a buffer on the stack and opened with no lock taken and nothing allocated,
// so a crash filter can write its dump; only drive paths go through the drive map.
#include "winshim/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "file_handles.h"
#include "handle_table.h"
#include "pipe_client.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/paths.h"
#include "winshim/support/widetext.h"
#include "wow64.h"

namespace winshim::detail {

// Undoes the sum made in openPlainFile: 0x7f000003 gives descriptor 3. Values below the tag,
// INVALID_HANDLE_VALUE (-1) among them, and values more than INT_MAX / 2 above it give -1, which
// sends ReadFile, WriteFile and GetFileType to the handle table.
int fileDescriptorOf(HANDLE handle) {
    const auto value = reinterpret_cast<std::intptr_t>(handle);
    if (value < kFileHandleTag || value - kFileHandleTag > INT_MAX / 2) return -1;
    return static_cast<int>(value - kFileHandleTag);
}

// EEXIST comes from the O_EXCL of CREATE_NEW, and ELOOP from opening a link with O_NOFOLLOW. What
// is not listed, such as a full disk (ENOSPC), becomes ERROR_GEN_FAILURE.
DWORD fileErrorOf(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EBADF:
        case EROFS:
        case ELOOP:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace winshim::detail

namespace {

using winshim::detail::fileDescriptorOf;
using winshim::detail::fileErrorOf;

HANDLE failed(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Wide text to a UTF-8 path in `out` (`capacity` bytes), with '\' taken as '/'; false when
// the text is no valid path or too long.
bool encodeLinuxPath(LPCWSTR wide, char* out, std::size_t capacity) {
    std::size_t used = 0;
    auto put = [&](std::uint32_t byte) {
        // One byte stays free for the terminating zero: a capacity of 4096 takes at most 4095
        // bytes of path.
        if (used + 1 >= capacity) return false;
        out[used++] = static_cast<char>(byte);
        return true;
    };
    for (; *wide; ++wide) {
        auto c = static_cast<std::uint32_t>(*wide);
        if (c == '\\') c = '/';
        bool ok;
        // A wide character is a whole code point on Linux, so a surrogate, or a value past
        // 0x10FFFF, is no character and makes the path invalid. The branches below write one to
        // four bytes: 0xE9 takes two, 0xC3 and 0xA9.
        if ((c >= 0xD800 && c < 0xE000) || c >= 0x110000) ok = false;
        else if (c < 0x80) ok = put(c);
        else if (c < 0x800) ok = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
        else if (c < 0x10000) ok = put(0xE0 | (c >> 12)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
        else
            ok = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) && put(0x80 | ((c >> 6) & 0x3F)) &&
                 put(0x80 | (c & 0x3F));
        if (!ok) return false;
    }
    out[used] = '\0';
    // Empty text is no path either. On every false return `out` must not be used, since it may
    // lack its terminating zero.
    return used > 0;
}

// The dispositions that may make a missing file; with the others a missing file is an error.
bool creates(DWORD disposition) {
    return disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
}

// The Linux path of a drive path in `out`: the file itself, or for a file to be made its
// folder and name. 0 or the error to fail with.
DWORD resolveDrivePath(LPCWSTR fileName, DWORD disposition, char* out, std::size_t capacity) {
    const std::wstring name(fileName);
    // Read once, so that the file and its folder are looked up in the same view.
    const bool wow64 = winshim::detail::wow64RedirectionActive();
    std::string resolved = winshim::resolveToLinuxPath(name, wow64);
    // The whole name was not found, so its folder is tried alone. For C:\logs\a.txt that is
    // C:\logs: if it is missing too, the error is ERROR_PATH_NOT_FOUND; if it is there, a creating
    // disposition gets the folder's Linux path plus "/a.txt", and any other gets
    // ERROR_FILE_NOT_FOUND.
    if (resolved.empty()) {
        const auto sep = name.find_last_of(L"\\/");
        const std::string dir =
            sep == std::wstring::npos ? std::string{} : winshim::resolveToLinuxPath(name.substr(0, sep), wow64);
        if (dir.empty()) return ERROR_PATH_NOT_FOUND;
        if (!creates(disposition)) return ERROR_FILE_NOT_FOUND;
        resolved = dir + "/" + winshim::toUtf8(name.substr(sep + 1));
    }
    // The terminating zero counts towards the capacity and is copied along with the text.
    if (resolved.size() + 1 > capacity) return ERROR_PATH_NOT_FOUND;
    std::memcpy(out, resolved.c_str(), resolved.size() + 1);
    return ERROR_SUCCESS;
}

// Builds the open flags in steps whose order matters: access first, then links, then folders,
// which replace the access flags, and last the disposition, which is added only if the handle does
// more than name the object.
HANDLE openPlainFile(LPCWSTR fileName, DWORD access, DWORD disposition, DWORD flagsAndAttributes) {
    // Must come first: the drive test below reads the second character, which empty text does not
    // have.
    if (!*fileName) return failed(ERROR_PATH_NOT_FOUND);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return failed(ERROR_INVALID_PARAMETER);
    char path[PATH_MAX];
    if (fileName[1] == L':') {
        if (DWORD error = resolveDrivePath(fileName, disposition, path, sizeof path)) return failed(error);
    } else if (!encodeLinuxPath(fileName, path, sizeof path)) {
        return failed(ERROR_INVALID_PARAMETER);
    }
    const bool read = access & GENERIC_READ;
    const bool write = access & GENERIC_WRITE;
    // O_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
    int flags = (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
    // No access asked for (a handle only to name the object): the object itself.
    if (!read && !write) flags = O_PATH | O_CLOEXEC;
    struct stat st {};
    if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) {
        // With O_NOFOLLOW a normal open of a link fails with ELOOP, so a request to write to a
        // link ends in ERROR_ACCESS_DENIED. Together with O_PATH it opens the link itself.
        flags |= O_NOFOLLOW;
        // A link itself can only be named, not read.
        if (!write && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    }
    // stat follows links, so a link to a folder is taken as a folder here; keeping O_NOFOLLOW
    // below makes the handle name the link when that was asked for.
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder opens only with backup semantics, and only to name it.
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) return failed(ERROR_ACCESS_DENIED);
        flags = O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW);
    } else if (!(flags & O_PATH)) {
        // O_EXCL makes the check and the creation one step, so of two callers with CREATE_NEW only
        // one succeeds. OPEN_EXISTING adds nothing, and a missing file then fails with ENOENT.
        switch (disposition) {
            case CREATE_NEW:
                flags |= O_CREAT | O_EXCL;
                break;
            case CREATE_ALWAYS:
                flags |= O_CREAT | O_TRUNC;
                break;
            case OPEN_ALWAYS:
                flags |= O_CREAT;
                break;
            case TRUNCATE_EXISTING:
                flags |= O_TRUNC;
                break;
            default:
                break;
        }
    }
    // Must be asked before the open, after which the file exists either way. Callers learn from
    // ERROR_ALREADY_EXISTS, set beside a valid handle, that the file was there before.
    const bool existed = (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && ::access(path, F_OK) == 0;
    // The mode counts only when a file is made: its owner alone may read and write it.
    const int fd = ::open(path, flags, 0600);
    if (fd < 0) return failed(fileErrorOf(errno));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(winshim::detail::kFileHandleTag + fd);
}

// Where an OVERLAPPED places a read or write, or -1 for the file's position.
off_t offsetOf(LPOVERLAPPED overlapped) {
    // OffsetHigh 1 with Offset 0 gives 4294967296. Without an OVERLAPPED, the callers use read and
    // write in place of pread and pwrite.
    if (!overlapped) return -1;
    return static_cast<off_t>(std::uint64_t(overlapped->OffsetHigh) << 32 | overlapped->Offset);
}

// ReadFile or WriteFile on a handle of the handle table (a pipe): a failure a test armed for
// the call first, then the object's own answer, with the count of bytes it moved.
template <typename Call>
BOOL onObject(HANDLE handle, const char* call, LPDWORD moved, Call use) {
    // Only handles that carry no descriptor get here, so failures armed for ReadFile or WriteFile
    // leave plain files alone. The test precedes the lookup, so even an unknown handle uses up an
    // armed failure.
    if (auto code = winshim::detail::injectedFailure(call)) {
        SetLastError(*code);
        return FALSE;
    }
    auto object = winshim::detail::lookupHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD done = 0;
    const BOOL ok = use(*object, &done);
    // Passed on after a failure too, so the caller sees what the object moved before it.
    if (moved) *moved = done;
    return ok;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
    if (!lpFileName) return failed(ERROR_INVALID_PARAMETER);
    // Comes before the name is examined, so an armed failure hits pipes and plain files alike.
    if (auto code = winshim::detail::injectedFailure("CreateFileW")) return failed(*code);
    if (winshim::detail::isPipeName(lpFileName))
        return winshim::detail::openPipeClient(lpFileName, dwDesiredAccess, dwCreationDisposition);
    return openPlainFile(lpFileName, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    DWORD done = 0;
    // Cleared first, so that an early failure does not leave an old count with the caller.
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    const int fd = fileDescriptorOf(hFile);
    if (fd < 0)
        return onObject(hFile, "WriteFile", lpNumberOfBytesWritten, [&](winshim::detail::KernelObject& o, DWORD* n) {
            return o.write(lpBuffer, nNumberOfBytesToWrite, n);
        });
    const char* data = static_cast<const char*>(lpBuffer);
    const off_t at = offsetOf(lpOverlapped);
    // The system may take fewer bytes than offered, so the rest is offered again. Of 10 bytes for
    // offset 100, if the first pwrite takes 4, the next sends 6 to offset 104.
    while (done < nNumberOfBytesToWrite) {
        const ssize_t n = at < 0 ? ::write(fd, data + done, nNumberOfBytesToWrite - done)
                                 : ::pwrite(fd, data + done, nNumberOfBytesToWrite - done, at + off_t(done));
        // Interrupted before a byte was moved: the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastError(fileErrorOf(errno));
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    // pwrite leaves the file's position alone, but Windows moves it for a synchronous handle, so
    // it is set to the end of the data: 10 bytes at offset 100 leave it at 110.
    if (at >= 0) ::lseek(fd, at + off_t(done), SEEK_SET);
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    const int fd = fileDescriptorOf(hFile);
    if (fd < 0)
        return onObject(hFile, "ReadFile", lpNumberOfBytesRead, [&](winshim::detail::KernelObject& o, DWORD* n) {
            return o.read(lpBuffer, nNumberOfBytesToRead, n);
        });
    // Reading nothing succeeds without touching the buffer, the descriptor or the file's position.
    if (nNumberOfBytesToRead == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    const off_t at = offsetOf(lpOverlapped);
    ssize_t n;
    // Unlike WriteFile, this does not go on until the count is reached: one read that succeeds
    // ends it, even if short. At the end of the file it returns TRUE with 0 bytes, which is how
    // callers notice the end.
    do {
        n = at < 0 ? ::read(fd, lpBuffer, nNumberOfBytesToRead) : ::pread(fd, lpBuffer, nNumberOfBytesToRead, at);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetLastError(fileErrorOf(errno));
        return FALSE;
    }
    // pread does not move the position either; it ends up behind the bytes actually read, not
    // those asked for.
    if (at >= 0) ::lseek(fd, at + n, SEEK_SET);
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
    const int fd = fileDescriptorOf(hFile);
    if (fd < 0) {
        const auto object = winshim::detail::lookupHandle(hFile);
        if (object && std::strcmp(object->kind(), "pipe") == 0) {
            SetLastError(ERROR_SUCCESS);
            return FILE_TYPE_PIPE;
        }
        // FILE_TYPE_UNKNOWN is both an answer and the sign of a failure, and only the last error
        // tells them apart: ERROR_SUCCESS for an object that is no pipe, ERROR_INVALID_HANDLE for
        // no object.
        SetLastError(object ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    char path[PATH_MAX];
    if (lpFileName[1] == L':') {
        // OPEN_EXISTING creates nothing, so a missing file fails here with ERROR_FILE_NOT_FOUND
        // and does not come back as a folder plus a new name.
        if (DWORD error = resolveDrivePath(lpFileName, OPEN_EXISTING, path, sizeof path)) {
            SetLastError(error);
            return FALSE;
        }
    } else if (!encodeLinuxPath(lpFileName, path, sizeof path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // unlink removes the name at once, while descriptors already open keep the file's data until
    // they are closed. Linux refuses a folder with EISDIR, which becomes ERROR_ACCESS_DENIED.
    if (::unlink(path) != 0) {
        SetLastError(fileErrorOf(errno));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
