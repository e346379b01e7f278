// File information: the records as Windows lays them out, the times in FILETIME units, the
// identity that tells one file from another (a rewrite in place keeps it, a replacement by
// rename does not), and the errors of a missing file, a wrong class and a handle of no file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

#include "testsupport/PinnedValues.h"
#include "testsupport/TempDir.h"
#include "winshim/fileinfo.h"
#include "winshim/handles.h"
#include "winshim/lasterror.h"
#include "winshim/support/widetext.h"
#include "winshim/testing.h"

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// joined(1, 0) is 4294967296.
std::uint64_t joined(DWORD high, DWORD low) { return std::uint64_t(high) << 32 | low; }
std::uint64_t ticks(const FILETIME& time) { return joined(time.dwHighDateTime, time.dwLowDateTime); }

// 2001-09-09 01:46:40.123456789 UTC, and the same moment in 100 ns intervals since 1601.
constexpr struct timespec kWritten = {1000000000, 123456789};
// 11644473600 seconds lie between 1601 and 1970, and each second has ten million intervals. Of the
// 123456789 nanoseconds 1234567 whole intervals remain and the last 89 ns are dropped, which gives
// 126444736001234567.
constexpr std::uint64_t kWrittenTicks = (1000000000ull + 11644473600ull) * 10000000ull + 1234567ull;

// Sets up a folder that stands for drive C with one file of 12 bytes in it. Tests can reach that
// file by its plain path or through the drive, and both must lead to the same answers.
class FileInfo : public ::testing::Test {
 protected:
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", root.file("state").c_str(), 1);
        ::mkdir(root.file("c").c_str(), 0700);
        ::mkdir(root.file("c/Folder").c_str(), 0700);
        // The folders must exist by now, because opening a stream creates the file but no folder
        // above it.
        write("c/Folder/file.txt", "twelve bytes");
        winshim::testing::setDrive('C', root.file("c"));
    }
    void TearDown() override { ::unsetenv("WINSHIM_ROOT"); }

    // Opening for output empties an existing file but keeps it the same file, which the identity
    // test relies on. The stream is closed when the statement ends, so the text is on disk on
    // return.
    void write(const std::string& name, const std::string& text) { std::ofstream(root.file(name)) << text; }
    std::wstring plain(const std::string& name) const { return winshim::fromUtf8(root.file(name)); }

    // A handle that only names the file.
    HANDLE open(const std::wstring& path) const {
        // No access rights are asked for, as reading attributes needs none. On Windows a folder
        // can be opened only with FILE_FLAG_BACKUP_SEMANTICS, and sharing everything keeps the
        // handle out of the way of other users of the file.
        return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    // Opens the file, asks and closes again, so the record outlives the handle and no test has to
    // hold the file open while it changes it.
    BY_HANDLE_FILE_INFORMATION byHandle(const std::wstring& path) const {
        BY_HANDLE_FILE_INFORMATION info{};
        const HANDLE file = open(path);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(GetFileInformationByHandle(file, &info));
        CloseHandle(file);
        return info;
    }

    tkxtest::TempDir root;
};

}  // namespace

TEST(FileInfoDeclarations, RecordsAndValuesAreThePlatforms) {
    EXPECT_EQ(sizeof(FILETIME), 8u);
    EXPECT_EQ(sizeof(LARGE_INTEGER), 8u);
    // FILETIME is two DWORDs and needs only 4-byte alignment, so nothing is padded: 4 bytes of
    // attributes, three times of 8 and two size halves make 36. A single 64-bit time would shift
    // every field after the attributes.
    EXPECT_EQ(sizeof(WIN32_FILE_ATTRIBUTE_DATA), 36u);
    EXPECT_EQ(offsetof(WIN32_FILE_ATTRIBUTE_DATA, ftLastWriteTime), 20u);
    EXPECT_EQ(offsetof(WIN32_FILE_ATTRIBUTE_DATA, nFileSizeLow), 32u);
    EXPECT_EQ(sizeof(BY_HANDLE_FILE_INFORMATION), 52u);
    EXPECT_EQ(offsetof(BY_HANDLE_FILE_INFORMATION, dwVolumeSerialNumber), 28u);
    EXPECT_EQ(offsetof(BY_HANDLE_FILE_INFORMATION, nFileIndexLow), 48u);
    // Here the times are 64-bit: four of them take 32 bytes, the attributes 4 more, and padding to
    // a multiple of 8 makes 40.
    EXPECT_EQ(sizeof(FILE_BASIC_INFO), 40u);
    EXPECT_EQ(offsetof(FILE_BASIC_INFO, ChangeTime), 24u);
    EXPECT_EQ(offsetof(FILE_BASIC_INFO, FileAttributes), 32u);
    tkxtest::expectPinned({
        TKX_PIN(FILE_ATTRIBUTE_READONLY, 0x1),
        TKX_PIN(FILE_ATTRIBUTE_DIRECTORY, 0x10),
        TKX_PIN(FILE_ATTRIBUTE_NORMAL, 0x80),
        TKX_PIN(GetFileExInfoStandard, 0),
        TKX_PIN(FileBasicInfo, 0),
        TKX_PIN(ERROR_BAD_LENGTH, 24),
    });
}

