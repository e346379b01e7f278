// Test control of windows, menus and the shell's notification icons: click an icon,
// choose from the open popup menu, restart the shell, and read back what the
// program put into the notification area.
#pragma once

#include <string>
#include <vector>

#include "winshim/support/tray_records.h"

namespace winshim::testing {

using winshim::PopupMenuRecord;
using winshim::TrayIconRecord;

// The icons in the notification area, in the order they were added.
std::vector<TrayIconRecord> trayIcons();
// Posts the icon's callback message with `mouseMessage` (WM_RBUTTONUP, ...) as the
// shell does for a click. False when the icon is not in the notification area.
bool clickTrayIcon(UINT mouseMessage, HWND window = nullptr, UINT id = 0);

// The popup menu last tracked, and whether it is still open.
PopupMenuRecord trackedMenu();
// Chooses the item at `position` of the open menu: the menu closes and WM_COMMAND with
// the item's id is posted to its owner. False when no menu is open or no such item.
bool chooseMenuItem(int position);
// Posts WM_COMMAND with any id to the menu's last owner (a choice from an older menu).
bool postMenuCommand(UINT id);
// Closes the open menu without a choice.
void dismissMenu();

// The shell ends and starts again: every notification icon is gone, and the
// "TaskbarCreated" message is posted to every window.
void restartShell();

void setCursorPos(int x, int y);
HWND foregroundWindow();

int liveWindows();
int liveMenus();

// Forgets every window, class, menu, icon and registered message.
void resetTray();

}  // namespace winshim::testing
