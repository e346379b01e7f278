// Named mutexes: seen by every process of the state root while one holds a handle,
// gone with the last handle or the last holder's end.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "testsupport/TempDir.h"
#include "winshim/lasterror.h"
#include "winshim/mutex.h"
#include "winshim/testing.h"

namespace {

// One name shared by the tests, which works because each test has its own state root and so starts
// without this mutex.
constexpr char kName[] = "34CFA676-F465-441A-94FE-63C10D019D7D";

// Points WINSHIM_ROOT at a fresh temporary folder for each test, so a mutex held in one test
// cannot turn another test's first create into ERROR_ALREADY_EXISTS.
class NamedMutex : public ::testing::Test {
 protected:
    void SetUp() override { ::setenv("WINSHIM_ROOT", root.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("WINSHIM_ROOT"); }
    tkxtest::TempDir root;
};

TEST_F(NamedMutex, ExistsWhileAnyHandleIsOpen) {
    EXPECT_FALSE(winshim::testing::namedMutexExists(kName));
    HANDLE first = CreateMutexA(nullptr, FALSE, kName);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(winshim::testing::namedMutexExists(kName));

    // Creating an existing name still succeeds and returns a handle. Only the last error tells the
    // two cases apart, so it has to be read before another call can replace it.
    HANDLE second = CreateMutexA(nullptr, FALSE, kName);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(winshim::testing::namedMutexExists(kName));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_FALSE(winshim::testing::namedMutexExists(kName));
    HANDLE other = CreateMutexA(nullptr, FALSE, "other name");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a different name is a different mutex";
    CloseHandle(other);
}

TEST_F(NamedMutex, AnotherProcessSeesItUntilItsHolderEnds) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds the mutex until the parent closes its pipe, then ends without closing.
        ::close(toChild[1]);
        ::close(fromChild[0]);
        // Created after the fork, so the child alone holds the mutex and its end alone must
        // release it.
        HANDLE held = CreateMutexA(nullptr, FALSE, kName);
        const char ready = held ? 'y' : 'n';
        (void)!::write(fromChild[1], &ready, 1);
        char c;
        (void)!::read(toChild[0], &c, 1);
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    char ready = 0;
    // Blocks until the child has tried to create the mutex; without this the checks below could
    // run too early.
    ASSERT_EQ(::read(fromChild[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'y');

    EXPECT_TRUE(winshim::testing::namedMutexExists(kName));
    HANDLE mine = CreateMutexA(nullptr, FALSE, kName);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The parent's own handle has to go first, or the name would outlive the child and the last
    // check would fail.
    CloseHandle(mine);

    ::close(toChild[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fromChild[0]);
    // Closing the pipe ended the child's read, and waitpid returned only once the child was gone,
    // so no holder is left here.
    EXPECT_FALSE(winshim::testing::namedMutexExists(kName));
}

TEST_F(NamedMutex, RefusesWhatItCannotBe) {
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\name"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, ""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    // The name is valid here; asking for initial ownership with TRUE is what gets refused, hence a
    // different code.
    EXPECT_EQ(CreateMutexA(nullptr, TRUE, kName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
