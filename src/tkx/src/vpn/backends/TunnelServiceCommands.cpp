/*
 * Builds command lines as text and runs none of them. The builders that take a path or a name go
 * through fillCommand, which refuses double quotes and fills placeholders by rank; the marker
 * command is put together from constants alone.
 */
#include "vpn/backends/TunnelServiceCommands.h"

#include <map>
#include <set>
#include <stdexcept>

namespace {

const char* const kLocalNetworkMarker = "/Library/Application Support/TalvexVPN/local_network";

}  // namespace

QString fillCommand(const QString& format, const QStringList& values) {
    for (const QString& v : values)
        if (v.contains('"')) throw std::invalid_argument("command line value holds a double quote: " + v.toStdString());

    // The set sorts the numbers and drops repeats, so values go by rank, not by number. Only one
    // digit is read: "%10" is %1 followed by a 0.
    std::set<int> present;
    for (int i = 0; i + 1 < format.size(); ++i)
        if (format[i] == '%' && format[i + 1] >= '1' && format[i + 1] <= '9')
            present.insert(format[i + 1].digitValue());
    std::map<int, QString> byNumber;
    int next = 0;
    for (int number : present) {
        // Placeholders left without a value stay in the line as written; surplus values are
        // ignored.
        if (next >= values.size()) break;
        byNumber[number] = values[next++];
    }

    QString out;
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            // A character that is no digit gives -1, which is never a key here.
            auto it = byNumber.find(format[i + 1].digitValue());
            if (format[i + 1].isDigit() && it != byNumber.end()) {
                out += it->second;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

QString installTunnelServiceCommand(const QString& managerPath, const QString& configPath) {
    // With %1 and %3 present, configPath is the second value and so fills %3.
    return fillCommand("\"%1\" /installtunnelservice \"%3\"", {managerPath, configPath});
}

QString uninstallTunnelServiceCommand(const QString& managerPath, const QString& tunnelName) {
    return fillCommand("\"%1\" /uninstalltunnelservice \"%2\"", {managerPath, tunnelName});
}

QString removeDriverCommand(const QString& managerPath) { return fillCommand("\"%1\" /removedriver", {managerPath}); }

QString deleteInterfaceCommand(const QString& tunnelName) {
    return fillCommand("netsh interface delete interface \"%1\"", {tunnelName});
}

QString dumpTunnelLogCommand(const QString& managerPath) { return fillCommand("\"%1\" /dumplog", {managerPath}); }

QString stopServiceCommand(const QString& serviceName) { return fillCommand("sc stop \"%1\"", {serviceName}); }

QString deleteServiceCommand(const QString& serviceName) { return fillCommand("sc delete \"%1\"", {serviceName}); }

QString localNetworkMarkerCommand(bool allowed) {
    return QString("%1 \"%2\"").arg(allowed ? "touch" : "rm", kLocalNetworkMarker);
}

// These must stay equal to the serviceNameBase values that wireguardTools gives, or services made
// under those names would not match.
QStringList tunnelServicePrefixes() { return {"WireGuardTunnel$", "AmneziaWGTunnel$"}; }
