// The values of one INI file that the program has read, held in memory: a read finds them
// again without opening the file as long as the file is unchanged on disk (its FileStamp), so
// that what is read over and over (the theme, the cached account) costs one look at the file's
// metadata. A change by another program is seen at the next read; the program's own writes
// call forget(), which holds for writes the file system cannot tell apart (same size within
// one clock tick).
// Safe to use from several threads.
#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "settings/FileStamp.h"

class HeldIniValues {
 public:
    // Opens the file for a read that finds the held values out of date.
    using Opener = std::function<std::unique_ptr<QSettings>()>;

    HeldIniValues(QString path, Opener open);

    // The value under `key` ("group/key" for one in a group), or nothing when the file has none.
    std::optional<QVariant> value(const QString& key);
    bool contains(const QString& key) { return value(key).has_value(); }

    // The file was written or removed by the program: the next read goes to the file.
    void forget();

    QString path() const { return path_; }

 private:
    const QString path_;
    const Opener open_;
    std::mutex mutex_;
    bool valid_ = false;
    FileStamp stamp_;
    QHash<QString, QVariant> values_;
};