TEST_F(FileInfo, ByNameAndByHandleGiveTheSameAttributesTimesAndSize) {
    // The first entry is the access time, the second the time of the last write.
    const struct timespec times[2] = {kWritten, kWritten};
    ASSERT_EQ(::utimensat(AT_FDCWD, root.file("c/Folder/file.txt").c_str(), times, 0), 0);
    // The second path writes FOLDER where the disk has Folder, so it is found only if names on a
    // drive are compared without regard to case.
    for (const std::wstring& path : {plain("c/Folder/file.txt"), std::wstring(L"C:\\FOLDER\\file.txt")}) {
        SCOPED_TRACE(winshim::toUtf8(path));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(joined(data.nFileSizeHigh, data.nFileSizeLow), 12u);
        EXPECT_EQ(ticks(data.ftLastWriteTime), kWrittenTicks);
        EXPECT_EQ(ticks(data.ftLastAccessTime), kWrittenTicks);

        const BY_HANDLE_FILE_INFORMATION info = byHandle(path);
        EXPECT_EQ(info.dwFileAttributes, data.dwFileAttributes);
        EXPECT_EQ(ticks(info.ftLastWriteTime), kWrittenTicks);
        // utimensat() cannot set a creation time, so there is no fixed value to expect; the two
        // calls are compared with each other.
        EXPECT_EQ(ticks(info.ftCreationTime), ticks(data.ftCreationTime));
        EXPECT_EQ(joined(info.nFileSizeHigh, info.nFileSizeLow), 12u);
        EXPECT_EQ(info.nNumberOfLinks, 1u);

        // Setting the times was a change of the file's status: its change time is later.
        const HANDLE file = open(path);
        FILE_BASIC_INFO basic{};
        ASSERT_TRUE(GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic));
        CloseHandle(file);
        EXPECT_EQ(std::uint64_t(basic.LastWriteTime.QuadPart), kWrittenTicks);
        EXPECT_GT(std::uint64_t(basic.ChangeTime.QuadPart), kWrittenTicks);
        EXPECT_EQ(basic.FileAttributes, FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(FileInfo, FoldersAndFilesTheOwnerCannotWriteHaveTheirAttributes) {
    ::chmod(root.file("c/Folder/file.txt").c_str(), 0400);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\Folder\\file.txt", GetFileExInfoStandard, &data));
    // Compared for equality: FILE_ATTRIBUTE_NORMAL must not be set beside another attribute.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\Folder", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(joined(data.nFileSizeHigh, data.nFileSizeLow), 0u) << "a folder has no size";
}

TEST_F(FileInfo, TheIdentityStaysThroughARewriteAndALinkAndNotThroughAReplacement) {
    // The volume's serial number and the file index together are the identity; the index comes in
    // two halves and is compared as one number.
    const BY_HANDLE_FILE_INFORMATION first = byHandle(plain("c/Folder/file.txt"));
    write("c/Folder/file.txt", "rewritten in place");
    const BY_HANDLE_FILE_INFORMATION rewritten = byHandle(plain("c/Folder/file.txt"));
    EXPECT_EQ(rewritten.dwVolumeSerialNumber, first.dwVolumeSerialNumber);
    EXPECT_EQ(joined(rewritten.nFileIndexHigh, rewritten.nFileIndexLow),
              joined(first.nFileIndexHigh, first.nFileIndexLow));
    // The new text has 18 characters, which shows that the rewrite did take place and the record
    // is not the old one.
    EXPECT_EQ(joined(rewritten.nFileSizeHigh, rewritten.nFileSizeLow), 18u);

    // A hard link is a second name for the same file, so the index is shared and the count of
    // links rises to 2.
    ASSERT_EQ(::link(root.file("c/Folder/file.txt").c_str(), root.file("c/Folder/link.txt").c_str()), 0);
    const BY_HANDLE_FILE_INFORMATION linked = byHandle(plain("c/Folder/link.txt"));
    EXPECT_EQ(joined(linked.nFileIndexHigh, linked.nFileIndexLow), joined(first.nFileIndexHigh, first.nFileIndexLow));
    EXPECT_EQ(linked.nNumberOfLinks, 2u);

    // The same text as the file it replaces, so neither size nor content could tell them apart.
    // The old file lives on as link.txt, and its index therefore cannot be given to the new one.
    write("c/Folder/new.txt", "rewritten in place");
    ASSERT_EQ(std::rename(root.file("c/Folder/new.txt").c_str(), root.file("c/Folder/file.txt").c_str()), 0);
    const BY_HANDLE_FILE_INFORMATION replaced = byHandle(plain("c/Folder/file.txt"));
    EXPECT_NE(joined(replaced.nFileIndexHigh, replaced.nFileIndexLow),
              joined(first.nFileIndexHigh, first.nFileIndexLow));
}

TEST_F(FileInfo, FailuresGiveTheDocumentedErrors) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_FALSE(GetFileAttributesExW(plain("c/Folder/missing.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Here the folder is missing too, and that has an error of its own; above, only the last part
    // of the path was missing.
    EXPECT_FALSE(GetFileAttributesExW(L"C:\\Nowhere\\missing.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // The file exists, so the refusal can only be due to the level, which is not
    // GetFileExInfoStandard.
    EXPECT_FALSE(GetFileAttributesExW(plain("c/Folder/file.txt").c_str(), GET_FILEEX_INFO_LEVELS(1), &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    const HANDLE file = open(plain("c/Folder/file.txt"));
    FILE_BASIC_INFO basic{};
    // One byte less than the record needs must be refused, not filled in part.
    EXPECT_FALSE(GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic - 1));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    // The buffer is large enough this time, so the error comes from the class and not from the
    // length.
    EXPECT_FALSE(GetFileInformationByHandleEx(file, FILE_INFO_BY_HANDLE_CLASS(1), &basic, sizeof basic));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(file);

    // Handles that are no file.
    for (const HANDLE handle : {INVALID_HANDLE_VALUE, HANDLE(nullptr)}) {
        // Both calls must refuse the handle by themselves. Each error is read directly after its
        // call, before the next one can replace it.
        BY_HANDLE_FILE_INFORMATION info{};
        EXPECT_FALSE(GetFileInformationByHandle(handle, &info));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}
