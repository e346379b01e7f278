/*
 * Joins names to folders that Qt reports, without checking that anything exists there. The
 * application folder is known only once the QCoreApplication exists.
 */
#include "program/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {

std::string inApplicationFolder(const char* name) {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QDir::separator() + QLatin1String(name))
        .toStdString();
}

}  // namespace

std::string caBundlePath() { return inApplicationFolder("curl-ca-bundle.pem"); }

std::string opensslPath() { return inApplicationFolder("openssl.exe"); }

// Keeps Qt's forward slashes, unlike the two paths above.
QString logsFolderPath() {
    return QStringLiteral("%1/%2").arg(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                                       QStringLiteral("logs"));
}
