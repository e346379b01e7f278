#include "settings/HeldIniValues.h"

HeldIniValues::HeldIniValues(QString path, Opener open) : path_(std::move(path)), open_(std::move(open)) {}

std::optional<QVariant> HeldIniValues::value(const QString& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stamped before reading: a write that lands during the read leaves a newer stamp on
    // disk, and the next read goes to the file again.
    const FileStamp now = FileStamp::of(path_);
    if (!valid_ || now != stamp_) {
        values_.clear();
        // Qt reads the whole file at each opening anyway: every key is kept from one reading.
        if (const std::unique_ptr<QSettings> settings = open_()) {
            for (const QString& k : settings->allKeys()) values_.insert(k, settings->value(k));
        }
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
