/*
 * Tells from a WireGuard status report whether the named tunnel has completed a handshake,
 * counting a handshake line only within that interface's own section.
 */
#include "vpn/WireguardToolReport.h"

#include <QRegularExpression>
#include <QStringList>

bool toolReportsHandshake(const QString& report, const QString& tunnelName) {
    static const QRegularExpression handshake("latest handshake:(.*)ago");
    bool ours = false;
    for (const QString& line : report.split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith("interface:")) {
            // 10 is the length of "interface:", so "interface: wg0" yields "wg0".
            ours = trimmed.mid(10).trimmed() == tunnelName;
            continue;
        }
        if (ours && handshake.match(line).hasMatch()) return true;
    }
    return false;
}
