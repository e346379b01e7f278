#include "desktop/Autostart.h"

#include <QCoreApplication>
#include <QDir>

#include "settings/RegistrySettings.h"

void setAutostart(bool on) {
    auto run =
        RegistrySettings::open(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
    const QString name = QCoreApplication::applicationName();
    if (on) {
        // Quoted: the system splits an unquoted command line at its first blank, and a path
        // such as "C:\Program Files\..." would then name another program.
        run->setValue(name, QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) +
                                QLatin1Char('"'));
    } else {
        run->remove(name);
    }
    run->sync();
}
