// The repository's tests against the simulator process: a web executer over the real
// settings (in the test program's private folders) that discovers the simulator's API
// domain through its resolvers and is given the test thread as its GUI thread, and the INI
// cache read back with Python's configparser.
#pragma once

#include "WebFakes.h"
#include "WebSimProcess.h"
#include "WebTestSupport.h"
#include "repository/LogoutException.h"
#include "repository/TKXRepository.h"
#include "rx/rxqt.h"
#include "settings/ProdSettingsRepository.h"
#include "web/WebExecuter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace repotest {

using namespace std::chrono_literals;
using webtest::Outcome;
using webtest::Recorder;

class RepositoryFixture : public ::testing::Test {
 protected:
    void SetUp() override;
    void TearDown() override;

    // Discovers the simulator's domain and waits until its address is known.
    void discover();
    // Signs the demo account in through the login repository; the token lands in the settings.
    void signIn();
    std::shared_ptr<TKXRepository> makeRepository(RepositoryTimings timings = RepositoryTimings());
    // The sign-out funnel makeRepository hands the repository: a test that counts sign-outs
    // replaces it. By default an ended session is dropped and other failures reach the handler.
    LogoutRethrower rethrowLogout = [](std::exception_ptr e, const std::function<void(std::exception&)>& handler) {
        try {
            std::rethrow_exception(e);
        } catch (const LogoutException&) {
        } catch (std::exception& other) {
            if (handler) handler(other);
        }
    };
    // What the fixture's web executers are given: the settings, the test thread as the GUI
    // thread, the simulator's resolvers and DNS server.
    WebServices services() { return sim.services(settings, loop->observe_on_run_loop()); }
    // A new web executer, which the recording VPN controller follows.
    void useExecuter(std::shared_ptr<WebExecuter> e);

    // The INI cache file and one of its values as configparser reads it (nullopt: absent).
    std::string cachePath() const;
    std::optional<std::string> cachedText(const std::string& endpoint) const;
    void clearCache();

    // Runs the test thread's events until everything queued for the GUI thread so far (the
    // publications of the work that has ended) has been delivered.
    bool drain() { return webtest::drain(*loop); }

    template <class T>
    Outcome<T> run(const rx::observable<T>& o, std::chrono::milliseconds timeout = 20s) {
        Recorder<T> r(o);
        return r.wait(timeout);
    }

    WebSimProcess& sim = WebSimProcess::instance();
    std::shared_ptr<ProdSettingsRepository> settings;
    std::shared_ptr<webtest::RecordingVpnController> vpn = std::make_shared<webtest::RecordingVpnController>();
    std::unique_ptr<rxqt::run_loop> loop;
    std::shared_ptr<WebExecuter> executer;
    rx::composite_subscription following;
};

}  // namespace repotest
