/*
 * Finds a place for a private file and writes it with checked results. The constructor tries the
 * plain name in each candidate folder, then numbered names, and keeps the first file that passes
 * both the folder check and the file check. From then on the object owns one open QFile, which
 * write() fills and close() forces to disk. Callers should take the path from filePath(), since
 * the name may have changed, and call close() to learn of late failures.
 */
#include "system/ConfigFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// A folder qualifies when it is a real folder of the current user that nobody else may write
// to: another user could otherwise replace or read the file around us. An empty location (Qt
// gives one for a temporary folder that does not exist) never qualifies.
bool privateFolder(const QString& folder, QString& error) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &st) != 0) {
        error = folder.isEmpty() ? QString("no such folder") : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Mode 0755 passes, while 0775 is refused for its group write bit. A shared temporary folder
    // owned by root already fails on the owner.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        error = "the folder is shared with other users";
        return false;
    }
    return true;
}

// Opens (creating or emptying) a file readable by its owner only, refusing a symbolic link and
// anything that is not a plain file of ours.
std::unique_ptr<QFile> openPrivate(const QString& path, QString& error) {
    // There is no O_TRUNC here: an existing file must keep its contents until the checks below
    // accept it. The mode 0600 applies only to a newly created file.
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    // The checks use the descriptor, so they judge the very file that was opened. A link count
    // other than 1 means the file has another name elsewhere. fchmod narrows an older file, say
    // from 0644 to 0600, and emptying comes last.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_nlink != 1 ||
        ::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
        error = "not a private file";
        ::close(fd);
        return nullptr;
    }
    auto file = std::make_unique<QFile>(path);
    // On success the QFile owns the descriptor and closes it.
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        error = file->errorString();
        ::close(fd);
        return nullptr;
    }
    return file;
}

}  // namespace

ConfigFileWriter::ConfigFileWriter(const std::string& fileName) {
    const QStringList folders{QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                              QStandardPaths::writableLocation(QStandardPaths::TempLocation),
                              QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
    const QString name = QString::fromStdString(fileName);
    QString error;

    for (const QString& folder : folders) {
        if (!privateFolder(folder, error)) continue;
        const QString path = QString("%1/%2").arg(folder, name);
        // An existing plain file of ours is accepted and emptied, so numbered names are needed
        // only when every folder refuses this one.
        file_ = openPrivate(path, error);
        if (file_) {
            path_ = QFileInfo(path).absoluteFilePath();
            return;
        }
    }

    const QFileInfo info(name);
    // The name splits at its first dot: "tunnel.conf" gives "tunnel1.conf" to "tunnel29.conf", and
    // "a.b.conf" gives "a1.b.conf". One folder's numbers are used up before the next folder is
    // tried.
    const QString base = info.baseName();
    const QString suffix = info.completeSuffix();
    for (const QString& folder : folders) {
        if (!privateFolder(folder, error)) continue;
        for (int n = 1; n <= 29; ++n) {
            const QString path = QString("%1/%2.%3").arg(folder, base + QString::number(n), suffix);
            file_ = openPrivate(path, error);
            if (file_) {
                path_ = QFileInfo(path).absoluteFilePath();
                return;
            }
        }
    }
    // The text carries only the last refusal; earlier ones were overwritten.
    throw std::runtime_error("Cannot open config file for writing: " + error.toStdString());
}

// QFile closes the descriptor here without fsync or any report, and the file stays on disk.
ConfigFileWriter::~ConfigFileWriter() = default;

void ConfigFileWriter::write(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    // Bytes may still wait in QFile's buffer after this succeeds, so a full disk may show only in
    // close().
    if (!file_->isOpen() || file_->write(bytes) != bytes.size())
        throw std::runtime_error("Cannot write config file " + filePath() + ": " + file_->errorString().toStdString());
}

void ConfigFileWriter::close() {
    if (!file_->isOpen()) return;
    // flush hands QFile's buffer to the system and fsync then forces it to disk, so the order
    // matters. The file is closed even on failure, which makes a second close() do nothing.
    const bool flushed = file_->flush() && ::fsync(file_->handle()) == 0;
    file_->close();
    if (!flushed)
        throw std::runtime_error("Cannot write config file " + filePath() + ": " + file_->errorString().toStdString());
}

std::string ConfigFileWriter::filePath() const { return path_.toStdString(); }
