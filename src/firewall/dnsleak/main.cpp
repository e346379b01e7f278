// tkxdnsleak: holds DNS-leak protection for as long as it runs, one copy at a time. The
// daemon starts it and stops it (a stop request ends the event loop; the filters are
// then removed).
#include <iostream>

#include <QDirIterator>
#include <QTimer>

#include "DnsLeakGuard.h"
#include "StopRequest.h"
#include "singleapp/QtSingleCoreApplication.h"

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("tkxdnsleak"));
    QtSingleCoreApplication app(argc, argv);
    if (app.isRunning()) return 0;
    StopRequest stopRequest;

    DnsLeakGuard guard(std::cerr);
    if (!guard.installed()) {
        std::cerr << "tkxdnsleak: protection is not in place, ending" << std::endl;
        return 1;
    }
    QDirIterator it(QCoreApplication::applicationDirPath(), QStringList{QStringLiteral("*.exe")}, QDir::Files,
                    QDirIterator::Subdirectories);
    // An executable without its permits cannot look names up outside the tunnel: the
    // protection holds, the log says which.
    while (it.hasNext()) {
        const QString path = it.next();
        if (!guard.addDnsRules(path.toStdWString()))
            std::cerr << "tkxdnsleak: no DNS permit for " << path.toStdString() << std::endl;
    }
    // The blocks come once, whatever the executables yielded: protection never rests on
    // an application id.
    if (!guard.blockDns()) {
        std::cerr << "tkxdnsleak: protection is not in place, ending" << std::endl;
        return 1;
    }
    if (!guard.rescanTunnelAdapters())
        std::cerr << "tkxdnsleak: a tunnel adapter has no DNS permit yet, tried again at each rescan" << std::endl;

    // A permit that fails again was reported by the session; the next tick tries once more.
    QTimer rescan;
    QObject::connect(&rescan, &QTimer::timeout, [&guard] { guard.rescanTunnelAdapters(); });
    rescan.start(1000);
    return app.exec();
}
