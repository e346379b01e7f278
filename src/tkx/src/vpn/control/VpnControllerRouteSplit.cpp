// When the controller switches the route split by country and split tunnelling by application
// on or off: on connection, after a disconnect, on Config changes and country-list downloads,
// and at the pages' request. Daemon calls are fire-and-forget: failures are only logged.
#include <spdlog/spdlog.h>

#include "common/dropped_error.h"
#include "daemon/Tkxd.h"
#include "repository/ITKXRepository.h"
#include "settings/ISettingsRepository.h"
#include "vpn/ISplitTunnelController.h"
#include "vpn/control/ConnectionSelection.h"
#include "vpn/control/VpnController.h"

void VpnController::applyRouteSplitMode(int mode) {
    switch (mode) {
        case ROUTE_SPLIT_RU:
            updateRouteSplitRu();
            break;
        case ROUTE_SPLIT_CN:
            updateRouteSplitCn();
            break;
        default:
            disableRouteSplit();
            break;
    }
}

void VpnController::updateRouteSplitRu() { updateRouteSplit(false); }

void VpnController::updateRouteSplitCn() { updateRouteSplit(true); }

void VpnController::updateRouteSplit(bool cn) {
    if (status_.last() != CONNECTED) return;
    Weak weak = weak_from_this();
    repository()
        .cachedConfig()
        .flat_map([weak, cn](const Config& config) -> rx::observable<std::vector<std::string>> {
            auto self = weak.lock();
            if (!self) return rx::observable<>::empty<std::vector<std::string>>();
            if (cn ? config.split_cn_allowed : config.split_ru_allowed)
                return cn ? self->repository().cnCidrs() : self->repository().ruCidrs();
            return rx::observable<>::just(std::vector<std::string>());
        })
        .subscribe(
            track(),
            [weak](const std::vector<std::string>& cidrs) {
                if (auto self = weak.lock()) self->startRouteSplit(cidrs);
            },
            [cn](rx::error_ptr error) {
                if (cn) spdlog::warn("[vpn.geo] updateRouteSplitCn: {}", rx::what(error));
                else spdlog::warn("[vpn.geo] updateRouteSplitRu: {}", rx::what(error));
            });
}

// A disable made after an enable must never be overtaken by it (nor the split-tunnel set-up
// of a connection by the disable after it), or the daemon would keep a split that nothing
// asks for any more: the requests go out one at a time, each once the one before was answered.
// Each goes out inside the request gate: the end waits for the one on its way, and a request
// that comes to its turn after the end is dropped, whoever queued it (work that ran as the end
// came, too).
void VpnController::sendInOrder(std::function<rx::observable<bool>()> request, bool forConnection,
                                std::function<void(bool)> onAnswer, std::function<void(rx::error_ptr)> onError) {
    Weak weak = weak_from_this();
    daemonRequests_.push([weak, gate = requestGate_, forConnection, request = std::move(request),
                          onAnswer = std::move(onAnswer), onError = std::move(onError)] {
        if (forConnection) {
            // Not held while the daemon answers: the controller may go meanwhile.
            auto self = weak.lock();
            if (!self || self->status_.last() != CONNECTED) return;
        }
        if (!gate->enter()) return;
        struct Leave {
            RequestGate& gate;
            ~Leave() { gate.leave(); }
        } leave{*gate};
        try {
            request().as_blocking().subscribe(onAnswer, onError);
        } catch (...) {
            onError(std::current_exception());
        }
    });
}

void VpnController::startRouteSplit(const std::vector<std::string>& cidrs) {
    sendInOrder([cidrs, tkxd = registry_->services().tkxd] { return tkxd->enableRouteSplit(cidrs); }, true,
                [](bool ok) {
                    if (!ok) spdlog::warn("[vpn.geo] enableRouteSplit: tkxd returned ok=false");
                },
                [](rx::error_ptr error) { spdlog::warn("[vpn.geo] enableRouteSplit error: {}", rx::what(error)); });
}

void VpnController::disableRouteSplit() {
    if (status_.last() == CONNECTED) stopRouteSplit();
}

void VpnController::stopRouteSplit() {
    sendInOrder([tkxd = registry_->services().tkxd] { return tkxd->disableRouteSplit(); }, false,
                [](bool ok) {
                    if (!ok) spdlog::warn("[vpn.geo] disableRouteSplit: tkxd returned ok=false");
                },
                [](rx::error_ptr error) { spdlog::warn("[vpn.geo] disableRouteSplit error: {}", rx::what(error)); });
}

// A mode chosen while not connected is only recorded; the next CONNECTED applies it.
void VpnController::chooseRouteSplitMode(const std::optional<Config>& config) {
    if (!config) return;
    const int mode = routeSplitModeFor(*config, settings());
    if (routeSplitMode_.exchange(mode) == mode) return;
    applyRouteSplitMode(mode);
}

void VpnController::onGeoListsUpdated() {
    Weak weak = weak_from_this();
    repository().cachedConfig().subscribe(
        track(),
        [weak](const Config& config) {
            auto self = weak.lock();
            if (!self || self->status_.last() != CONNECTED) return;
            if (config.split_cn_allowed && self->settings().cnRouteSplit()) self->updateRouteSplitCn();
            else if (config.split_ru_allowed && self->settings().ruRouteSplit()) self->updateRouteSplitRu();
        },
        dropError("VpnController: the route split update"));
}

rx::observable<bool> VpnController::initializeSplitTunneling() {
    if (status_.last() != CONNECTED) return rx::observable<>::just(true);
    return registry_->splitTunnel()->initializeSplitTunneling();
}

rx::observable<bool> VpnController::disableSplitTunneling() {
    return registry_->splitTunnel()->disableSplitTunneling();
}
