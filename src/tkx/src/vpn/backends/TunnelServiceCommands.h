// The command lines that the WireGuard back-end has the daemon run with administrator
// rights: install and remove the tunnel service, remove the driver and the interface,
// dump the tunnel manager's log, stop and delete an earlier connection's service, and
// mark whether local networks are allowed. The daemon starts each line as a program with its
// arguments, never through a command interpreter: no line can redirect output or run a script.
#pragma once

#include <QString>
#include <QStringList>

// Fills the placeholders %1..%9 of `format` in one pass: the first value fills the
// lowest-numbered placeholder present, the second the next one, and so on (a value's own
// text is never searched for placeholders). Every value lands inside double quotes in the
// formats below, so a value holding a double quote could end the quoting and add words
// to a command run as administrator: such a value throws std::invalid_argument.
QString fillCommand(const QString& format, const QStringList& values);

// Operations of tunnelServiceCommand.
enum TunnelServiceOperation { TunnelServiceInstall = 0, TunnelServiceUninstall = 1 };

QString installTunnelServiceCommand(const QString& managerPath, const QString& configPath);
QString uninstallTunnelServiceCommand(const QString& managerPath, const QString& tunnelName);
QString removeDriverCommand(const QString& managerPath);
QString deleteInterfaceCommand(const QString& tunnelName);
// The manager prints its log; the daemon hands the output back.
QString dumpTunnelLogCommand(const QString& managerPath);
QString stopServiceCommand(const QString& serviceName);
QString deleteServiceCommand(const QString& serviceName);
// The marker file's command: created when local networks are allowed, removed otherwise.
QString localNetworkMarkerCommand(bool allowed);

// The two service-name prefixes of the tunnel managers, in clean-up order.
QStringList tunnelServicePrefixes();
