// Qt settings in the system's native format on a registry key: what
// QSettings(path, QSettings::NativeFormat) gives a program on Windows, where the values live
// in the registry. Qt elsewhere keeps native settings in a file named after the path, so
// here they are opened on this layer's registry instead: registry reads and these settings
// see the same values.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace winshim {

// A key as a native path: "HKEY_CURRENT_USER\Software\..." (or HKCU, HKEY_LOCAL_MACHINE,
// HKLM, HKEY_USERS, HKEY_CLASSES_ROOT); a path with no such root is a key of the current
// user. Keys with a slash ("group/key") are values of the subkey "group". A key that cannot
// be written gives QSettings::AccessError on sync().
std::unique_ptr<QSettings> openNativeSettings(const QString& registryPath);

}  // namespace winshim
