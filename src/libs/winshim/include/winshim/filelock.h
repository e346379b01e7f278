// Locks on a range of an open file (LockFileEx, UnlockFileEx): exclusive or shared, waiting or
// failing at once, held until unlocked or until the handle is closed.
//
// Here the lock is the one the file's other users on this system take: for Qt's lock files
// (QLockFile) and every program that locks as they do, the file's own lock (flock) together with
// a POSIX record lock on the range, so that a lock is seen both by a local writer and across a
// network file system. Either one being held elsewhere refuses the lock.
#pragma once

#include "winshim/files.h"
#include "winshim/types.h"

constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD MAXDWORD = 0xffffffffu;

// Locks `nNumberOfBytesToLockLow`/`High` bytes from the offset in `lpOverlapped` (MAXDWORD
// twice: to the end of the file however it grows). LOCKFILE_EXCLUSIVE_LOCK for an exclusive
// lock, else shared; LOCKFILE_FAIL_IMMEDIATELY to fail with ERROR_LOCK_VIOLATION while another
// holds it, else wait. ERROR_INVALID_HANDLE for a handle of no file, ERROR_INVALID_PARAMETER
// without `lpOverlapped`, with `dwReserved` other than 0 or with no bytes.
BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);

// Lets go of a lock LockFileEx took on the same range. Here a range that holds no lock is let
// go of without complaint (Windows says ERROR_NOT_LOCKED).
BOOL UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh,
                  LPOVERLAPPED lpOverlapped);
