/*
 * Keeps the newest log dump on disk when dumps finish out of order: with 1 and 2 asked for and 2
 * written first, 1 is dropped.
 */
#include "vpn/TunnelLogFile.h"

#include <QDebug>
#include <QSaveFile>

#include <utility>

TunnelLogFile::TunnelLogFile(QString path) : path_(std::move(path)) {}

std::uint64_t TunnelLogFile::nextDump() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++asked_;
}

void TunnelLogFile::write(std::uint64_t dump, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dump <= written_) return;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        qWarning().noquote() << "The tunnel manager's log cannot be written to" << path_ << ":" << file.errorString();
        return;
    }
    // Reached only after a successful commit, so a failed dump does not shut out an older one.
    written_ = dump;
}
