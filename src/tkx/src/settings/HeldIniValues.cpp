#include "settings/HeldIniValues.h"

#include <QFile>

#include "common/safe_ini.h"

HeldIniValues::HeldIniValues(QString path, Preparer prepare) : path_(std::move(path)), prepare_(std::move(prepare)) {}

void HeldIniValues::refreshLocked() {
    // Stamped before reading: a write that lands during the read leaves a newer stamp on
    // disk, and the next read goes to the file again.
    const FileStamp now = FileStamp::of(path_);
    if (valid_ && now == stamp_) return;
    values_.clear();
    QByteArray contents;
    const QString readable = prepare_ ? prepare_(&contents) : path_;
    if (contents.isEmpty() && !readable.isEmpty()) {
        QFile file(readable);
        if (file.open(QIODevice::ReadOnly)) contents = file.readAll();
    }
    // Every key is kept from one reading of the whole file.
    if (!contents.isEmpty()) values_ = safe_ini::readValues(contents);
    stamp_ = now;
    valid_ = true;
}

std::optional<QVariant> HeldIniValues::value(const QString& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
    const auto held = values_.constFind(key);
    if (held == values_.constEnd()) return std::nullopt;
    return *held;
}

bool HeldIniValues::hasGroup(const QString& group) {
    const QString prefix = group + QLatin1Char('/');
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
    for (auto it = values_.constBegin(); it != values_.constEnd(); ++it)
        if (it.key().startsWith(prefix)) return true;
    return false;
}

void HeldIniValues::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    valid_ = false;
    values_.clear();
}
