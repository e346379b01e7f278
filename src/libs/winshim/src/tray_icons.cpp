// The shell's notification area: icons added, changed and removed by Shell_NotifyIconW,
// shown through the desktop's tray when there is one (clicks arrive as the icon's callback
// message).
#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <utility>

#include "tray_state.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/icons_qt.h"

using namespace winshim::detail;

namespace {

// Stops at the terminator or at the capacity, whichever comes first, so a field filled to its last
// character without a terminator is not read past its end: 128 characters in a 128-character field
// give all 128.
std::wstring textOf(const WCHAR* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n]) ++n;
    return std::wstring(text, n);
}

bool hasDesktopTray() {
    // The cast comes first, so the tray is asked about only when a widget application exists; a
    // console or plain GUI application counts as having no tray.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable();
}

// The desktop tray's icon for a record, made and updated on the GUI thread.
void showOnDesktop(Icon& icon) {
    if (!hasDesktopTray()) return;
    if (!icon.desktop) {
        icon.desktop = new QSystemTrayIcon();
        // The handler captures the window and id, not the Icon: records move inside the vector as
        // icons come and go, so a reference could dangle. postIconCallback finds the icon again at
        // each click.
        const HWND window = icon.record.window;
        const UINT id = icon.record.id;
        QObject::connect(icon.desktop, &QSystemTrayIcon::activated,
                         [window, id](QSystemTrayIcon::ActivationReason why) {
                             UINT mouse = 0;
                             switch (why) {
                                 case QSystemTrayIcon::Context:
                                     mouse = WM_RBUTTONUP;
                                     break;
                                 case QSystemTrayIcon::DoubleClick:
                                     mouse = WM_LBUTTONDBLCLK;
                                     break;
                                 case QSystemTrayIcon::Trigger:
                                     mouse = WM_LBUTTONUP;
                                     break;
                                 case QSystemTrayIcon::MiddleClick:
                                     mouse = WM_MBUTTONUP;
                                     break;
                                 default:
                                     // Any other reason has no mouse message and posts nothing.
                                     return;
                             }
                             postIconCallback(mouse, window, id);
                         });
    }
    icon.desktop->setIcon(QIcon(QPixmap::fromImage(winshim::icons::toQImage(icon.record.image))));
    icon.desktop->setToolTip(qtext(icon.record.tip));
    icon.desktop->show();
    icon.record.onDesktop = true;
}

// Window and id together identify an icon, so two windows may use the same id. The iterator holds
// only while the caller keeps the lock and leaves the vector unchanged.
std::vector<Icon>::iterator findIcon(TrayState& s, HWND window, UINT id) {
    return std::find_if(s.icons.begin(), s.icons.end(),
                        [&](const Icon& i) { return i.record.window == window && i.record.id == id; });
}

}  // namespace

namespace winshim::detail {

// Serves clicks on the desktop and clicks made by tests alike. The fields are copied under the
// lock and posted after it, since PostMessageW takes the same mutex. For an icon with id 5 and
// callback message 0x8001, a left click posts 0x8001 with wParam 5 and lParam WM_LBUTTONUP.
bool postIconCallback(UINT mouseMessage, HWND window, UINT id) {
    HWND target = nullptr;
    UINT iconId = 0, callback = 0;
    {
        auto& s = trayState();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& icon : s.icons) {
            // With a null window nothing is skipped, so the icon added first is taken and the id
            // is ignored.
            if (window && (icon.record.window != window || icon.record.id != id)) continue;
            if (!(icon.record.flags & NIF_MESSAGE)) return false;
            target = icon.record.window;
            iconId = icon.record.id;
            callback = icon.record.callbackMessage;
            break;
        }
    }
    // The callback's wParam is the icon's id and its lParam the mouse message.
    return target && PostMessageW(target, callback, iconId, static_cast<LPARAM>(mouseMessage));
}

void removeFromDesktop(Icon& icon) {
    // Deleting later lets this run even from a handler of the icon's own signal. The pointer is
    // cleared at once, so a second call does nothing.
    if (icon.desktop) icon.desktop->deleteLater();
    icon.desktop = nullptr;
}

}  // namespace winshim::detail

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
    if (!data) return FALSE;
    if (auto code = winshim::detail::injectedFailure("Shell_NotifyIconW")) {
        SetLastError(*code);
        return FALSE;
    }
    auto& s = trayState();
    std::unique_lock<std::mutex> lock(s.mutex);
    auto it = findIcon(s, data->hWnd, data->uID);
    // Takes only the fields whose flags are set; a NIM_MODIFY with NIF_TIP alone keeps the icon
    // and the callback message as they were.
    const auto takeFields = [data](winshim::TrayIconRecord& r, UINT flags) {
        if (flags & NIF_MESSAGE) r.callbackMessage = data->uCallbackMessage;
        if (flags & NIF_TIP) r.tip = textOf(data->szTip, 128);
        if (flags & NIF_ICON) {
            // Starts from an empty image, so nothing of the previous picture is carried over into
            // the new one.
            r.image = winshim::icons::IconImage();
            r.defaultIcon = data->hIcon == LoadIconW(nullptr, IDI_APPLICATION);
            winshim::icons::iconImage(data->hIcon, r.image);
        }
    };
    switch (message) {
        case NIM_ADD: {
            // An icon needs a living window, and the same window and id cannot be added twice; the
            // caller has to use NIM_MODIFY for a change.
            if (it != s.icons.end() || !s.windows.count(data->hWnd)) return FALSE;
            Icon icon;
            icon.record.window = data->hWnd;
            icon.record.id = data->uID;
            icon.record.flags = data->uFlags;
            takeFields(icon.record, data->uFlags);
            // Stored before it is shown, because showOnDesktop writes the tray icon and the
            // onDesktop mark into the element it is given, and that must be the one in the vector.
            s.icons.push_back(std::move(icon));
            showOnDesktop(s.icons.back());
            return TRUE;
        }
        case NIM_MODIFY: {
            if (it == s.icons.end()) return FALSE;
            // Flags add up: an icon added with NIF_ICON and NIF_MESSAGE and then modified with
            // NIF_TIP has all three. postIconCallback relies on NIF_MESSAGE surviving such a
            // change.
            it->record.flags |= data->uFlags;
            takeFields(it->record, data->uFlags);
            // Only an icon that reached the desktop when it was added is refreshed there; the
            // others change in the record alone.
            if (it->record.onDesktop) showOnDesktop(*it);
            return TRUE;
        }
        case NIM_DELETE: {
            if (it == s.icons.end()) return FALSE;
            // Must come before the erase, as the record holds the pointer through which the tray
            // icon is deleted.
            removeFromDesktop(*it);
            s.icons.erase(it);
            return TRUE;
        }
        default:
            return FALSE;
    }
}
