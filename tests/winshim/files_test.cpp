// Files: one opener for Linux and drive paths, whatever else a program links, with the
// answers Windows gives for each disposition; handles that are no file refuse file calls; reads
// and writes at an offset, what a handle is open on, and the removal of a name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/PinnedValues.h"
#include "testsupport/TempDir.h"
#include "winshim/files.h"
#include "winshim/lasterror.h"
#include "winshim/mutex.h"
#include "winshim/support/widetext.h"
#include "winshim/testing.h"

namespace {

// Drive C is mapped to the folder c of the temporary directory, so one file can be reached both by
// its Linux path and by a drive path, and the tests can compare the two.
class Files : public ::testing::Test {
 protected:
    // The order matters: c has to exist before c/Folder, and that before the file in it. The file
    // holds the three bytes "old", which the offset test counts on.
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", root.file("state").c_str(), 1);
        ::mkdir(root.file("c").c_str(), 0700);
        ::mkdir(root.file("c/Folder").c_str(), 0700);
        std::ofstream(root.file("c/Folder/existing.txt")) << "old";
        winshim::testing::setDrive('C', root.file("c"));
    }
    // Injected failures are dropped here so that one left over from a test that stopped early
    // cannot hit the next test.
    void TearDown() override {
        winshim::testing::clearFailures();
        ::unsetenv("WINSHIM_ROOT");
    }
    // Gives the Linux path in wide characters, the form that does not go through the drive map.
    std::wstring plain(const std::string& name) const { return winshim::fromUtf8(root.file(name)); }

    tkxtest::TempDir root;
};

}  // namespace

