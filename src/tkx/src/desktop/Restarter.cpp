/*
 * Launches the restarter as a detached process, so that it outlives this program.
 */
#include "desktop/Restarter.h"

#include <QProcess>
#include <QStringList>

bool startRestarter(const std::string& programPath, const QString& appDir) {
    const QString restarter = appDir + QStringLiteral("/tkxrestarter");
    const QStringList arguments{QStringLiteral("--app"), QString::fromStdString(programPath)};
    // Attempts follow one another without a pause.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (QProcess::startDetached(restarter, arguments)) return true;
    return false;
}
