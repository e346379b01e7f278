// A split-tunnel list in the order the page shows it: checked rows first, then scanned before
// hand-added ones, then by name.
#pragma once

#include <QSortFilterProxyModel>

class ApplicationsSortModel : public QSortFilterProxyModel {
    Q_OBJECT
 public:
    explicit ApplicationsSortModel(QObject* parent = nullptr);

 protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
