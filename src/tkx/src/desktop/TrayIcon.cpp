#include "desktop/TrayIcon.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "desktop/WinEventFilter.h"
#include "desktop/WinToastHandler.h"
#include "winshim/qtwin.h"
#include "winshim/toast.h"
#include "winshim/tray.h"

namespace {

constexpr UINT kIconId = 1001;
constexpr UINT kCallbackMessage = WM_USER + 1;
constexpr std::size_t kTipCharacters = 127;  // and a terminating zero
const wchar_t kWindowClass[] = L"TkxTrayIconClass";
const wchar_t kToastIdentity[] = L"Talvex VPN";

struct MenuEntry {
    UINT id;
    std::wstring text;
    std::function<void()> action;
};

// The tray's state, reached by the window procedure, a plain function.
struct TrayState {
    HWND window = nullptr;
    UINT taskbarCreated = 0;
    NOTIFYICONDATAW record{};
    QString iconPath;
    std::vector<MenuEntry> entries;
    // The command number of the next entry. Numbers are not reused when the list is made anew,
    // so a choice from a menu opened before names no entry of the new list (a command carries
    // 16 bits: it would take 65536 entries to come round).
    UINT nextId = 0;
    HMENU popup = nullptr;
    std::function<void()> raiseWindow;
};

TrayState& tray() {
    static TrayState state;
    return state;
}

UINT lowWord(WPARAM value) { return static_cast<UINT>(value & 0xFFFF); }

// The name cut to what the tip holds, never between the two halves of a character
// that takes two UTF-16 units.
void fillTip(WCHAR (&tip)[128], const QString& name) {
    std::wstring text = name.toStdWString();
    std::size_t n = std::min(text.size(), kTipCharacters);
    if (sizeof(wchar_t) == 2 && n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    std::fill(std::begin(tip), std::end(tip), L'\0');
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), tip);
}

HICON iconFromPath(const QString& path) {
    QPixmap pixmap;
    pixmap.load(path);
    return QtWin::toHICON(pixmap);
}

void destroyPopup() {
    auto& t = tray();
    if (t.popup) DestroyMenu(t.popup);
    t.popup = nullptr;
}

void showPopupMenu() {
    auto& t = tray();
    destroyPopup();  // left from a right click that ended without a choice
    t.popup = CreatePopupMenu();
    for (const MenuEntry& entry : t.entries) AppendMenuW(t.popup, MF_STRING, entry.id, entry.text.c_str());
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    SetForegroundWindow(t.window);
    TrackPopupMenu(t.popup, TPM_BOTTOMALIGN, cursor.x, cursor.y, 0, t.window, nullptr);
}

void addIconAgain() {
    auto& t = tray();
    HICON built = t.iconPath.isEmpty() ? nullptr : iconFromPath(t.iconPath);
    t.record.hIcon = built ? built : LoadIconW(nullptr, IDI_APPLICATION);
    Shell_NotifyIconW(NIM_ADD, &t.record);
    if (built) DestroyIcon(built);
}

LRESULT trayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& t = tray();
    if (message == WM_DESTROY) {
        Shell_NotifyIconW(NIM_DELETE, &t.record);
        return 0;
    }
    if (message == WM_COMMAND) {
        const UINT id = lowWord(wParam);
        // The list may have changed while the menu was open (the connection moved on): a number
        // of the old list names nothing, rather than the entry now at its place. The action is
        // copied first, as it may rebuild the list.
        const auto entry =
            std::find_if(t.entries.begin(), t.entries.end(), [id](const MenuEntry& e) { return e.id == id; });
        if (entry != t.entries.end()) {
            const std::function<void()> action = entry->action;
            if (action) action();
        }
        destroyPopup();
        return 0;
    }
    if (message == kCallbackMessage) {
        if (lParam == WM_RBUTTONUP) {
            showPopupMenu();
        } else if (lParam == WM_LBUTTONDBLCLK) {
            if (t.raiseWindow) t.raiseWindow();
        }
        return 0;
    }
    if (t.taskbarCreated != 0 && message == t.taskbarCreated) addIconAgain();
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

TrayIcon::TrayIcon(QObject* parent, std::function<void()> raiseWindow) : QObject(parent) {
    auto& t = tray();
    t.raiseWindow = std::move(raiseWindow);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXW);
    windowClass.lpfnWndProc = trayWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
    t.window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kWindowClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                               windowClass.hInstance, nullptr);

    t.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    if (t.taskbarCreated == 0) qWarning() << "RegisterWindowMessage(TaskbarCreated) failed";
    ChangeWindowMessageFilterEx(t.window, t.taskbarCreated, MSGFLT_ALLOW, nullptr);

    t.record = NOTIFYICONDATAW{};
    t.record.cbSize = sizeof(NOTIFYICONDATAW);
    t.record.hWnd = t.window;
    t.record.uID = kIconId;
    t.record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    t.record.uCallbackMessage = kCallbackMessage;
    t.record.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    fillTip(t.record.szTip, QCoreApplication::applicationName());
    Shell_NotifyIconW(NIM_ADD, &t.record);

    filter = new WinEventFilter(t.window, trayWindowProc);
    QCoreApplication::instance()->installNativeEventFilter(filter);

    auto* toasts = WinToastLib::WinToast::instance();
    if (!WinToastLib::WinToast::isCompatible()) qWarning() << "Error, your system in not supported!";
    toasts->setAppName(kToastIdentity);
    toasts->setAppUserModelId(kToastIdentity);
    if (!toasts->initialize()) qWarning() << "Error, could not initialize Wintoast!";
}

TrayIcon::~TrayIcon() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(filter);
    delete filter;
    filter = nullptr;
    auto& t = tray();
    destroyPopup();
    t.entries.clear();
    t.nextId = 0;
    DestroyWindow(t.window);  // its WM_DESTROY takes the icon away
    t.window = nullptr;
    t.iconPath.clear();
    t.raiseWindow = nullptr;
}

void TrayIcon::setIcon(const QString& path) {
    auto& t = tray();
    t.iconPath = path;
    HICON icon = iconFromPath(path);
    t.record.hIcon = icon;
    Shell_NotifyIconW(NIM_MODIFY, &t.record);
    if (icon) DestroyIcon(icon);
}

void TrayIcon::clearMenu() {
    destroyPopup();
    tray().entries.clear();
}

void TrayIcon::addMenuAction(const QString& text, std::function<void()> action) {
    auto& t = tray();
    t.entries.push_back(MenuEntry{t.nextId, text.toStdWString(), std::move(action)});
    t.nextId = (t.nextId + 1) & 0xFFFF;
}

void TrayIcon::showMessage(const QString& title, const QString& text, const QIcon&) {
    auto* handler = new WinToastHandler;
    connect(handler, &WinToastHandler::toastBeingActivated, this, &TrayIcon::messageClicked);
    WinToastLib::WinToastTemplate toast(WinToastLib::WinToastTemplate::ImageAndText02);
    toast.setImagePath((QCoreApplication::applicationDirPath() + QStringLiteral("/logo.png")).toStdWString(),
                       WinToastLib::WinToastTemplate::Square);
    toast.setTextField(title.toStdWString(), WinToastLib::WinToastTemplate::FirstLine);
    toast.setTextField(text.toStdWString(), WinToastLib::WinToastTemplate::SecondLine);
    if (WinToastLib::WinToast::instance()->showToast(toast, handler) < 0)
        qWarning() << "Error: Could not launch your toast notification!";
}
