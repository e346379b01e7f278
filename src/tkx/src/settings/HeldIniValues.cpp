#include "settings/HeldIniValues.h"

#include <QFile>

#include "common/safe_ini.h"

HeldIniValues::HeldIniValues(QString path, Preparer prepare) : path_(std::move(path)), prepare_(std::move(prepare)) {}

std::optional<QVariant> HeldIniValues::value(const QString& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stamped before reading: a write that lands during the read leaves a newer stamp on
    // disk, and the next read goes to the file again.
    const FileStamp now = FileStamp::of(path_);
    if (!valid_ || now != stamp_) {
        values_.clear();
        const QString readable = prepare_ ? prepare_() : path_;
        QFile file(readable);
        // Every key is kept from one reading of the whole file.
        if (!readable.isEmpty() && file.open(QIODevice::ReadOnly)) values_ = safe_ini::readValues(file.readAll());
        stamp_ = now;
        valid_ = true;
    }
    const auto held = values_.constFind(key);
    if (held == values_.constEnd()) return std::nullopt;
    return *held;
}

void HeldIniValues::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    valid_ = false;
    values_.clear();
}
