// The rows of one split-tunnel list, one item per application, with the roles the page's
// delegate reads and writes ("checkState" when the user toggles a row, "removed" when the user
// takes an added row out).
#pragma once

#include <QStandardItemModel>
#include <vector>

#include "models/AppListEntry.h"

class ApplicationsModel : public QStandardItemModel {
    Q_OBJECT
 public:
    enum Roles {
        ImageRole = Qt::UserRole + 1,  // 257
        ImageIndexRole,
        NameRole,
        AppPathRole,
        UserAddedRole,
        RemovedRole,
        CheckStateRole = Qt::CheckStateRole,  // 10
    };

    explicit ApplicationsModel(QObject* parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    void setEntries(const std::vector<AppListEntry>& entries);
    void append(const AppListEntry& entry);
    // The clean form every stored path takes: "/" separators, no "." or ".." parts.
    static QString cleanPath(const QString& path);
};
