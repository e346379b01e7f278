// The application link of a test: the web executer, settings and GUI-thread coordination
// that the repository reaches through WebAppLink, kept in a shared, locked state so that
// worker threads of a test (or of the previous one) never read a fixture's members while
// the test thread replaces them.
#pragma once

#include "settings/ProdSettingsRepository.h"
#include "testsupport/TestCa.h"
#include "vpn/IVpnController.h"
#include "web/WebAppLink.h"
#include "web/WebBuildValues.h"
#include "web/WebExecuter.h"

#include <memory>
#include <mutex>
#include <optional>

namespace repotest {

class TestAppLink {
 public:
    TestAppLink() : state_(std::make_shared<State>()) {
        auto s = state_;
        WebAppLink link;
        link.webExecuter = [s] {
            std::lock_guard<std::mutex> lock(s->mutex);
            return s->executer;
        };
        link.vpnController = [s] {
            std::lock_guard<std::mutex> lock(s->mutex);
            return s->vpn;
        };
        link.settings = [s]() -> std::shared_ptr<ISettingsRepository> {
            std::lock_guard<std::mutex> lock(s->mutex);
            return s->settings;
        };
        link.observeOnMainThread = [s] {
            std::lock_guard<std::mutex> lock(s->mutex);
            return s->mainThread ? *s->mainThread : rx::observe_on_event_loop();
        };
        link.appLocaleName = [] { return std::string("en"); };
        link.caBundlePath = [] { return tkxtest::TestCa::instance().caBundlePath(); };
        link.opensslPath = [] { return webconfig::opensslProgram(); };
        setWebAppLink(link);
    }
    ~TestAppLink() { setWebAppLink({}); }
    TestAppLink(const TestAppLink&) = delete;
    TestAppLink& operator=(const TestAppLink&) = delete;

    void setExecuter(std::shared_ptr<WebExecuter> e) { set(&State::executer, std::move(e)); }
    void setSettings(std::shared_ptr<ProdSettingsRepository> s) { set(&State::settings, std::move(s)); }
    void setVpn(std::shared_ptr<IVpnController> v) { set(&State::vpn, std::move(v)); }
    void setMainThread(rx::coordination c) { set(&State::mainThread, std::optional<rx::coordination>(c)); }

 private:
    struct State {
        std::mutex mutex;
        std::shared_ptr<WebExecuter> executer;
        std::shared_ptr<ProdSettingsRepository> settings;
        std::shared_ptr<IVpnController> vpn;
        std::optional<rx::coordination> mainThread;
    };
    template <class M, class V>
    void set(M State::*member, V value) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        (*state_).*member = std::move(value);
    }
    std::shared_ptr<State> state_;
};

}  // namespace repotest
