// File locks: an exclusive lock refuses a second one while it is held and not after it is let
// go of or its handle is closed; shared locks go together; the lock Qt's own lock files hold
// (QLockFile) refuses it too, which is what a settings lock takeover relies on.
#include <gtest/gtest.h>

#include <QLockFile>
#include <QString>

#include <fstream>
#include <string>

#include "testsupport/PinnedValues.h"
#include "testsupport/TempDir.h"
#include "winshim/filelock.h"
#include "winshim/files.h"
#include "winshim/handles.h"
#include "winshim/lasterror.h"
#include "winshim/support/widetext.h"

namespace {

// The tests pit handles of one process against one another, so a lock here has to belong to the
// handle it was taken through and not to the process.
class FileLock : public ::testing::Test {
 protected:
    void SetUp() override { std::ofstream(root.file("locked")) << "text"; }

    HANDLE open(const std::string& name = "locked") const {
        // Sharing for reading and writing lets several handles be open on the file together, so a
        // refusal later on comes from the lock and not from the open.
        return CreateFileW(winshim::fromUtf8(root.file(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // Tries a lock over 2^64 - 1 bytes from offset 0, far past the end of the five-byte file.
    // Flags of 0 ask for a shared lock. The added fail-immediately flag makes a conflict return
    // FALSE; without it the call would wait for a holder in this same thread and never return.
    static BOOL lock(HANDLE file, DWORD flags) {
        OVERLAPPED fromStart{};
        return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &fromStart);
    }

    tkxtest::TempDir root;
};

}  // namespace

TEST_F(FileLock, ExclusiveRefusesOthersUntilLetGoOrClosed) {
    const HANDLE first = open();
    const HANDLE second = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);

    ASSERT_TRUE(lock(first, LOCKFILE_EXCLUSIVE_LOCK));
    EXPECT_FALSE(lock(second, LOCKFILE_EXCLUSIVE_LOCK));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_FALSE(lock(second, 0));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);

    OVERLAPPED fromStart{};
    // The range given here equals the one lock() took, because Windows releases a range only as it
    // was locked.
    ASSERT_TRUE(UnlockFileEx(first, 0, MAXDWORD, MAXDWORD, &fromStart));
    ASSERT_TRUE(lock(second, LOCKFILE_EXCLUSIVE_LOCK));
    // The roles are now swapped: the handle that held the lock first is refused like any other.
    EXPECT_FALSE(lock(first, LOCKFILE_EXCLUSIVE_LOCK));
    // Closing the holder lets go of its lock.
    CloseHandle(second);
    EXPECT_TRUE(lock(first, LOCKFILE_EXCLUSIVE_LOCK));
    CloseHandle(first);
}

TEST_F(FileLock, SharedLocksGoTogetherButNotWithAnExclusiveOne) {
    const HANDLE first = open();
    const HANDLE second = open();
    const HANDLE third = open();
    ASSERT_TRUE(lock(first, 0));
    EXPECT_TRUE(lock(second, 0));
    // An exclusive request fails while even one shared lock is held by another handle; here there
    // are two.
    EXPECT_FALSE(lock(third, LOCKFILE_EXCLUSIVE_LOCK));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    for (HANDLE h : {first, second, third}) CloseHandle(h);
}

TEST_F(FileLock, QtsLockFileHoldsTheSameLock) {
    QLockFile qtLock(QString::fromStdString(root.file("settings.ini.lock")));
    // Taking the lock creates the file, which open() needs because it opens only what exists. The
    // timeout of 0 means no waiting.
    ASSERT_TRUE(qtLock.tryLock(0));
    const HANDLE file = open("settings.ini.lock");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(lock(file, LOCKFILE_EXCLUSIVE_LOCK)) << "a lock Qt's writer holds was taken";
    CloseHandle(file);
    qtLock.unlock();
}

TEST_F(FileLock, RefusesWhatIsNoLock) {
    const HANDLE file = open();
    OVERLAPPED fromStart{};
    // These calls bypass lock() so that each can break one rule: no OVERLAPPED, a reserved
    // argument of 1, then a length of 0.
    EXPECT_FALSE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 1, MAXDWORD, MAXDWORD, &fromStart));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 0, 0, &fromStart));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The length of 1 is valid, which leaves the handle as the only thing wrong.
    EXPECT_FALSE(LockFileEx(INVALID_HANDLE_VALUE, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &fromStart));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(file);
}

TEST(FileLockValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(LOCKFILE_FAIL_IMMEDIATELY, 0x1),
        TKX_PIN(LOCKFILE_EXCLUSIVE_LOCK, 0x2),
        TKX_PIN(ERROR_LOCK_VIOLATION, 33),
        TKX_PIN(MAXDWORD, 0xffffffff),
    });
}
