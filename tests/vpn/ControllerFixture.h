// A VPN controller for tests: the scripted repository, recording back-ends for ids 2 to 4, a
// recording split-tunnel controller and the real kill switch behind a recorder, the daemon
// simulator for the daemon's requests, and a virtual clock for the wait between attempts.
#pragma once

#include <QCoreApplication>

#include <map>
#include <memory>
#include <set>

#include "VpnFakes.h"
#include "VpnTestSupport.h"
#include "rx/test_scheduler.h"
#include "vpn/control/VpnController.h"

namespace vpntest {

// Three locations (de: one host; nl: two hosts, asks for protocol 3 under "Auto"; us: an
// allow-list location), the presets of every protocol with the DNS server 10.10.10.10, and the
// protocols in the order the account data gives them.
Config standardConfig();

template <class Fixture>
class ControllerTestBase : public Fixture {
 protected:
    void SetUp() override {
        Fixture::SetUp();
        QCoreApplication::setApplicationVersion("2.0.0");
        repository = std::make_shared<FakeRepository>();
        repository->setConfig(standardConfig());
        splitTunnel = std::make_shared<RecordingSplitTunnel>();
        killSwitch = std::make_shared<RecordingKillSwitch>(this->tkxd);
        makeController({2, 3, 4});
    }
    void TearDown() override {
        controller.reset();
        Fixture::TearDown();
    }

    // A new controller whose registry has back-ends for `ids` only.
    void makeController(const std::set<int>& ids) {
        VpnControllerSetup setup;
        setup.factories.killSwitch = [ks = killSwitch] { return ks; };
        setup.factories.backends.clear();  // not the program's own back-ends
        backends.clear();
        for (int id : ids) {
            auto backend = std::make_shared<FakeBackend>();
            backends[id] = backend;
            setup.factories.backends[id] = [backend](const VpnServices&) { return backend; };
        }
        setup.retryClock = clock.get_coordination();
        controller = std::make_shared<VpnController>(this->services, repository, splitTunnel, setup);
        // What the construction told the switch (the stored choice, the question to the daemon)
        // is not what the tests follow.
        killSwitch->log.clear();
        statuses = rx::testing::recorder<StatusPack>();
        statuses.subscribe_to(controller->status());
    }

    // The statuses the controller's stream delivered, in order.
    std::vector<int> statusValues() const {
        std::vector<int> out;
        for (const auto& p : statuses.values()) out.push_back(p.status);
        return out;
    }
    bool awaitStatus(int status) {
        return waitUntil([&] {
            auto v = statusValues();
            return !v.empty() && v.back() == status;
        });
    }
    // Lets the wait between attempts pass, once it has begun.
    bool passRetryWait() {
        if (!waitUntil([&] { return clock.pending() > 0; })) return false;
        clock.advance_by(VpnController::kRetryDelay);
        return true;
    }
    std::size_t attempts(int backend = 2) const { return backends.at(backend)->connects().size(); }

    rx::schedulers::test clock;
    std::shared_ptr<FakeRepository> repository;
    std::shared_ptr<RecordingSplitTunnel> splitTunnel;
    std::shared_ptr<RecordingKillSwitch> killSwitch;
    std::map<int, std::shared_ptr<FakeBackend>> backends;
    std::shared_ptr<VpnController> controller;
    rx::testing::recorder<StatusPack> statuses;
};

using ControllerTest = ControllerTestBase<DaemonTest>;

}  // namespace vpntest
