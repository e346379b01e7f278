// Popup menus: built item by item, tracked without blocking (on the desktop as a Qt menu
// when an icon is shown there); the choice arrives later as WM_COMMAND to the owner.
#include <QAction>
#include <QPoint>

#include <algorithm>
#include <utility>

#include "tray_state.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"

using namespace winshim::detail;

namespace winshim::detail {

void closeDesktopMenu(TrayState& s) {
    // Deletion waits for the event loop, so the menu does not go away under the caller's lock,
    // which its aboutToHide handler also takes. A menu that closed and deleted itself has already
    // turned the QPointer null.
    if (s.desktopMenu) s.desktopMenu->deleteLater();
    s.desktopMenu = nullptr;
}

}  // namespace winshim::detail

HMENU CreatePopupMenu() {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Menus and windows draw on one counter, so a menu's handle never equals a window's.
    const HMENU menu = newHandle<HMENU>(s);
    s.menus[menu] = Menu{};
    return menu;
}

BOOL AppendMenuW(HMENU menu, UINT flags, std::uintptr_t idNewItem, LPCWSTR text) {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.menus.find(menu);
    if (it == s.menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // Each call adds one entry to both lists, a separator included, so a position in items is the
    // same position in ids. Separators and null texts are stored as empty strings.
    it->second.items.push_back((flags & MF_SEPARATOR) || !text ? std::wstring() : std::wstring(text));
    it->second.ids.push_back(static_cast<UINT>(idNewItem));
    return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.menus.erase(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // Destroying the menu that was tracked last also ends its popup; the tracked record keeps its
    // copy of the items.
    if (s.tracked.menu == menu) {
        s.tracked.open = false;
        closeDesktopMenu(s);
    }
    return TRUE;
}

// Returns as soon as the menu is recorded, so TRUE means it was opened, not that something was
// chosen. When both handles are unknown, the menu's error is the one reported.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.menus.find(menu);
    if (it == s.menus.end() || !s.windows.count(owner)) {
        SetLastError(it == s.menus.end() ? ERROR_INVALID_MENU_HANDLE : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    closeDesktopMenu(s);
    // Copies the items and ids, so a later AppendMenuW or DestroyMenu does not change what the
    // record lists.
    s.tracked = winshim::PopupMenuRecord{true, menu, owner, flags, x, y, it->second.items, it->second.ids};
    // An icon gets this mark only when a widget application and a tray exist, so it also tells
    // that a QMenu can be made.
    const bool anyOnDesktop =
        std::any_of(s.icons.begin(), s.icons.end(), [](const Icon& i) { return i.record.onDesktop; });
    if (anyOnDesktop) {
        auto* popup = new QMenu();
        popup->setAttribute(Qt::WA_DeleteOnClose);
        for (std::size_t i = 0; i < it->second.items.size(); ++i) {
            const UINT id = it->second.ids[i];
            QAction* action = popup->addAction(qtext(it->second.items[i]));
            // Captures the owner and id by value, because the handler may run after the menu's
            // entry in the state is gone.
            QObject::connect(action, &QAction::triggered, [owner, id] { PostMessageW(owner, WM_COMMAND, id, 0); });
        }
        // Marks the record closed on either ending, a choice or a click elsewhere; it takes the
        // lock itself, so the menu must not be hidden on this thread while the lock is held.
        QObject::connect(popup, &QMenu::aboutToHide, [] {
            auto& st = trayState();
            std::lock_guard<std::mutex> l(st.mutex);
            st.tracked.open = false;
        });
        popup->popup(QPoint(x, y));
        s.desktopMenu = popup;
    }
    return TRUE;
}
