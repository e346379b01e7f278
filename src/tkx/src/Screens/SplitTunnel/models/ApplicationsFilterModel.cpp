/*
 * Narrows a list to the rows whose name contains the search text, and turns the signals that can
 * alter the row count into countChanged for QML bindings.
 */
#include "models/ApplicationsFilterModel.h"

#include "models/ApplicationsModel.h"

ApplicationsFilterModel::ApplicationsFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    connect(this, &QAbstractItemModel::rowsInserted, this, &ApplicationsFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ApplicationsFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ApplicationsFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &ApplicationsFilterModel::countChanged);
}

void ApplicationsFilterModel::setFilterString(const QString& text) {
    filterText = text;
    // Without this the proxy would keep the rows it accepted for the previous text.
    invalidateFilter();
}

bool ApplicationsFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    // An empty search text is contained in any name, so it lets the whole list through.
    return index.data(ApplicationsModel::NameRole).toString().contains(filterText, Qt::CaseInsensitive);
}
