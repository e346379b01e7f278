#include "vpn/backends/TunnelLogFile.h"

#include <QDebug>
#include <QSaveFile>

#include <utility>

#include "common/log_secrets.h"

TunnelLogFile::TunnelLogFile(QString path) : path_(std::move(path)) {}

std::uint64_t TunnelLogFile::nextDump() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++asked_;
}

void TunnelLogFile::write(std::uint64_t dump, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dump <= written_) return;
    // The dump goes into the support upload with the program's logs: the same masking, and
    // readable by the owner alone.
    const std::string masked = log_secrets::maskLines(text);
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(masked.data(), static_cast<qint64>(masked.size())) != static_cast<qint64>(masked.size()) ||
        !file.commit()) {
        qWarning().noquote() << "The tunnel manager's log cannot be written to" << path_ << ":" << file.errorString();
        return;
    }
    written_ = dump;
}
