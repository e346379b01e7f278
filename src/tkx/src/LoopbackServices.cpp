#include "LoopbackServices.h"

#include <QCoreApplication>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/HostResolver.h"
#include "web/ResolverEntry.h"
#include "web/ResolverLists.h"

namespace {

int portFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return 0;
    const std::string text = value;
    // Five digits at most keep std::stoi within int: "99999" still converts and the range check
    // below turns it into 0. Signs and blanks fail the digit test.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int port = std::stoi(text);
    return port > 0 && port < 65536 ? port : 0;
}

}  // namespace

void useLoopbackServices(TKXApplicationSetup& setup) {
    const int doh = portFromEnvironment("TKX_SIM_DOH_PORT");
    const int dot = portFromEnvironment("TKX_SIM_DOT_PORT");
    const int dns = portFromEnvironment("TKX_SIM_DNS_PORT");
    if (doh && dot) {
        // One resolver per group: the simulator's DoH server first, its DoT server as fallback.
        detail::setResolverListsForTesting([doh, dot](int group, const std::string& txtRecord) {
            ResolverEntry entry;
            entry.index = 1;
            entry.ip = "127.0.0.1";
            entry.txtRecord = txtRecord;
            if (group == 1) {
                entry.kind = ResolverEntry::DoH;
                entry.host = "doh.tkx.test";
                entry.port = doh;
                entry.path = "/dns-query";
            } else {
                entry.kind = ResolverEntry::DoT;
                entry.host = "dot.tkx.test";
                entry.port = dot;
            }
            return std::vector<ResolverEntry>{entry};
        });
    }
    if (dns) detail::setResolveHostServersForTesting("127.0.0.1:" + std::to_string(dns));
    if (const char* bundle = std::getenv("TKX_SIM_CA_BUNDLE"); bundle && *bundle) setup.caBundlePath = bundle;
    if (const char* report = std::getenv("TKX_REPORT_FIRST_FRAME"); report && std::string(report) == "1") {
        setup.mainWindowShown = [](QQuickWindow* window) {
            // Under Qt's threaded render loop frameSwapped comes from the render thread; the
            // queued connection runs the lambda on the window's own thread instead.
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [] {
                    std::printf("first frame\n");
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        };
    }
}
