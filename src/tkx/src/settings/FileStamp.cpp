/*
 * Takes a stamp by opening the path, asking Windows for the file's identity, size and times
 * through that one handle, and closing it. Comparing two stamps then tells whether the file
 * changed.
 */
#include "settings/FileStamp.h"

#include "winshim/fileinfo.h"
#include "winshim/handles.h"

namespace {

// The cast comes before the shift, since shifting a 32-bit DWORD by 32 is undefined: high 1 and
// low 5 give 4294967301.
std::uint64_t joined(DWORD high, DWORD low) { return std::uint64_t(high) << 32 | low; }

}  // namespace

FileStamp FileStamp::of(const QString& path) {
    FileStamp stamp;
    if (path.isEmpty()) return stamp;
    // A handle that only names the file: no access asked for, nobody else's kept out.
    const HANDLE file =
        CreateFileW(path.toStdWString().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return stamp;
    BY_HANDLE_FILE_INFORMATION identity{};
    FILE_BASIC_INFO times{};
    const bool known = GetFileInformationByHandle(file, &identity) &&
                       GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times);
    CloseHandle(file);
    // Fields are filled only once both queries succeeded, so a stamp is either complete or the
    // default one with `exists` false.
    if (!known) return stamp;
    stamp.exists = true;
    stamp.volume = identity.dwVolumeSerialNumber;
    stamp.fileIndex = joined(identity.nFileIndexHigh, identity.nFileIndexLow);
    stamp.size = joined(identity.nFileSizeHigh, identity.nFileSizeLow);
    stamp.lastWrite = times.LastWriteTime.QuadPart;
    // ChangeTime also moves when only metadata changes, which the last write time does not show.
    stamp.lastChange = times.ChangeTime.QuadPart;
    return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
    return exists == other.exists && volume == other.volume && fileIndex == other.fileIndex && size == other.size &&
           lastWrite == other.lastWrite && lastChange == other.lastChange;
}
