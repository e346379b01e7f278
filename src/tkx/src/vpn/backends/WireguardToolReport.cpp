#include "vpn/backends/WireguardToolReport.h"

#include <QStringList>

namespace {

// A line holding "latest handshake:" and, somewhere after it, "ago"; found without a regular
// expression, whose backtracking over a long report would cost time with the length squared.
bool showsHandshake(const QString& line) {
    static const QString opening = QStringLiteral("latest handshake:");
    const int at = line.indexOf(opening);
    return at >= 0 && line.lastIndexOf(QLatin1String("ago")) >= at + opening.size();
}

}  // namespace

bool toolReportsHandshake(const QString& report, const QString& tunnelName) {
    bool ours = false;
    for (const QString& line : report.split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith("interface:")) {
            ours = trimmed.mid(10).trimmed() == tunnelName;
            continue;
        }
        if (ours && showsHandshake(line)) return true;
    }
    return false;
}
