// The device-limit page's list: one row per device signed in to the account, with its platform,
// identifier, last activity, platform picture of the current theme and name; the first row
// carries the hint about where a device shows its identifier.
#pragma once

#include <QStandardItemModel>
#include <vector>

#include "repository/LoginInfo.h"

class StyleScheme;

class DeviceModel : public QStandardItemModel {
    Q_OBJECT
 public:
    enum Role {
        PlatformRole = Qt::UserRole + 1,  // 257
        IdentifierRole,                   // 258
        DateRole,                         // 259: "dd.MM.yyyy HH:mm" local time (as "Paid till"), or empty
        PlatformPicRole,                  // 260
        DeviceNameRole,                   // 261
        ShowHintRole,                     // 262: the first row only
    };

    explicit DeviceModel(QObject* parent = nullptr);

    // Replaces the rows; the pictures are the palette's as it is now (none without a palette).
    void fill(const std::vector<ClientDevice>& clients, const StyleScheme* style);
    // The palette's picture of a platform code; unknown codes get the Apple one.
    static QString platformPicture(const std::string& platformCode, const StyleScheme* style);

    QHash<int, QByteArray> roleNames() const override;
};
