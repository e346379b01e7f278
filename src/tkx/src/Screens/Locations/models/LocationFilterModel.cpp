/*
 * Narrows the locations to those whose Russian or English name begins with the typed text, and
 * keeps the count that QML reads in step.
 */
#include "models/LocationFilterModel.h"

#include "models/LocationModel.h"

LocationFilterModel::LocationFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // The count is read from the rows and stored nowhere, so QML learns of a new one through these
    // signals.
    connect(this, &QAbstractItemModel::rowsInserted, this, &LocationFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &LocationFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &LocationFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &LocationFilterModel::countChanged);
}

void LocationFilterModel::setFilterString(const QString& text) {
    filterText = text;
    invalidateFilter();
}

bool LocationFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const auto startsWith = [&](int role) {
        return index.data(role).toString().startsWith(filterText, Qt::CaseInsensitive);
    };
    // An empty text begins every name, so it hides nothing.
    return startsWith(LocationModel::NameRuRole) || startsWith(LocationModel::NameEnRole);
}
