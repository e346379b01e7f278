// A web executer over the real settings repository (in the test's private folders), given
// the test thread as its GUI thread, followed by a recording VPN controller as the
// application object wires VPN control, a loopback DNS server for the executer's
// background resolutions, and the discovery resolvers a test names.
#pragma once

#include "UdpDnsSimulator.h"
#include "WebFakes.h"
#include "WebTestSupport.h"
#include "common/requests.h"
#include "rx/rxqt.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/TestCa.h"
#include "web/ResolverLists.h"
#include "web/WebBuildValues.h"
#include "web/WebExecuter.h"

#include <gtest/gtest.h>

namespace webtest {

class WebExecuterFixture : public ::testing::Test {
 protected:
    void SetUp() override {
        clearLog();
        requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
        settings = std::make_shared<ProdSettingsRepository>();
        settings->setPrimaryScreenPosition("", {});
        settings->setDefaultScreenPosition({});
        settings->setDevMode(false);
        loop = std::make_unique<rxqt::run_loop>();
    }

    void TearDown() override {
        executer.reset();
        // The background resolutions end and hand their results to the loop while the
        // controller and the loop are still there.
        EXPECT_TRUE(settle());
        following.unsubscribe();
    }

    void makeExecuter() { useExecuter(std::make_shared<WebExecuter>(services())); }
    // What the fixture's executers are given: the DNS server, and `resolverLists` as they are
    // when a discovery starts.
    WebServices services() {
        WebServices given = testWebServices(settings, loop->observe_on_run_loop());
        given.dnsServers = "127.0.0.1:" + std::to_string(dns.port());
        given.resolverLists = [this](int group, const std::string& txtRecord) {
            return discoveryResolverList(resolverLists, group, txtRecord);
        };
        return given;
    }
    // The VPN controller follows `e`'s address changes.
    void useExecuter(std::shared_ptr<WebExecuter> e) {
        following.unsubscribe();
        executer = std::move(e);
        following = executer->apiAddressChanges().subscribe([v = vpn](int) { v->updateAllowedAddresses(); });
    }

    // Waits until the background resolutions have ended and every publication and result
    // they queued for the test thread has been delivered.
    bool settle() { return awaitWorkersEnded() && drain(*loop); }

    websim::UdpDnsSimulator dns;
    // The discovery resolvers of the fixture's executers; empty: the built-in lists.
    ResolverListProvider resolverLists;
    std::shared_ptr<ProdSettingsRepository> settings;
    std::shared_ptr<RecordingVpnController> vpn = std::make_shared<RecordingVpnController>();
    std::unique_ptr<rxqt::run_loop> loop;
    std::shared_ptr<WebExecuter> executer;
    rx::composite_subscription following;
};

}  // namespace webtest
