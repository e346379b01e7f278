/*
 * Writes the daemon's starts, stops and dropped links to the timeline and runs its restart. The
 * restart nests: calls_ wraps daemon_, which runs the innermost steps while the daemon is down.
 * The observer set in the constructor notes both ends of it, restarting_ marking the stop until
 * the daemon is up again.
 */
#include "DaemonLife.h"

#include <unistd.h>

#include "ConnectionProxy.h"
#include "DaemonService.h"
#include "DaemonState.h"
#include "SimService.h"

DaemonLife::DaemonLife(DaemonState& state, SimService& calls, ConnectionProxy& proxy, DaemonService& daemon)
    : state_(state), calls_(calls), proxy_(proxy), daemon_(daemon) {
    daemon_.observe([this](bool running) { serviceChanged(running); });
}

void DaemonLife::serviceChanged(bool running) {
    nlohmann::json entry{{"what", "daemon"}, {"state", running ? "running" : "stopped"}, {"pid", ::getpid()}};
    if (!running && restarting_) entry["restart"] = true;
    if (running) {
        restarting_ = false;
        proxy_.refuse(false);
    }
    state_.note(std::move(entry));
}

int DaemonLife::dropLinks() {
    const int dropped = proxy_.dropAll();
    state_.note({{"what", "links_dropped"}, {"links", dropped}});
    return dropped;
}

void DaemonLife::restart(int awayMs) {
    restarting_ = true;
    // No call is carried out meanwhile, and those received before are the ended process's.
    calls_.restart([&] {
        daemon_.restart(awayMs, [&] {
            // Refusing comes before dropping, or a client could reconnect between the two steps.
            proxy_.refuse(true);
            dropLinks();
            state_.endForRestart();
        });
    });
}

bool DaemonLife::sentToAnEndedProcess(const std::string& peer) {
    const auto colon = peer.rfind(':');
    if (colon == std::string::npos) return false;
    int port = 0;
    for (std::size_t i = colon + 1; i < peer.size(); ++i) {
        // Checked before each multiplication, so port stays at most 655359 and cannot overflow.
        if (peer[i] < '0' || peer[i] > '9' || port > 65535) return false;
        port = port * 10 + (peer[i] - '0');
    }
    return proxy_.madeBeforeRefusal(port);
}
