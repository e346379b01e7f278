#include "models/LocationModel.h"

LocationModel::LocationModel(QObject* parent) : QStandardItemModel(parent) {}

void LocationModel::fill(const std::vector<ServerLocation>& locations, bool russian) {
    clear();
    for (const ServerLocation& l : locations) {
        auto* item = new QStandardItem;
        item->setData(QString::fromStdString(l.flagpath), ImageRole);
        item->setData(QString::fromStdString(l.code), CodeRole);
        item->setData(QString::fromStdString(l.name), NameEnRole);
        item->setData(QString::fromStdString(l.name_ru), NameRuRole);
        item->setData(QString::fromStdString(russian ? l.name_ru : l.name), NameRole);
        item->setData(false, Qt::CheckStateRole);
        appendRow(item);
    }
}

QHash<int, QByteArray> LocationModel::roleNames() const {
    QHash<int, QByteArray> names = QStandardItemModel::roleNames();
    names.insert(ImageRole, "image");
    names.insert(NameRole, "name");
    names.insert(CodeRole, "code");
    names.insert(Qt::CheckStateRole, "checkState");
    return names;
}
