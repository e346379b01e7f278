// One list of the locations page: one item per location with its flag address, the name shown,
// the code, both names for the filter, and whether it is the checked (current) location.
#pragma once

#include <QStandardItemModel>
#include <vector>

#include "records/Config.h"

class LocationModel : public QStandardItemModel {
    Q_OBJECT
 public:
    enum Role {
        ImageRole = Qt::UserRole + 1,  // 257: the flag's address
        NameRole,                      // 258: the name in the user's language
        CodeRole,                      // 259
        NameRuRole,                    // 260: for the filter only
        NameEnRole,                    // 261: for the filter only
    };

    explicit LocationModel(QObject* parent = nullptr);

    // Replaces the rows; `russian` chooses the names shown. Nothing is checked.
    void fill(const std::vector<ServerLocation>& locations, bool russian);

    QHash<int, QByteArray> roleNames() const override;
};
