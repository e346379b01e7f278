#include "desktop/WinEventFilter.h"

#include <QByteArray>

WinEventFilter::WinEventFilter(HWND window, WNDPROC procedure) : window(window), procedure(procedure) {}

bool WinEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long* result) {
    // Other platforms' events (an X11 event, say) come through here as well: only a
    // window message is a MSG.
    if (eventType != QByteArrayLiteral("windows_generic_MSG") || !message) return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->hwnd != window) return false;
    const LRESULT answer = procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    if (result) *result = static_cast<long>(answer);
    return true;
}
