// One zip archive of the application's log files, made for a single upload: it lies in a
// private folder of its own (user-only) in the user's data folder, so that uploads running
// at the same time never share a file, and goes with that folder. The archive file is
// always named "logs.zip", which is the file name the upload form carries.
#pragma once

#include <QString>

#include <memory>
#include <mutex>

class QTemporaryDir;

class LogsArchive {
 public:
    // Makes the private folder; throws LogsNotPacked when it cannot.
    LogsArchive();
    ~LogsArchive();  // removes the folder and the archive
    LogsArchive(const LogsArchive&) = delete;
    LogsArchive& operator=(const LogsArchive&) = delete;

    // Packs every plain "*.log" file of `logsFolder` (deflate, stamped with the current
    // time); a file that cannot be opened gets an empty entry and a warning. Every step of
    // the zip library is checked: a failure throws LogsNotPacked naming the step.
    void pack(const QString& logsFolder);
    // The archive's path; empty once removed.
    QString path() const;
    // Removes the folder and the archive now (from any thread); later calls do nothing.
    void remove();

    // Removes the archive folders that a process ended during an upload left in the user's
    // data folder (each holds a copy of all logs). Only for the start of the program's one
    // instance, before any upload of its own.
    static void removeLeftovers();

 private:
    mutable std::mutex mutex_;
    std::unique_ptr<QTemporaryDir> folder_;
};
