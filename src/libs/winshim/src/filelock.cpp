// The file locks: the file's own lock (flock) and a POSIX record lock on the range, taken in
// that order and let go of together, on the descriptor of a file handle.
#include "winshim/filelock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdint>

#include "file_handles.h"
#include "winshim/lasterror.h"

namespace {

BOOL failed(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A lock held by another comes back as EWOULDBLOCK from flock and as EAGAIN or EACCES from fcntl.
// EACCES must be caught here, or fileErrorOf would call it ERROR_ACCESS_DENIED.
DWORD lockErrorOf(int error) {
    return error == EWOULDBLOCK || error == EAGAIN || error == EACCES ? ERROR_LOCK_VIOLATION
                                                                      : winshim::detail::fileErrorOf(error);
}

// The record of a range: from the OVERLAPPED's offset, `low`/`high` bytes (0, to the end of the
// file, for MAXDWORD twice).
struct flock recordOf(short type, DWORD low, DWORD high, const OVERLAPPED& at) {
    struct flock record {};
    record.l_type = type;
    record.l_whence = SEEK_SET;
    // OffsetHigh 1 and Offset 16 give 4294967296 + 16 = 4294967312.
    record.l_start = static_cast<off_t>(std::uint64_t(at.OffsetHigh) << 32 | at.Offset);
    record.l_len = low == MAXDWORD && high == MAXDWORD ? 0 : static_cast<off_t>(std::uint64_t(high) << 32 | low);
    return record;
}

// Repeats a call that a signal interrupted; any other failure returns with errno intact for the
// caller. fcntl is variadic and does not fit this pointer type, so LockFileEx has a loop of its
// own.
int retried(int (*call)(int, int), int fd, int operation) {
    int result;
    do {
        result = call(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
    // An empty range is refused because a record length of 0 means "to the end of the file" to
    // fcntl.
    if (!lpOverlapped || dwReserved != 0 || (nNumberOfBytesToLockLow == 0 && nNumberOfBytesToLockHigh == 0))
        return failed(ERROR_INVALID_PARAMETER);
    const int fd = winshim::detail::fileDescriptorOf(hFile);
    if (fd < 0) return failed(ERROR_INVALID_HANDLE);
    const bool exclusive = dwFlags & LOCKFILE_EXCLUSIVE_LOCK;
    const bool wait = !(dwFlags & LOCKFILE_FAIL_IMMEDIATELY);
    // flock belongs to the open file, so it also conflicts between two handles opened separately
    // in one process; record locks belong to the process and would not.
    if (retried(::flock, fd, (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB)) != 0)
        return failed(lockErrorOf(errno));
    struct flock record =
        recordOf(exclusive ? F_WRLCK : F_RDLCK, nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh, *lpOverlapped);
    int result;
    do {
        result = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &record);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // errno is read before the flock call below can change it. That call undoes the first
        // lock, or the file would stay locked after a failure was reported.
        const DWORD error = lockErrorOf(errno);
        ::flock(fd, LOCK_UN);
        return failed(error);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh,
                  LPOVERLAPPED lpOverlapped) {
    if (!lpOverlapped || dwReserved != 0) return failed(ERROR_INVALID_PARAMETER);
    const int fd = winshim::detail::fileDescriptorOf(hFile);
    if (fd < 0) return failed(ERROR_INVALID_HANDLE);
    struct flock record = recordOf(F_UNLCK, nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh, *lpOverlapped);
    // Unlocking never waits, so F_SETLK will do. If the record cannot be released, the flock is
    // kept and the call fails.
    if (::fcntl(fd, F_SETLK, &record) != 0 || ::flock(fd, LOCK_UN) != 0)
        return failed(winshim::detail::fileErrorOf(errno));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
