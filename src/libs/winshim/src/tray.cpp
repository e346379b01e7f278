#include "winshim/tray.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "winshim/support/faults.h"
#include "winshim/support/icons_qt.h"
#include "winshim/lasterror.h"
#include "winshim/support/tray_records.h"
#include "winshim/testing/tray.h"

namespace {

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
    bool shellRunning = true;
    std::uintptr_t nextHandle = 0x10000;
    UINT nextMessage = 0xC000;
};

TrayState& state() {
    static TrayState* s = new TrayState;  // outlives the static destructors of its callers
    return *s;
}

template <class H>
H newHandle(TrayState& s) {
    s.nextHandle += 8;
    return reinterpret_cast<H>(s.nextHandle);
}

std::wstring textOf(const WCHAR* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n]) ++n;
    return std::wstring(text, n);
}

QString qtext(const std::wstring& text) { return QString::fromStdWString(text); }

bool hasDesktopTray() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable();
}

// Delivers a posted message the way a message loop does: native event filters first.
void dispatchPosted(MSG msg) {
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        long result = 0;
        if (dispatcher->filterNativeEvent(QByteArrayLiteral("windows_generic_MSG"), &msg, &result)) return;
    }
    WNDPROC proc = nullptr;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.windows.find(msg.hwnd);
        if (it == s.windows.end()) return;  // destroyed meanwhile
        proc = it->second.proc;
    }
    if (proc) proc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// Posts the icon's callback message for a mouse message, as the shell does for a click on
