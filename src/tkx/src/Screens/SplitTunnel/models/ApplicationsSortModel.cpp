/*
 * Orders the rows by three keys, each consulted only when the ones before it are equal.
 */
#include "models/ApplicationsSortModel.h"

#include "models/ApplicationsModel.h"

ApplicationsSortModel::ApplicationsSortModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // A row the user toggles keeps its place; the order is brought up to date by an explicit
    // sort().
    setDynamicSortFilter(false);
}

bool ApplicationsSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const bool leftChecked = left.data(ApplicationsModel::CheckStateRole).toInt() != 0;
    const bool rightChecked = right.data(ApplicationsModel::CheckStateRole).toInt() != 0;
    if (leftChecked != rightChecked) return leftChecked;
    const bool leftAdded = left.data(ApplicationsModel::UserAddedRole).toInt() != 0;
    const bool rightAdded = right.data(ApplicationsModel::UserAddedRole).toInt() != 0;
    if (leftAdded != rightAdded) return !leftAdded;
    // Plain QString comparison goes by character code, so "Zoom" comes before "apps".
    return left.data(ApplicationsModel::NameRole).toString() < right.data(ApplicationsModel::NameRole).toString();
}
