// Windows, window messages, popup menus and the shell's notification icons: the calls a
// program makes to keep an icon in the notification area with a hidden window behind it.
//
// Here windows are entries of a process-wide table with their class's procedure.
// SendMessageW calls the procedure at once; PostMessageW queues the message on the Qt
// event loop of the window's thread, where it is first offered to the application's
// native event filters (event type "windows_generic_MSG", the message a MSG) and only
// then, when none took it, handed to the procedure, as a Windows message loop does.
// A notification icon is shown through QSystemTrayIcon when the desktop has a tray
// (clicks on it arrive as the icon's callback message); without one it is only kept in
// the shell's table, which tests read and click through winshim/testing/tray.h.
// Tracking a popup menu does not block: the choice arrives later as WM_COMMAND.
#pragma once

#include <cstdint>

#include "winshim/exeinfo.h"  // HICON, HINSTANCE, LoadIconW, DestroyIcon
#include "winshim/system.h"   // HMODULE, GetModuleHandleW
#include "winshim/types.h"

struct HWND__;
using HWND = HWND__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ATOM = WORD;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

// The notification-icon record, field by field as the shell documents it.
struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
};

struct CHANGEFILTERSTRUCT {
    DWORD cbSize;
    DWORD ExtStatus;
};

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_USER = 0x0400;

// Window styles.
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

// Shell_NotifyIconW.
constexpr DWORD NIM_ADD = 0x00000000;
constexpr DWORD NIM_MODIFY = 0x00000001;
constexpr DWORD NIM_DELETE = 0x00000002;
constexpr UINT NIF_MESSAGE = 0x00000001;
constexpr UINT NIF_ICON = 0x00000002;
constexpr UINT NIF_TIP = 0x00000004;

// Menus.
constexpr UINT MF_STRING = 0x00000000;
constexpr UINT MF_SEPARATOR = 0x00000800;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;

// Message filters.
constexpr DWORD MSGFLT_RESET = 0;
constexpr DWORD MSGFLT_ALLOW = 1;
constexpr DWORD MSGFLT_DISALLOW = 2;

constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;

// 0 with ERROR_CLASS_ALREADY_EXISTS for a name registered before in this process.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Sends WM_DESTROY to the window's procedure, then forgets the window.
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The same text always gives the same number, from 0xC000 on; 0 for an empty text.
UINT RegisterWindowMessageW(LPCWSTR text);
BOOL ChangeWindowMessageFilterEx(HWND window, UINT message, DWORD action, CHANGEFILTERSTRUCT* status);

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

HMENU CreatePopupMenu();
BOOL AppendMenuW(HMENU menu, UINT flags, std::uintptr_t idNewItem, LPCWSTR text);
BOOL DestroyMenu(HMENU menu);
// Opens the menu at (x, y) for the owner window and returns at once.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

BOOL GetCursorPos(POINT* point);
BOOL SetForegroundWindow(HWND window);
