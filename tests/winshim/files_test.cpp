// Files: one opener for Linux and drive paths, whatever else a program links, with the
// answers Windows gives for each disposition; handles that are no file refuse file calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/PinnedValues.h"
#include "testsupport/TempDir.h"
#include "winshim/files.h"
#include "winshim/lasterror.h"
#include "winshim/mutex.h"
#include "winshim/support/widetext.h"
#include "winshim/testing.h"

namespace {

class Files : public ::testing::Test {
 protected:
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", root.file("state").c_str(), 1);
        ::mkdir(root.file("c").c_str(), 0700);
        ::mkdir(root.file("c/Folder").c_str(), 0700);
        std::ofstream(root.file("c/Folder/existing.txt")) << "old";
        winshim::testing::setDrive('C', root.file("c"));
    }
    void TearDown() override {
        winshim::testing::clearFailures();
        ::unsetenv("WINSHIM_ROOT");
    }
    std::wstring plain(const std::string& name) const { return winshim::fromUtf8(root.file(name)); }

    tkxtest::TempDir root;
};

}  // namespace

TEST_F(Files, DispositionsAndPathsGiveTheDocumentedAnswers) {
    const struct {
        const char* what;
        std::wstring path;
        DWORD access;
        DWORD disposition;
        DWORD flags;
        bool opens;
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
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
    }
    EXPECT_TRUE(std::ifstream(root.file("c/Folder/new.txt")).good()) << "made through the drive map";
}

TEST_F(Files, InjectedFailuresAndHandlesThatAreNoFile) {
    winshim::testing::failCall("CreateFileW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFileW(plain("c/Folder/existing.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A named mutex is a handle of the table but no stream.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "files-test");
    ASSERT_NE(mutex, nullptr);
    char byte = 0;
    DWORD n = 7;
    EXPECT_FALSE(ReadFile(mutex, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(WriteFile(mutex, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_FALSE(CloseHandle(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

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
    });
}
