// The file that holds the tunnel manager's latest log dump. The daemon hands each dump back
// as the manager's output; dumps asked for one after the other may answer out of order, and an
// older one never replaces a newer one. The file is masked as the program's log is and kept to
// its owner: it goes into the support upload with the logs.
#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <string>

class TunnelLogFile {
 public:
    explicit TunnelLogFile(QString path);

    // The number of a dump about to be asked for; each is greater than the one before. Any thread.
    std::uint64_t nextDump();
    // Replaces the file's content by the dump numbered `dump`, unless a later dump is there
    // already. Any thread; a file that cannot be written is logged once per failure.
    void write(std::uint64_t dump, const std::string& text);

    const QString& path() const { return path_; }

 private:
    const QString path_;
    std::mutex mutex_;
    std::uint64_t asked_ = 0;
    std::uint64_t written_ = 0;
};
