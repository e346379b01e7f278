// Test control of windows, menus and the notification area.
#include "tray_state.h"
#include "winshim/testing/tray.h"

using namespace winshim::detail;

namespace winshim::testing {

std::vector<TrayIconRecord> trayIcons() {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<TrayIconRecord> out;
    // Copies, in the order the icons were added; later changes to the notification area do not
    // reach them.
    for (const auto& icon : s.icons) out.push_back(icon.record);
    return out;
}

// Goes the way of a desktop click and works without a desktop tray; a null window clicks the icon
// added first.
bool clickTrayIcon(UINT mouseMessage, HWND window, UINT id) { return postIconCallback(mouseMessage, window, id); }

// The record outlives the menu: after a choice or a dismissal it still lists the items, with open
// false.
PopupMenuRecord trackedMenu() {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.tracked;
}

bool chooseMenuItem(int position) {
    HWND owner = nullptr;
    UINT id = 0;
    {
        auto& s = trayState();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Positions count from 0 and include separators. With ids 10, 0 and 12, position 2 posts
        // WM_COMMAND with 12, while position 3 is refused.
        if (!s.tracked.open || position < 0 || position >= static_cast<int>(s.tracked.ids.size())) return false;
        owner = s.tracked.owner;
        id = s.tracked.ids[static_cast<std::size_t>(position)];
        // Closed before the command is posted, so a second choice from the same popup returns
        // false. The post follows after the unlock because PostMessageW takes the mutex.
        s.tracked.open = false;
        closeDesktopMenu(s);
    }
    return PostMessageW(owner, WM_COMMAND, id, 0);
}

// Sends any id to the owner of the menu tracked last, whether or not that menu is open or contains
// the id.
bool postMenuCommand(UINT id) {
    HWND owner = nullptr;
    {
        auto& s = trayState();
        std::lock_guard<std::mutex> lock(s.mutex);
        owner = s.tracked.owner;
    }
    return owner && PostMessageW(owner, WM_COMMAND, id, 0);
}

// Posts nothing to the owner, who therefore gets no WM_COMMAND.
void dismissMenu() {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.tracked.open = false;
    closeDesktopMenu(s);
}

void restartShell() {
    std::vector<HWND> windows;
    // Registered before the lock is taken, since the call locks for itself; it yields the number
    // the windows got for the same text.
    UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    {
        auto& s = trayState();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The area is emptied before the windows are told, so a window that adds its icon again on
        // this message is not refused as a duplicate.
        for (auto& icon : s.icons) removeFromDesktop(icon);
        s.icons.clear();
        for (const auto& w : s.windows) windows.push_back(w.first);
    }
    // Works on copied handles without the lock, which PostMessageW needs.
    for (HWND w : windows) PostMessageW(w, taskbarCreated, 0, 0);
}

void setCursorPos(int x, int y) {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cursor = POINT{x, y};
    // From here on GetCursorPos reports this position instead of the real one, until resetTray.
    s.cursorSet = true;
}

HWND foregroundWindow() {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.foreground;
}

int liveWindows() {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.windows.size());
}

int liveMenus() {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.menus.size());
}

void resetTray() {
    auto& s = trayState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The tray icons are released first; once the vector is cleared, nothing would point to them
    // any more.
    for (auto& icon : s.icons) removeFromDesktop(icon);
    closeDesktopMenu(s);
    s.classes.clear();
    // Windows vanish without WM_DESTROY. The handle counter is not set back, so a message still
    // queued for an old window matches no new one and is dropped.
    s.windows.clear();
    s.menus.clear();
    s.messages.clear();
    s.icons.clear();
    s.tracked = PopupMenuRecord{};
    s.foreground = nullptr;
    s.cursorSet = false;
    // Numbering starts over together with the cleared texts, so a message number obtained before
    // the reset may belong to another text afterwards.
    s.nextMessage = 0xC000;
}

}  // namespace winshim::testing
