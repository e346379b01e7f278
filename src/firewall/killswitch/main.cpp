// tkxkillswitch: holds the kill switch for as long as it runs. The daemon starts it and
// stops it (a stop request ends the event loop; the filters are then removed).
#include <iostream>

#include <QCoreApplication>
#include <QTimer>

#include "KillSwitch.h"
#include "StopRequest.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    StopRequest stopRequest;
    KillSwitch killSwitch(QCoreApplication::applicationDirPath(), std::cerr, std::wcout);
    if (!killSwitch.start()) {
        std::cerr << "tkxkillswitch: protection is not in place, ending" << std::endl;
        killSwitch.teardown();
        return 1;
    }
    int code = 0;
    {
        // A tunnel permit that fails was reported by the session; the next tick tries again.
        QTimer rescan;
        QObject::connect(&rescan, &QTimer::timeout, [&killSwitch] { killSwitch.rescanTunnelAdapters(); });
        rescan.start(1000);
        code = app.exec();
    }
    killSwitch.teardown();
    return code;
}
