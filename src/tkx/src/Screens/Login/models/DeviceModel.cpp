/*
 * Builds the rows of signed-in devices from the service's list. Each fill starts from an empty
 * model and stores a row's values under custom roles, which roleNames exposes to QML by name.
 * Pictures are resolved while filling, so a change of palette shows only after another fill.
 */
#include "models/DeviceModel.h"

#include <QDateTime>

#include "ui/StyleScheme.h"

DeviceModel::DeviceModel(QObject* parent) : QStandardItemModel(parent) {}

QString DeviceModel::platformPicture(const std::string& code, const StyleScheme* style) {
    if (!style) return QString();
    if (code == "T_ANDROID") return style->androidImage();
    if (code == "T_LINUX") return style->linuxImage();
    if (code == "T_WIN") return style->windowsImage();
    if (code == "T_MAC") return style->macosImage();
    if (code == "T_PLUGIN") return style->pluginImage();
    if (code == "wg") return style->routerImage();
    return style->appleImage();  // "T_IOS" and every code not listed
}

void DeviceModel::fill(const std::vector<ClientDevice>& clients, const StyleScheme* style) {
    clear();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const ClientDevice& c = clients[i];
        auto* item = new QStandardItem;
        // The order of the input decides which row has the hint, so the list is not sorted here.
        item->setData(i == 0, ShowHintRole);
        item->setData(QString::fromStdString(c.platform), PlatformRole);
        item->setData(platformPicture(c.platform_code, style), PlatformPicRole);
        item->setData(QString::fromStdString(c.id), IdentifierRole);
        item->setData(QString::fromStdString(c.name), DeviceNameRole);
        // Zero stands for no known activity and gives an empty text instead of a date in 1970.
        // Other values are seconds since the epoch: 86400 reads "02.01.1970 00:00" where local
        // time is UTC.
        item->setData(c.last_activity == 0 ? QString()
                                           : QDateTime::fromSecsSinceEpoch(qint64(c.last_activity), Qt::UTC)
                                                 .toLocalTime()
                                                 .toString("dd.MM.yyyy HH:mm"),
                      DateRole);
        // The model owns the item from here on, and the next clear deletes it.
        appendRow(item);
    }
}

QHash<int, QByteArray> DeviceModel::roleNames() const {
    // Starts from the base names so that the standard roles stay available to QML beside these.
    QHash<int, QByteArray> names = QStandardItemModel::roleNames();
    names.insert(PlatformRole, "platform");
    names.insert(IdentifierRole, "identifier");
    names.insert(DateRole, "date");
    names.insert(PlatformPicRole, "platformPic");
    names.insert(ShowHintRole, "showHint");
    names.insert(DeviceNameRole, "deviceName");
    return names;
}
