// What a file on disk looks like from its metadata alone: whether it exists, which file it is
// (its volume and file index), its size, its last write and its last change. Two equal stamps
// mean the file was not written in between, as far as the file system can tell; a file
// replaced by a rename is another file.
#pragma once

#include <QString>

#include <cstdint>

struct FileStamp {
    bool exists = false;
    std::uint32_t volume = 0;
    std::uint64_t fileIndex = 0;
    std::uint64_t size = 0;
    // 100 ns intervals since 1601, as the file system gives them.
    std::int64_t lastWrite = 0;
    std::int64_t lastChange = 0;

    static FileStamp of(const QString& path);

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
