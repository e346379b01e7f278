/*
 * Packs a folder's log files into one zip inside a freshly made temporary folder, and deletes the
 * two together. The folder object is the state shared between threads: the constructor sets it,
 * path() and remove() reach it under the mutex, and once remove() has taken it pack() refuses to
 * start. removeLeftovers() works from the disk alone, matching folder names by the prefix the
 * constructor uses.
 */
#include "data/LogsArchive.h"
#include "data/LogsNotPacked.h"

#include "data/ChatRepositoryLog.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>
#include <zlib.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <stdexcept>
#include <string>

namespace {

constexpr char kArchiveName[] = "logs.zip";
// Used both to make the folders and to find leftovers: after a change here, folders made under the
// old prefix would stay on the disk.
constexpr char kFolderPrefix[] = "logs-upload-";

QString dataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }

[[noreturn]] void fail(const std::string& step, int zipError) {
    throw LogsNotPacked("sendLogFiles: " + step + " failed, zip error " + std::to_string(zipError));
}

}  // namespace

LogsArchive::LogsArchive() {
    const QString data = dataFolder();
    // QTemporaryDir does not create missing parents, so the data folder must exist first; mkpath
    // also succeeds when it already does.
    if (data.isEmpty() || !QDir().mkpath(data))
        throw LogsNotPacked("sendLogFiles: cannot make the data folder " + data.toStdString());
    // mkdtemp: a new folder only its owner can enter.
    folder_ = std::make_unique<QTemporaryDir>(data + "/" + kFolderPrefix + "XXXXXX");
    if (!folder_->isValid())
        throw LogsNotPacked("sendLogFiles: cannot make a folder for the archive: " +
                            folder_->errorString().toStdString());
}

LogsArchive::~LogsArchive() { remove(); }

void LogsArchive::removeLeftovers() {
    const QString data = dataFolder();
    if (data.isEmpty()) return;
    const QDir folder(data);
    // Six wildcards for the six characters that replace XXXXXX: logs-upload-a1B2c3 matches,
    // logs-upload-old does not.
    const QString pattern = QString::fromLatin1(kFolderPrefix) + "??????";
    for (const QFileInfo& entry : folder.entryInfoList({pattern}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // A link is no folder of ours: what it points at stays.
        if (entry.isSymLink()) continue;
        if (!QDir(entry.filePath()).removeRecursively())
            qCWarning(chatRepoLog) << "sendLogFiles: cannot remove the archive folder" << entry.filePath();
    }
}

QString LogsArchive::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_ ? folder_->filePath(kArchiveName) : QString();
}

void LogsArchive::remove() {
    std::unique_ptr<QTemporaryDir> folder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the pointer under the lock leaves the deletion to one caller; the disk work then
        // runs unlocked, while path() already answers empty.
        folder = std::move(folder_);
    }
    if (folder && !folder->remove())
        qCWarning(chatRepoLog) << "sendLogFiles: cannot remove the archive folder" << folder->path();
}

void LogsArchive::pack(const QString& logsFolder) {
    const QString archivePath = path();
    if (archivePath.isEmpty()) throw LogsNotPacked("sendLogFiles: the archive was removed");
    {
        // The archive holds the user's logs: readable by the user alone from its creation on.
        QFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw LogsNotPacked("sendLogFiles: cannot create the archive: " + file.errorString().toStdString());
    }

    // Creating over the existing file empties it but keeps the permissions set above, so that step
    // has to come first.
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdCreate)) fail("creating the archive", zip.getZipError());

    const QDir folder(logsFolder);
    const QStringList names = folder.entryList({"*.log"}, QDir::Files, QDir::Unsorted);
    for (const QString& name : names) {
        QuaZipFile entry(&zip);
        // The name alone, the time of packing, deflate at the default level.
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION))
            fail("adding the entry " + name.toStdString(), entry.getZipError());
        const QString filePath = logsFolder + "/" + name;
        QFile log(filePath);
        if (log.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = log.readAll();
            log.close();
            // Compared with the bytes read, not the file's size, so a log that grows meanwhile is
            // no failure.
            if (entry.write(bytes) != bytes.size() || entry.getZipError() != ZIP_OK)
                fail("writing the entry " + name.toStdString(), entry.getZipError());
        } else if (chatRepoLog().isWarningEnabled()) {
            qCWarning(chatRepoLog).noquote() << "sendLogFiles: cannot open log file for reading - " + filePath;
        }
        // Closed by hand because closing still writes compressed data, and the destructor could
        // not report its failure.
        entry.close();
        if (entry.getZipError() != ZIP_OK) fail("closing the entry " + name.toStdString(), entry.getZipError());
    }

    // The zip's directory of entries is written on closing, so the archive is complete only once
    // this has succeeded.
    zip.close();
    if (zip.getZipError() != ZIP_OK) fail("closing the archive", zip.getZipError());
}
