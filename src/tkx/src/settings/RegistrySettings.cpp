/*
 * Opens QSettings on a native registry path; the user-scope form builds that path from the
 * organisation and application names, which must be set first.
 */
#include "settings/RegistrySettings.h"

#include <QCoreApplication>

#include "winshim/nativesettings.h"

std::unique_ptr<QSettings> RegistrySettings::open(const QString& nativePath) {
    return winshim::openNativeSettings(nativePath);
}

std::unique_ptr<QSettings> RegistrySettings::openUserScope() {
    return open("HKEY_CURRENT_USER\\Software\\" + QCoreApplication::organizationName() + "\\" +
                QCoreApplication::applicationName());
}