// it; false when the icon is not in the notification area or takes no messages.
bool postIconCallback(UINT mouseMessage, HWND window, UINT id) {
    HWND target = nullptr;
    UINT iconId = 0, callback = 0;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& icon : s.icons) {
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

// The desktop tray's icon for a record, made and updated on the GUI thread.
void showOnDesktop(Icon& icon) {
    if (!hasDesktopTray()) return;
    if (!icon.desktop) {
        icon.desktop = new QSystemTrayIcon();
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

void removeFromDesktop(Icon& icon) {
    if (icon.desktop) icon.desktop->deleteLater();
    icon.desktop = nullptr;
}

void closeDesktopMenu(TrayState& s) {
    if (s.desktopMenu) s.desktopMenu->deleteLater();
    s.desktopMenu = nullptr;
}

std::vector<Icon>::iterator findIcon(TrayState& s, HWND window, UINT id) {
    return std::find_if(s.icons.begin(), s.icons.end(),
                        [&](const Icon& i) { return i.record.window == window && i.record.id == id; });
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::wstring name = windowClass->lpszClassName;
    if (s.classes.count(name)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    s.classes[name].proc = windowClass->lpfnWndProc;
    SetLastError(ERROR_SUCCESS);
    return static_cast<ATOM>(0xC000 + s.classes.size());
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                     LPVOID) {
    if (auto code = winshim::detail::injectedFailure("CreateWindowExW")) {
        SetLastError(*code);
        return nullptr;
    }
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto cls = className ? s.classes.find(className) : s.classes.end();
    if (cls == s.classes.end()) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    const HWND window = newHandle<HWND>(s);
    s.windows[window] = Window{cls->first, cls->second.proc, exStyle, {}};
    SetLastError(ERROR_SUCCESS);
    return window;
}

BOOL DestroyWindow(HWND window) {
    WNDPROC proc = nullptr;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.windows.find(window);
        if (it == s.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        proc = it->second.proc;
    }
    if (proc) proc(window, WM_DESTROY, 0, 0);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.windows.erase(window);
    if (s.foreground == window) s.foreground = nullptr;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.windows.find(window);
        if (it == s.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        proc = it->second.proc;
    }
    return proc ? proc(window, message, wParam, lParam) : 0;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.windows.count(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    MSG msg{window, message, wParam, lParam, 0, {0, 0}};
    QMetaObject::invokeMethod(
        app, [msg] { dispatchPosted(msg); }, Qt::QueuedConnection);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

UINT RegisterWindowMessageW(LPCWSTR text) {
    if (auto code = winshim::detail::injectedFailure("RegisterWindowMessageW")) {
        SetLastError(*code);
        return 0;
    }
    if (!text || !*text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto [it, added] = s.messages.emplace(text, s.nextMessage);
    if (added) ++s.nextMessage;
    SetLastError(ERROR_SUCCESS);
    return it->second;
}

BOOL ChangeWindowMessageFilterEx(HWND window, UINT message, DWORD action, CHANGEFILTERSTRUCT*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto& allowed = it->second.allowed;
    allowed.erase(std::remove(allowed.begin(), allowed.end(), message), allowed.end());
    if (action == MSGFLT_ALLOW) allowed.push_back(message);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
    if (!data) return FALSE;
    if (auto code = winshim::detail::injectedFailure("Shell_NotifyIconW")) {
        SetLastError(*code);
        return FALSE;
    }
    auto& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    auto it = findIcon(s, data->hWnd, data->uID);
    const auto takeFields = [data](winshim::TrayIconRecord& r, UINT flags) {
        if (flags & NIF_MESSAGE) r.callbackMessage = data->uCallbackMessage;
        if (flags & NIF_TIP) r.tip = textOf(data->szTip, 128);
        if (flags & NIF_ICON) {
            r.image = winshim::icons::IconImage();
            r.defaultIcon = data->hIcon == LoadIconW(nullptr, IDI_APPLICATION);
            winshim::icons::iconImage(data->hIcon, r.image);
        }
    };
    switch (message) {
        case NIM_ADD: {
            if (!s.shellRunning || it != s.icons.end() || !s.windows.count(data->hWnd)) return FALSE;
            Icon icon;
            icon.record.window = data->hWnd;
            icon.record.id = data->uID;
            icon.record.flags = data->uFlags;
            takeFields(icon.record, data->uFlags);
            s.icons.push_back(std::move(icon));
            showOnDesktop(s.icons.back());
            return TRUE;
        }
        case NIM_MODIFY: {
            if (it == s.icons.end()) return FALSE;
            it->record.flags |= data->uFlags;
            takeFields(it->record, data->uFlags);
            if (it->record.onDesktop) showOnDesktop(*it);
            return TRUE;
        }
        case NIM_DELETE: {
            if (it == s.icons.end()) return FALSE;
            removeFromDesktop(*it);
            s.icons.erase(it);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

HMENU CreatePopupMenu() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const HMENU menu = newHandle<HMENU>(s);
    s.menus[menu] = Menu{};
    return menu;
}

BOOL AppendMenuW(HMENU menu, UINT flags, std::uintptr_t idNewItem, LPCWSTR text) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.menus.find(menu);
    if (it == s.menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    it->second.items.push_back((flags & MF_SEPARATOR) || !text ? std::wstring() : std::wstring(text));
    it->second.ids.push_back(static_cast<UINT>(idNewItem));
    return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.menus.erase(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (s.tracked.menu == menu) {
        s.tracked.open = false;
        closeDesktopMenu(s);
    }
    return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.menus.find(menu);
    if (it == s.menus.end() || !s.windows.count(owner)) {
        SetLastError(it == s.menus.end() ? ERROR_INVALID_MENU_HANDLE : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    closeDesktopMenu(s);
    s.tracked = winshim::PopupMenuRecord{true, menu, owner, flags, x, y, it->second.items, it->second.ids};
    const bool anyOnDesktop =
        std::any_of(s.icons.begin(), s.icons.end(), [](const Icon& i) { return i.record.onDesktop; });
    if (anyOnDesktop) {
        auto* popup = new QMenu();
        popup->setAttribute(Qt::WA_DeleteOnClose);
        for (std::size_t i = 0; i < it->second.items.size(); ++i) {
            const UINT id = it->second.ids[i];
            QAction* action = popup->addAction(qtext(it->second.items[i]));
            QObject::connect(action, &QAction::triggered, [owner, id] { PostMessageW(owner, WM_COMMAND, id, 0); });
        }
        QObject::connect(popup, &QMenu::aboutToHide, [] {
            auto& st = state();
            std::lock_guard<std::mutex> l(st.mutex);
            st.tracked.open = false;
        });
        popup->popup(QPoint(x, y));
        s.desktopMenu = popup;
    }
    return TRUE;
}

BOOL GetCursorPos(POINT* point) {
    if (!point) return FALSE;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.cursorSet || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        *point = s.cursor;
    } else {
        const QPoint p = QCursor::pos();
        *point = POINT{p.x(), p.y()};
    }
    return TRUE;
}

BOOL SetForegroundWindow(HWND window) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.windows.count(window)) return FALSE;
    s.foreground = window;
    return TRUE;
}

namespace winshim::testing {

std::vector<TrayIconRecord> trayIcons() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<TrayIconRecord> out;
    for (const auto& icon : s.icons) out.push_back(icon.record);
    return out;
}

bool clickTrayIcon(UINT mouseMessage, HWND window, UINT id) { return postIconCallback(mouseMessage, window, id); }

PopupMenuRecord trackedMenu() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.tracked;
}

bool chooseMenuItem(int position) {
    HWND owner = nullptr;
    UINT id = 0;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.tracked.open || position < 0 || position >= static_cast<int>(s.tracked.ids.size())) return false;
        owner = s.tracked.owner;
        id = s.tracked.ids[static_cast<std::size_t>(position)];
        s.tracked.open = false;
        closeDesktopMenu(s);
    }
    return PostMessageW(owner, WM_COMMAND, id, 0);
}

bool postMenuCommand(UINT id) {
    HWND owner = nullptr;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        owner = s.tracked.owner;
    }
    return owner && PostMessageW(owner, WM_COMMAND, id, 0);
}

void dismissMenu() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.tracked.open = false;
    closeDesktopMenu(s);
}

void restartShell() {
    std::vector<HWND> windows;
    UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto& icon : s.icons) removeFromDesktop(icon);
        s.icons.clear();
        for (const auto& w : s.windows) windows.push_back(w.first);
    }
    for (HWND w : windows) PostMessageW(w, taskbarCreated, 0, 0);
}

void setShellRunning(bool running) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.shellRunning = running;
}

void setCursorPos(int x, int y) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cursor = POINT{x, y};
    s.cursorSet = true;
}

HWND foregroundWindow() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.foreground;
}

int liveWindows() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.windows.size());
}

int liveMenus() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.menus.size());
}

void resetTray() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& icon : s.icons) removeFromDesktop(icon);
    closeDesktopMenu(s);
    s.classes.clear();
    s.windows.clear();
    s.menus.clear();
    s.messages.clear();
    s.icons.clear();
    s.tracked = PopupMenuRecord{};
    s.foreground = nullptr;
    s.cursorSet = false;
    s.shellRunning = true;
    s.nextMessage = 0xC000;
}

}  // namespace winshim::testing
