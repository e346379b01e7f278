// The shell's notification area and the popup menu last tracked, as the tray facility keeps
// them and tests read them (winshim/testing/tray.h).
#pragma once

#include <string>
#include <vector>

#include "winshim/support/icons.h"
#include "winshim/tray.h"

namespace winshim {

// One icon of the notification area.
struct TrayIconRecord {
    HWND window = nullptr;
    UINT id = 0;
    UINT flags = 0;
    UINT callbackMessage = 0;
    std::wstring tip;
    // A copy of the icon's picture taken at the call: the program may destroy its
    // handle right after.
    winshim::icons::IconImage image;
    bool defaultIcon = false;  // the system's shared application icon
    bool onDesktop = false;    // shown through the desktop's tray
};

// The popup menu last tracked, and whether it is still open.
struct PopupMenuRecord {
    bool open = false;
    HMENU menu = nullptr;
    HWND owner = nullptr;
    UINT flags = 0;
    int x = 0;
    int y = 0;
    std::vector<std::wstring> items;
    std::vector<UINT> ids;
};

}  // namespace winshim
