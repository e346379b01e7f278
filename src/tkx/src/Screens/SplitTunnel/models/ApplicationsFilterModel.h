// A split-tunnel list searched by name (any case), in the order of the underlying list, with
// its row count for the page.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

class ApplicationsFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
    explicit ApplicationsFilterModel(QObject* parent = nullptr);

    int count() const { return rowCount(); }
    Q_INVOKABLE void setFilterString(const QString& text);

 signals:
    void countChanged();

 protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
    QString filterText;
};
