/*
 * Turns application entries into standard items whose data sits under named roles, so that QML
 * delegates and the sort and filter proxies read the same values.
 */
#include "models/ApplicationsModel.h"

#include <QDir>

ApplicationsModel::ApplicationsModel(QObject* parent) : QStandardItemModel(parent) {}

QHash<int, QByteArray> ApplicationsModel::roleNames() const {
    QHash<int, QByteArray> names = QStandardItemModel::roleNames();
    names[ImageRole] = "image";
    names[ImageIndexRole] = "imageIndex";
    names[NameRole] = "name";
    names[CheckStateRole] = "checkState";
    names[AppPathRole] = "appPath";
    names[UserAddedRole] = "userAdded";
    names[RemovedRole] = "removed";
    return names;
}

QString ApplicationsModel::cleanPath(const QString& path) {
    // The paths are the system's (backslashes), whatever the separator of the host running us.
    QString forward = path;
    // QDir::cleanPath() takes backslashes for separators only on Windows, hence the explicit
    // replacement: "C:\Apps\.\Old\..\New" becomes "C:/Apps/New" on any host.
    forward.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(forward);
}

namespace {

// The data is set before the item joins a model, so filling a list emits no dataChanged, which the
// page takes for a user's edit.
QStandardItem* itemOf(const AppListEntry& entry) {
    auto* item = new QStandardItem;
    item->setData(QStringLiteral("image://apps-icons/%1,%2").arg(entry.icon).arg(entry.iconIndex),
                  ApplicationsModel::ImageRole);
    item->setData(entry.name, ApplicationsModel::NameRole);
    // Stored as plain 1 or 0 rather than Qt::Checked (2), so readers test for non-zero.
    item->setData(entry.checked ? 1 : 0, ApplicationsModel::CheckStateRole);
    item->setData(ApplicationsModel::cleanPath(entry.path), ApplicationsModel::AppPathRole);
    item->setData(entry.userAdded ? 1 : 0, ApplicationsModel::UserAddedRole);
    return item;
}

}  // namespace

void ApplicationsModel::setEntries(const std::vector<AppListEntry>& entries) {
    clear();
    for (const AppListEntry& entry : entries) appendRow(itemOf(entry));
}

void ApplicationsModel::append(const AppListEntry& entry) { appendRow(itemOf(entry)); }
