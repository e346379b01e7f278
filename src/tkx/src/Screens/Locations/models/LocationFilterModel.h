// The locations page's search: the locations whose English or Russian name starts with the
// typed text, letter case ignored, in the list's order.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

class LocationFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
    explicit LocationFilterModel(QObject* parent = nullptr);

    Q_INVOKABLE void setFilterString(const QString& text);
    int count() const { return rowCount(); }

 signals:
    void countChanged();

 protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
    QString filterText;
};
