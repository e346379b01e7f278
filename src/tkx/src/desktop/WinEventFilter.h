// Hands the native messages that the event loop retrieves for the tray's hidden window
// to its window procedure, so that they are handled there and not dispatched further.
#pragma once

#include <QAbstractNativeEventFilter>

#include "winshim/tray.h"

class WinEventFilter : public QAbstractNativeEventFilter {
 public:
    WinEventFilter(HWND window, WNDPROC procedure);

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

 private:
    HWND window;
    WNDPROC procedure;
};
