// The handler of one desktop toast: turns the user's activation of the toast into a
// signal. The toast surface owns it once the toast is shown.
#pragma once

#include <QObject>

#include "winshim/toast.h"

class WinToastHandler : public QObject, public WinToastLib::IWinToastHandler {
    Q_OBJECT

 public:
    void toastActivated() const override;
    void toastActivated(int actionIndex) const override;
    void toastDismissed(WinToastDismissalReason state) const override;
    void toastFailed() const override;

 signals:
    void toastBeingActivated();
};
