// Qt settings opened on a registry key. The values land in the system registry (here the
// emulated registry store), never in a file named after the key, so registry reads and these
// settings see the same values.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

class RegistrySettings {
 public:
    // A key given as a native path: "HKEY_CURRENT_USER\Software\...". Keys with a slash
    // ("group/key") are values of the subkey "group".
    static std::unique_ptr<QSettings> open(const QString& nativePath);
    // The application's own key in the current user's hive: Software\<organisation>\<application>
    // with the names the application has set (what Qt's user-scope native settings use).
    static std::unique_ptr<QSettings> openUserScope();
};
