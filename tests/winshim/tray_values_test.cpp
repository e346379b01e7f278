// Windows, messages, menus and notification icons: the values the calls take and give, as
// the platform documents them (the tray's behaviour is tested with the program's tray icon).
#include <gtest/gtest.h>

#include "testsupport/PinnedValues.h"
#include "winshim/tray.h"

TEST(TrayValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(WM_NULL, 0x0000),
        TKX_PIN(WM_DESTROY, 0x0002),
        TKX_PIN(WM_COMMAND, 0x0111),
        TKX_PIN(WM_MOUSEMOVE, 0x0200),
        TKX_PIN(WM_LBUTTONDOWN, 0x0201),
        TKX_PIN(WM_LBUTTONUP, 0x0202),
        TKX_PIN(WM_LBUTTONDBLCLK, 0x0203),
        TKX_PIN(WM_RBUTTONDOWN, 0x0204),
        TKX_PIN(WM_RBUTTONUP, 0x0205),
        TKX_PIN(WM_MBUTTONUP, 0x0208),
        TKX_PIN(WM_USER, 0x0400),
        TKX_PIN(WS_EX_TOOLWINDOW, 0x00000080),
        TKX_PIN(WS_EX_NOACTIVATE, 0x08000000),
        TKX_PIN(NIM_ADD, 0x00000000),
        TKX_PIN(NIM_MODIFY, 0x00000001),
        TKX_PIN(NIM_DELETE, 0x00000002),
        TKX_PIN(NIF_MESSAGE, 0x00000001),
        TKX_PIN(NIF_ICON, 0x00000002),
        TKX_PIN(NIF_TIP, 0x00000004),
        TKX_PIN(MF_STRING, 0x00000000),
        TKX_PIN(MF_SEPARATOR, 0x00000800),
        TKX_PIN(TPM_LEFTALIGN, 0x0000),
        TKX_PIN(TPM_BOTTOMALIGN, 0x0020),
        TKX_PIN(MSGFLT_RESET, 0),
        TKX_PIN(MSGFLT_ALLOW, 1),
        TKX_PIN(MSGFLT_DISALLOW, 2),
        TKX_PIN(ERROR_INVALID_WINDOW_HANDLE, 1400),
        TKX_PIN(ERROR_INVALID_MENU_HANDLE, 1401),
        TKX_PIN(ERROR_CANNOT_FIND_WND_CLASS, 1407),
        TKX_PIN(ERROR_CLASS_ALREADY_EXISTS, 1410),
    });
}
