// The values of one INI file that the program has read, held in memory: a read finds them
// again without opening the file as long as the file is unchanged on disk (its FileStamp), so
// that what is read over and over (the session, the presets, the theme, the cached account) costs
// one look at the file's metadata, and a changed file is read once, whole, for every key. The
// file's text is read with the project's own INI reader (safe_ini::readValues), never through
// QSettings: Qt's process-wide settings cache parses a file again only when its size or its
// modification time (to the millisecond) changed, and would keep what another program rewrote at
// the same size within that millisecond. So a change by another program is seen at the next read;
// the program's own writes call forget(), which holds for writes the file system cannot tell
// apart (same size within one clock tick). Safe to use from several threads.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>
#include <optional>

#include "settings/FileStamp.h"

class HeldIniValues {
 public:
    // Makes the file fit to be read (a damaged one repaired or set aside) before a reading, and
    // returns the path to read: the file's own, or one where nothing can be read (empty: none).
    // A preparer that had to read the file to judge it hands its bytes over in `contents`, so
    // that the file is read once; otherwise the returned path is read.
    using Preparer = std::function<QString(QByteArray* contents)>;

    HeldIniValues(QString path, Preparer prepare);

    // The value under `key` ("group/key" for one in a group), or nothing when the file has none.
    std::optional<QVariant> value(const QString& key);
    bool contains(const QString& key) { return value(key).has_value(); }
    // Whether the file has a key in `group` (as QSettings::childGroups names the groups).
    bool hasGroup(const QString& group);

    // The file was written or removed by the program: the next read goes to the file.
    void forget();

    QString path() const { return path_; }

 private:
    // Under the mutex: the values brought up to date with the file.
    void refreshLocked();

    const QString path_;
    const Preparer prepare_;
    std::mutex mutex_;
    bool valid_ = false;
    FileStamp stamp_;
    QHash<QString, QVariant> values_;
};
