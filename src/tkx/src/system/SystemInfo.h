// Questions about the machine and about executables: processor and system version (each worked
// out once per process), the dark-mode choice, the version strings, names and icons of
// executables. The installed applications offered for split tunnelling come from VPN control
// (vpn/InstalledApplications.h).
#pragma once

#include <QPixmap>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// An installed or user-chosen application. Paths use forward slashes and are cleaned.
struct Application {
    QString name;
    QString path;  // for a scanned application its install folder, for a chosen one its executable
    QString icon;  // the file to take the icon from
    std::int32_t iconIndex = 0;
};

bool is64BitCpu();
bool isArm64Machine();
bool isWindows10OrLater();
// Whether split tunnelling can run here: not an ARM64 machine, a 64-bit processor and Windows 10
// or later. Asked afresh each time (the answers above are kept for the process).
bool splitTunnelSupported();
bool isSystemDarkTheme();
// The current user's registry key that holds the system's look ("AppsUseLightTheme").
inline constexpr const wchar_t* kPersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
// Shows the path in the file manager; whether it started is not reported.
void openInExplorer(const std::string& path);
// "<product name> <major.minor.micro> (Kernel: <kernel version>)".
std::string osVersionText();
// One string of the US English, Unicode string table of the executable's version resource, or "".
QString fileVersionString(const QString& exePath, const QString& key);
Application applicationFromPath(const QString& exePath);
// The executable's icon at 48 by 48 pixels, or the system's default application icon.
QPixmap exeIcon(const QString& exePath, int iconIndex);
