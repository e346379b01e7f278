// What a file on disk looks like from its metadata alone (one stat): whether it exists, which
// inode it is, its size and its change times. Two equal stamps mean the file was not written
// in between, as far as the file system can tell; a file replaced by a rename is a new inode.
#pragma once

#include <QString>

#include <cstdint>

struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    static FileStamp of(const QString& path);

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
