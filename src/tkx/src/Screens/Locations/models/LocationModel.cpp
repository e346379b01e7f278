/*
 * Turns a list of locations into items and gives their roles the names QML reads them by.
 */
#include "models/LocationModel.h"

LocationModel::LocationModel(QObject* parent) : QStandardItemModel(parent) {}

void LocationModel::fill(const std::vector<ServerLocation>& locations, bool russian) {
    clear();
    // The rows go in at once: one insertion for the views and the search's filter, not one per row.
    QList<QStandardItem*> rows;
    rows.reserve(int(locations.size()));
    for (const ServerLocation& l : locations) {
        auto* item = new QStandardItem;
        item->setData(QString::fromStdString(l.flagpath), ImageRole);
        item->setData(QString::fromStdString(l.code), CodeRole);
        item->setData(QString::fromStdString(l.name), NameEnRole);
        item->setData(QString::fromStdString(l.name_ru), NameRuRole);
        // Fixed at the time of filling: a change of language needs a new fill.
        item->setData(QString::fromStdString(russian ? l.name_ru : l.name), NameRole);
        item->setData(false, Qt::CheckStateRole);
        rows.append(item);
    }
    // The model takes ownership of the items here, and the next clear deletes them.
    invisibleRootItem()->appendRows(rows);
}

QHash<int, QByteArray> LocationModel::roleNames() const {
    // Qt's own names stay; checkState is not among them, so it is added below.
    QHash<int, QByteArray> names = QStandardItemModel::roleNames();
    names.insert(ImageRole, "image");
    names.insert(NameRole, "name");
    names.insert(CodeRole, "code");
    names.insert(Qt::CheckStateRole, "checkState");
    return names;
}