TEST_F(Files, DispositionsAndPathsGiveTheDocumentedAnswers) {
    // The rows run in order on the same folder, so a row may see what an earlier one left: new.txt
    // stays once made, and existing.txt has to be there for the rows after it. The second row
    // spells folder and file in another case than the disk does, so it opens only if drive paths
    // are matched without regard to case.
    const struct {
        const char* what;
        std::wstring path;
        DWORD access;
        DWORD disposition;
        DWORD flags;
        bool opens;
        // The expected last error counts for opens that succeed as well: CREATE_ALWAYS and
        // OPEN_ALWAYS return a good handle and still report ERROR_ALREADY_EXISTS when the file was
        // there.
        DWORD error;
    } cases[] = {
        {"existing, Linux path", plain("c/Folder/existing.txt"), GENERIC_READ, OPEN_EXISTING, 0, true, ERROR_SUCCESS},
        {"existing, drive path", L"C:\\folder\\EXISTING.txt", GENERIC_READ, OPEN_EXISTING, 0, true, ERROR_SUCCESS},
        {"missing file", L"C:\\Folder\\missing.txt", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_FILE_NOT_FOUND},
        {"missing folder", L"C:\\Nowhere\\missing.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, false, ERROR_PATH_NOT_FOUND},
        {"missing file, Linux path", plain("c/missing.txt"), GENERIC_READ, OPEN_EXISTING, 0, false,
         ERROR_FILE_NOT_FOUND},
        {"new file through the drive map", L"C:\\Folder\\new.txt", GENERIC_WRITE, CREATE_NEW, 0, true, ERROR_SUCCESS},
        {"new file that exists", plain("c/Folder/existing.txt"), GENERIC_WRITE, CREATE_NEW, 0, false,
         ERROR_FILE_EXISTS},
        {"always over an existing file", plain("c/Folder/existing.txt"), GENERIC_WRITE, CREATE_ALWAYS, 0, true,
         ERROR_ALREADY_EXISTS},
        {"open-always of an existing file", L"C:\\Folder\\existing.txt", GENERIC_READ, OPEN_ALWAYS, 0, true,
         ERROR_ALREADY_EXISTS},
        {"folder without backup semantics", L"C:\\Folder", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_ACCESS_DENIED},
        {"folder with backup semantics", L"C:\\Folder", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, true,
         ERROR_SUCCESS},
        {"unknown disposition", plain("c/Folder/existing.txt"), GENERIC_READ, 9, 0, false, ERROR_INVALID_PARAMETER},
        {"empty name", L"", GENERIC_READ, OPEN_EXISTING, 0, false, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE h = CreateFileW(c.path.c_str(), c.access, 0, nullptr, c.disposition, c.flags, nullptr);
        // Read straight after the open, before another call can change it. It is not reset between
        // rows, so a success has to set ERROR_SUCCESS itself: the row that makes new.txt follows
        // one that ends in ERROR_FILE_NOT_FOUND.
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        // The handles are opened with share mode 0, so one left open could get in the way of a
        // later row on the same file.
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
    }
    // Looks by the Linux path for a file that was created by its drive path, which shows that both
    // name the same place.
    EXPECT_TRUE(std::ifstream(root.file("c/Folder/new.txt")).good()) << "made through the drive map";
}

TEST_F(Files, InjectedFailuresAndHandlesThatAreNoFile) {
    // The file exists and would open, so the refusal can come only from the injected failure.
    winshim::testing::failCall("CreateFileW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFileW(plain("c/Folder/existing.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A named mutex is a handle of the table but no stream.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "files-test");
    ASSERT_NE(mutex, nullptr);
    char byte = 0;
    // Starts at 7 so that the 0 expected below proves that the failed read wrote the count.
    DWORD n = 7;
    EXPECT_FALSE(ReadFile(mutex, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(WriteFile(mutex, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(mutex));
    // The first close took the handle out of use, so a second close is an error and not a silent
    // success.
    EXPECT_FALSE(CloseHandle(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Files, ReadsAndWritesAtAnOffsetLeaveThePositionAfterThem) {
    const HANDLE file = CreateFileW(plain("c/Folder/existing.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char text[8] = {};
    DWORD n = 0;
    OVERLAPPED at{};
    // Offset 1 in "old" leaves the two bytes "ld". The buffer has room for eight, so the read also
    // shows that reaching the end of the file gives a short count and still succeeds.
    at.Offset = 1;
    ASSERT_TRUE(ReadFile(file, text, sizeof text, &n, &at));
    EXPECT_EQ(std::string(text, n), "ld");
    // The same read again starts where the offset says, not where the last one ended.
    ASSERT_TRUE(ReadFile(file, text, sizeof text, &n, &at));
    EXPECT_EQ(std::string(text, n), "ld");
    // Writing one byte at offset 0 replaces the "o" and leaves the length at three, which makes
    // the text "Nld".
    at.Offset = 0;
    ASSERT_TRUE(WriteFile(file, "N", 1, &n, &at));
    // The position is after the byte written: a plain read goes on from there.
    ASSERT_TRUE(ReadFile(file, text, sizeof text, &n, nullptr));
    EXPECT_EQ(std::string(text, n), "ld");
    EXPECT_TRUE(CloseHandle(file));
    // A separate stream reads the file from its start, so the final check does not depend on the
    // handle's position.
    std::ifstream in(root.file("c/Folder/existing.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "Nld");
}

TEST_F(Files, FileTypeTellsFilesFromPipesAndDevices) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    // An unnamed pipe has no path of its own, but /proc/self/fd/N names the open descriptor N, so
    // CreateFileW can open the read end as if it were a file. The test holds both ends open until
    // the loop is done.
    const std::wstring pipeEnd = winshim::fromUtf8("/proc/self/fd/" + std::to_string(ends[0]));
    const struct {
        const char* what;
        std::wstring path;
        DWORD type;
    } cases[] = {
        {"a file", plain("c/Folder/existing.txt"), FILE_TYPE_DISK},
        {"a character device", L"/dev/null", FILE_TYPE_CHAR},
        {"a pipe", pipeEnd, FILE_TYPE_PIPE},
    };
    for (const auto& c : cases) {
        const HANDLE file = CreateFileW(c.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.what;
        EXPECT_EQ(GetFileType(file), c.type) << c.what;
        CloseHandle(file);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "files-type-test");
    // A mutex is a valid handle, yet it is neither disk, device nor pipe.
    EXPECT_EQ(GetFileType(mutex), FILE_TYPE_UNKNOWN);
    CloseHandle(mutex);
    // FILE_TYPE_UNKNOWN is the answer for the valid mutex handle too, so only the last error tells
    // a caller that this handle was bad.
    EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Files, DeleteRemovesTheNameAndALinkItself) {
    ASSERT_EQ(::symlink(root.file("c/Folder/existing.txt").c_str(), root.file("c/link.txt").c_str()), 0);
    EXPECT_TRUE(DeleteFileW(plain("c/link.txt").c_str()));
    // access() follows links, but the target still exists, as the next line checks; failure here
    // therefore means that the link itself is gone.
    EXPECT_NE(::access(root.file("c/link.txt").c_str(), F_OK), 0);
    EXPECT_EQ(::access(root.file("c/Folder/existing.txt").c_str(), F_OK), 0) << "the link's target was removed";

    EXPECT_TRUE(DeleteFileW(L"C:\\Folder\\existing.txt"));
    EXPECT_NE(::access(root.file("c/Folder/existing.txt").c_str(), F_OK), 0);
    // The name was removed just above, so deleting it again is an ordinary missing file.
    EXPECT_FALSE(DeleteFileW(L"C:\\Folder\\existing.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The folder is empty by now, so the refusal is for being a folder and not for having
    // something in it.
    EXPECT_FALSE(DeleteFileW(plain("c/Folder").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Needs no files, so it runs without the fixture. Each name is paired with a literal number, so a
// changed definition does not go unnoticed.
TEST(FileValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(GENERIC_READ, 0x80000000),
        TKX_PIN(GENERIC_WRITE, 0x40000000),
        TKX_PIN(FILE_SHARE_READ, 0x00000001),
        TKX_PIN(FILE_SHARE_WRITE, 0x00000002),
        TKX_PIN(FILE_SHARE_DELETE, 0x00000004),
        TKX_PIN(CREATE_NEW, 1),
        TKX_PIN(CREATE_ALWAYS, 2),
        TKX_PIN(OPEN_EXISTING, 3),
        TKX_PIN(OPEN_ALWAYS, 4),
        TKX_PIN(TRUNCATE_EXISTING, 5),
        TKX_PIN(FILE_ATTRIBUTE_NORMAL, 0x80),
        TKX_PIN(FILE_FLAG_OPEN_REPARSE_POINT, 0x00200000),
        TKX_PIN(FILE_FLAG_BACKUP_SEMANTICS, 0x02000000),
        TKX_PIN(FILE_TYPE_UNKNOWN, 0),
        TKX_PIN(FILE_TYPE_DISK, 1),
        TKX_PIN(FILE_TYPE_CHAR, 2),
        TKX_PIN(FILE_TYPE_PIPE, 3),
    });
}
