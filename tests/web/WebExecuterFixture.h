// A web executer over the real settings repository (in the test's private folders), with
// the application link wired to the test thread, a recording VPN controller and a
// loopback DNS server for the executer's background resolutions.
#pragma once

#include "UdpDnsSimulator.h"
#include "WebFakes.h"
#include "WebTestSupport.h"
#include "common/requests.h"
#include "rx/rxqt.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/TestCa.h"
#include "web/HostResolver.h"
#include "web/WebAppLink.h"
#include "web/WebBuildValues.h"
#include "web/WebExecuter.h"

#include <gtest/gtest.h>

namespace webtest {

class WebExecuterFixture : public ::testing::Test {
 protected:
    void SetUp() override {
        clearLog();
        requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
        detail::setResolveHostServersForTesting("127.0.0.1:" + std::to_string(dns.port()));
        settings = std::make_shared<ProdSettingsRepository>();
        settings->setPrimaryScreenPosition("", {});
        settings->setDefaultScreenPosition({});
        settings->setDevMode(false);
        loop = std::make_unique<rxqt::run_loop>();
        WebAppLink link;
        link.webExecuter = [this] { return executer; };
        link.vpnController = [this] { return vpn; };
        link.settings = [this] { return std::static_pointer_cast<ISettingsRepository>(settings); };
        link.observeOnMainThread = [this] { return loop->observe_on_run_loop(); };
        link.appLocaleName = [] { return std::string("en"); };
        link.caBundlePath = [] { return tkxtest::TestCa::instance().caBundlePath(); };
        link.opensslPath = [] { return webconfig::opensslProgram(); };
        setWebAppLink(link);
    }

    void TearDown() override {
        executer.reset();
        // The background resolutions end and hand their results to the loop while the link
        // and the loop are still there.
        EXPECT_TRUE(settle());
        setWebAppLink({});
        detail::setResolveHostServersForTesting("");
    }

    void makeExecuter() { executer = std::make_shared<WebExecuter>(settings); }

    // Waits until the background resolutions have ended and every publication and result
    // they queued for the test thread has been delivered.
    bool settle() { return awaitWorkersEnded() && drain(*loop); }

    websim::UdpDnsSimulator dns;
    std::shared_ptr<ProdSettingsRepository> settings;
    std::shared_ptr<RecordingVpnController> vpn = std::make_shared<RecordingVpnController>();
    std::unique_ptr<rxqt::run_loop> loop;
    std::shared_ptr<WebExecuter> executer;
};

}  // namespace webtest
