// The WireGuard back-end's daemon command lines: the tunnel service's installation and
// teardown, the tunnel manager's log dump, and the clean-up of earlier connections.
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/dropped_error.h"
#include "daemon/Tkxd.h"
#include "settings/ISettingsRepository.h"
#include "vpn/backends/TunnelLogFile.h"
#include "vpn/backends/TunnelServiceCommands.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/backends/WireguardConfigFile.h"

namespace {

constexpr int kTaskFinished = 2;  // the task state of a command that ran

// One Execute of the line that `build` makes, or the error of making it.
rx::observable<TaskStatusPack> sendCommand(const std::shared_ptr<Tkxd>& tkxd, const std::function<QString()>& build,
                                           bool noLogs) {
    std::string line;
    try {
        line = build().toStdString();
    } catch (...) {
        return rx::observable<>::error<TaskStatusPack>(std::current_exception());
    }
    return rx::observable<>::defer([tkxd, line, noLogs] { return tkxd->execute(line, noLogs); });
}

}  // namespace

rx::observable<TaskStatusPack> Wireguard::manageTunnelService(bool remove) {
    if (!remove) {
        const bool local = settings_->localNetworkAllowed();
        const QStringList allowed = local ? publicAddressBlocks() : QStringList();
        auto guard = guard_;
        // The local-network marker goes out first, as a step of the install: a stop waits for it
        // like for the install, so that it never reaches the daemon after the stop has ended. Its
        // failure does not stop the install (the tunnel works without it).
        auto marker = sendCommand(
                          services_.tkxd, [local] { return localNetworkMarkerCommand(local); }, false)
                          .filter([](const TaskStatusPack&) { return false; })
                          .on_error_resume_next([](rx::error_ptr error) {
                              qWarning().noquote() << "Wireguard: the local-network marker failed:"
                                                   << QString::fromStdString(rx::what(error));
                              return rx::observable<>::empty<TaskStatusPack>();
                          });
        return rx::observable<>::defer([this, guard, allowed, marker] {
            auto command = rx::observable<>::empty<TaskStatusPack>();
            guard->run([&] {
                writeTunnelConfig(allowed);
                command = marker.concat(tunnelServiceCommand(TunnelServiceInstall));
            });
            return command;
        });
    }

    // Each step waits for the reply before it; a failed call ends the teardown, a command that
    // failed on the machine does not.
    const Session s = session();
    const QString manager = QString::fromStdString(tools_.managerPath);
    const QString name = QString::fromStdString(s.tunnelName);
    const QString configPath = QString::fromStdString(s.configPath);
    const std::string managerFile = QFileInfo(manager).fileName().toStdString();
    const std::shared_ptr<Tkxd> tkxd = services_.tkxd;
    return tunnelServiceCommand(TunnelServiceUninstall)
        .concat_map([tkxd, manager, configPath](const TaskStatusPack&) {
            // The key material goes with its tunnel; the next connect's clean-up stays the backstop.
            if (!configPath.isEmpty()) QFile::remove(configPath);
            return sendCommand(
                tkxd, [manager] { return removeDriverCommand(manager); }, true);
        })
        .concat_map([tkxd, name](const TaskStatusPack&) {
            return sendCommand(
                tkxd, [name] { return deleteInterfaceCommand(name); }, true);
        })
        .concat_map([tkxd, managerFile](const TaskStatusPack&) {
            return rx::observable<>::defer([tkxd, managerFile] { return tkxd->killProcess(managerFile, false); });
        });
}

rx::observable<TaskStatusPack> Wireguard::tunnelServiceCommand(int operation) {
    const Session s = session();
    const QString manager = QString::fromStdString(tools_.managerPath);
    std::function<QString()> build = [] { return QString(); };
    if (operation == TunnelServiceInstall)
        build = [manager, path = QString::fromStdString(s.configPath)] {
            return installTunnelServiceCommand(manager, path);
        };
    else if (operation == TunnelServiceUninstall)
        build = [manager, name = QString::fromStdString(s.tunnelName)] {
            return uninstallTunnelServiceCommand(manager, name);
        };
    // The dump follows the reply as part of the command, so that it too has reached the daemon
    // once the command (a teardown's among them) has ended.
    auto dump = logDump();
    return sendCommand(services_.tkxd, build, false).concat_map([dump](const TaskStatusPack& pack) {
        return dump.map([pack](bool) { return pack; });
    });
}

// The manager prints its log and the daemon hands the output back; it is written here. The
// daemon starts a line as a program, so the line cannot redirect the output itself, and a
// script file in the user's folder that the daemon ran with administrator rights could be
// rewritten by any program of the user.
// A failed dump costs the log, not the command it follows.
rx::observable<bool> Wireguard::logDump() const {
    const auto build = [manager = QString::fromStdString(tools_.managerPath)] { return dumpTunnelLogCommand(manager); };
    const std::shared_ptr<TunnelLogFile> logFile = tunnelLog_;
    return rx::observable<>::defer([tkxd = services_.tkxd, build, logFile] {
        const std::uint64_t dump = logFile->nextDump();
        return sendCommand(tkxd, build, false)
            .map([logFile, dump](const TaskStatusPack& pack) {
                if (pack.state == kTaskFinished) logFile->write(dump, pack.message);
                return true;
            })
            .on_error_resume_next([](rx::error_ptr error) {
                qDebug().noquote() << "Wireguard: the tunnel log dump:" << QString::fromStdString(rx::what(error));
                return rx::observable<>::just(true);
            });
    });
}

void Wireguard::cleanupConfigFiles(const std::shared_ptr<Tkxd>& tkxd, const std::string& dataDir,
                                   const rx::composite_subscription& lifetime) {
    if (dataDir.empty()) return;  // an empty QDir is the working folder
    const QDir dir(QString::fromStdString(dataDir));
    for (const QFileInfo& file : dir.entryInfoList({"vexlink*.conf"}, QDir::Files, QDir::Unsorted)) {
        const QString base = file.fileName().section('.', 0, 0);
        for (const QString& prefix : tunnelServicePrefixes()) {
            for (auto command : {&stopServiceCommand, &deleteServiceCommand}) {
                rx::composite_subscription run;
                lifetime.add(run);
                sendCommand(
                    tkxd, [command, service = prefix + base] { return command(service); }, false)
                    .subscribe(
                        run, [](const TaskStatusPack&) {}, dropError("Wireguard: the old tunnel service clean-up"));
            }
        }
        const bool removed = QFile::remove(file.absoluteFilePath());
        qInfo().noquote() << "cleanupPreviousSessions: removed config" << file.fileName() << ":" << removed;
    }
}
