// An application-wide event filter for a click on the program's dock icon, which brings the
// window forward. This platform has no dock icon: every event passes and the signal never fires.
#pragma once

#include <QObject>

class DockClickEventFilter : public QObject {
    Q_OBJECT
 public:
    explicit DockClickEventFilter(QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
    void clickedOnDock();
};
