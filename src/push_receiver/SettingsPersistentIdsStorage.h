// Persistent ids kept under the top-level key "PERSISTENT_IDS" of the
// receiver's INI settings file, so that they survive a restart.
#pragma once

#include "IPersistentIdsStorage.h"

#include <QSet>
#include <QString>

class SettingsPersistentIdsStorage : public IPersistentIdsStorage {
 public:
    // Reads the ids stored in the file at `path`.
    explicit SettingsPersistentIdsStorage(const QString& path);

    // Keeps the id in memory and rewrites the stored list; a failed write is
    // logged and the id stays in memory.
    void add(const std::string& id) override;
    bool contains(const std::string& id) override;
    std::vector<std::string> all() override;
    // Forgets every id, in memory and in the file.
    void clear() override;

 private:
    QString path;
    QSet<QString> ids;
};
