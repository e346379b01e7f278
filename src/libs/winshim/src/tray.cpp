// Windows and their messages: window classes, hidden windows, sent and posted messages
// (posted ones go through the Qt event loop and the application's native event filters
// first, as a message loop does), registered messages, the cursor and the foreground window.
#include "winshim/tray.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

#include <algorithm>
#include <utility>

#include "tray_state.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"

using namespace winshim::detail;

namespace winshim::detail {

TrayState& trayState() {
    static TrayState* s = new TrayState;  // outlives the static destructors of its callers
    return *s;
}

}  // namespace winshim::detail

namespace {

// Delivers a posted message the way a message loop does: native event filters first.
void dispatchPosted(MSG msg) {
    // A filter that returns true has consumed the message, and the window procedure does not see
    // it. Filters get a pointer to this function's own copy, so what they change in it is what the
    // lookup and the procedure below work with.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        long result = 0;
        if (dispatcher->filterNativeEvent(QByteArrayLiteral("windows_generic_MSG"), &msg, &result)) return;
    }
    // The procedure is copied under the lock and called after it: a window procedure may post,
    // send or destroy windows, and each of these takes the same mutex.
    WNDPROC proc = nullptr;
    {
        auto& s = trayState();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.windows.find(msg.hwnd);
        if (it == s.windows.end()) return;  // destroyed meanwhile
        proc = it->second.proc;
    }
    if (proc) proc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

}  // namespace

// A name can be registered once until resetTray; a second attempt fails and leaves the first
// procedure in place.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::wstring name = windowClass->lpszClassName;
    if (s.classes.count(name)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    s.classes[name].proc = windowClass->lpfnWndProc;
    SetLastError(ERROR_SUCCESS);
    // The size already counts the new class, so the first atom is 0xC001 and the second 0xC002; 0
    // stays free to mean failure.
    return static_cast<ATOM>(0xC000 + s.classes.size());
}
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                     LPVOID) {
    // A failure ordered by a test comes before any other check and leaves the state untouched.
    if (auto code = winshim::detail::injectedFailure("CreateWindowExW")) {
        SetLastError(*code);
        return nullptr;
    }
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto cls = className ? s.classes.find(className) : s.classes.end();
    if (cls == s.classes.end()) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    const HWND window = newHandle<HWND>(s);
    // The window takes its own copy of the class's procedure, so later calls need no look at the
    // class. No creation message is sent to the procedure.
    s.windows[window] = Window{cls->first, cls->second.proc, exStyle, {}};
    SetLastError(ERROR_SUCCESS);
    return window;
}
BOOL DestroyWindow(HWND window) {
    WNDPROC proc = nullptr;
    {
        auto& s = trayState();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.windows.find(window);
        if (it == s.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        proc = it->second.proc;
    }
    // The window is still registered while it handles WM_DESTROY, so the procedure can go on using
    // its handle; it is erased only afterwards. Messages posted but not yet delivered are then
    // dropped by dispatchPosted.
    if (proc) proc(window, WM_DESTROY, 0, 0);
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.windows.erase(window);
    // Keeps foreground from naming a window that no longer exists.
    if (s.foreground == window) s.foreground = nullptr;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
// Answers 0 to every message and does nothing else, so a window procedure cannot rely on default
// handling.
LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

// Calls the procedure at once on the caller's thread, past the native event filters that posted
// messages go through. A result of 0 may be the procedure's own answer or an unknown window; the
// latter also sets the last error.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        auto& s = trayState();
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
        auto& s = trayState();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Checked here so that the caller learns of an unknown handle; dispatchPosted looks again,
        // because the window may be destroyed while the message waits.
        if (!s.windows.count(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    QCoreApplication* app = QCoreApplication::instance();
    // The application's event loop is the message queue, so without an application nothing could
    // deliver the message.
    if (!app) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    MSG msg{window, message, wParam, lParam, 0, {0, 0}};
    // The queued connection runs the delivery on the application's thread, and never inside this
    // call even when the caller is on that thread. The message is captured by value because it
    // outlives this function.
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
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // emplace leaves an existing entry alone, so the same text gets the same number again. The
    // first text gets 0xC000, the second 0xC001, and the counter moves only when a text is new.
    auto [it, added] = s.messages.emplace(text, s.nextMessage);
    if (added) ++s.nextMessage;
    SetLastError(ERROR_SUCCESS);
    return it->second;
}

BOOL ChangeWindowMessageFilterEx(HWND window, UINT message, DWORD action, CHANGEFILTERSTRUCT*) {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto& allowed = it->second.allowed;
    // Removing the message first keeps the list free of duplicates when it is allowed twice; for
    // any action other than MSGFLT_ALLOW the removal is the whole effect.
    allowed.erase(std::remove(allowed.begin(), allowed.end(), message), allowed.end());
    if (action == MSGFLT_ALLOW) allowed.push_back(message);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetCursorPos(POINT* point) {
    if (!point) return FALSE;
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A position set by a test wins over the real cursor. QCursor needs a GUI application, so
    // without one the stored position is the answer too.
    if (s.cursorSet || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        *point = s.cursor;
    } else {
        const QPoint p = QCursor::pos();
        *point = POINT{p.x(), p.y()};
    }
    return TRUE;
}

BOOL SetForegroundWindow(HWND window) {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An unknown handle changes nothing: the earlier foreground window stays.
    if (!s.windows.count(window)) return FALSE;
    s.foreground = window;
    return TRUE;
}
