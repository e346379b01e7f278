// The desktop applications installed on the machine, from the uninstall information that the
// system keeps in the registry (machine-wide in both registry views, and for every loaded user
// profile, Windows Installer products included), without system components, updates,
// runtimes, SDKs, drivers and this program itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system/SystemInfo.h"

struct InstalledAppEntry {
    std::wstring name;             // DisplayName
    std::wstring version;          // DisplayVersion (may be empty)
    std::wstring location;         // install folder, with forward slashes
    std::wstring iconPath;         // icon file, with forward slashes (may be empty)
    std::int32_t iconIndex = 0;    // index of the icon in that file
    std::wstring uninstallString;  // UninstallString as stored (may be empty)
    std::int32_t view = 0;         // 0 a user's own key, 1 the 32-bit view, 2 the 64-bit view
};

// One entry per application, sorted by name (ignoring case). Never fails: keys and values that
// cannot be read are left out. Runs afresh on every call; safe on several threads at once.
std::vector<InstalledAppEntry> enumerateInstalledApplications();

// The scan as the split-tunnel page and controller use it: one Application per entry that has
// an install folder, in the scan's order, with the folder as its path and the paths in clean
// form with forward slashes. Never fails.
std::vector<Application> installedApplicationsForSplitTunnel();
