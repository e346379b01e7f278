// Internal: the state of windows, menus and the notification area, one per process, shared
// by the calls of the tray facility and its test controls.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winshim/support/tray_records.h"
#include "winshim/tray.h"

namespace winshim::detail {

struct WindowClass {
    WNDPROC proc = nullptr;
};

struct Window {
    std::wstring className;
    WNDPROC proc = nullptr;
    DWORD exStyle = 0;
    std::vector<UINT> allowed;
};

struct Menu {
    std::vector<std::wstring> items;
    std::vector<UINT> ids;
};

struct Icon {
    winshim::TrayIconRecord record;
    // Shown on the desktop's tray; owned here, deleted on the GUI thread.
    QPointer<QSystemTrayIcon> desktop;
};

struct TrayState {
    std::mutex mutex;
    std::map<std::wstring, WindowClass> classes;
    std::map<HWND, Window> windows;
    std::map<HMENU, Menu> menus;
    std::map<std::wstring, UINT> messages;
    std::vector<Icon> icons;
    winshim::PopupMenuRecord tracked;
    QPointer<QMenu> desktopMenu;
    HWND foreground = nullptr;
    POINT cursor{0, 0};
    bool cursorSet = false;
    std::uintptr_t nextHandle = 0x10000;
    UINT nextMessage = 0xC000;
};

TrayState& trayState();

// A new handle of any kind of the tray (windows, menus); the caller holds the lock.
template <class H>
H newHandle(TrayState& s) {
    s.nextHandle += 8;
    return reinterpret_cast<H>(s.nextHandle);
}

inline QString qtext(const std::wstring& text) { return QString::fromStdWString(text); }

// Posts the icon's callback message for a mouse message, as the shell does for a click on
// it; false when the icon is not in the notification area or takes no messages.
bool postIconCallback(UINT mouseMessage, HWND window, UINT id);
// Takes an icon off the desktop's tray (on the GUI thread, later); the caller holds the lock.
void removeFromDesktop(Icon& icon);
// Closes the desktop's popup menu; the caller holds the lock.
void closeDesktopMenu(TrayState& s);

}  // namespace winshim::detail
