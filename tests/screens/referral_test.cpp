// The promo-code and referral views against the web-API simulator, through the real account
// repository and web transport: the service's answers shown (accepted and refused), the
// account refreshed only after an accepted code, the failures without an answer logged only,
// the request made off the GUI thread, and the account's own referral code.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QSignalSpy>

#include <ctime>

#include "RepositoryFixture.h"
#include "TestApp.h"
#include "testsupport/SpinUntil.h"
#include "views/PromoCodesView.h"
#include "views/ReferralView.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;

class ReferralTest : public repotest::RepositoryFixture {
 protected:
    void SetUp() override {
        RepositoryFixture::SetUp();
        discover();
        signIn();
        app.mainThread = loop->observe_on_run_loop();
        app.executer = executer;
        app.realRepository = makeRepository();
    }
    void TearDown() override {
        sim.reset();
        RepositoryFixture::TearDown();
    }
    // A code the service accepts once, for this test only.
    std::string newCode() {
        static int n = 0;
        const std::string code =
            "T" + std::to_string(::getpid()) + "_" + std::to_string(std::time(nullptr)) + "-" + std::to_string(++n);
        sim.control("promo", {{"code", code}, {"days", 30}});
        return code;
    }
    int promoRequests() {
        return std::stoi(repotest::WebSimProcess::jq("map(select(.path == \"/promo\")) | length", sim.requestsJson()));
    }
    static bool logged(const std::string& text) {
        for (const auto& line : webtest::logLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    bool waitFor(const std::function<bool()>& done) { return tkxtest::spinUntil(done, 20s); }

    TestApp app{rx::observe_on_event_loop()};
};

TEST_F(ReferralTest, TheServicesAnswerIsShownAndOnlyAnAcceptedCodeRefreshesTheAccount) {
    PromoCodesView view(app);
    QSignalSpy answers(&view, &PromoCodesView::promoMessageArrived);
    const std::string code = newCode();
    view.promoCodeApplyRequested(QString::fromStdString(code));
    ASSERT_TRUE(waitFor([&] { return answers.count() == 1; }));
    EXPECT_EQ(answers.at(0).at(0).toString(), "Promo code applied");
    EXPECT_EQ(app.calls.value("refreshAccountInfo"), 1);

    // Refused: the service's own text, and nothing else.
    view.promoCodeApplyRequested(QString::fromStdString(code));
    ASSERT_TRUE(waitFor([&] { return answers.count() == 2; }));
    EXPECT_EQ(answers.at(1).at(0).toString(), "This promo code has already been used");
    view.promoCodeApplyRequested("NO-SUCH-CODE");
    ASSERT_TRUE(waitFor([&] { return answers.count() == 3; }));
    EXPECT_EQ(answers.at(2).at(0).toString(), "Promo code not found");
    EXPECT_EQ(app.calls.value("refreshAccountInfo"), 1);
}

TEST_F(ReferralTest, FailuresWithoutAnAnswerAreOnlyLogged) {
    for (const char* fault : {"500", "logout"}) {
        SCOPED_TRACE(fault);
        webtest::clearLog();
        sim.fault("promo", fault, 1);
        ReferralView view(app);
        QSignalSpy answers(&view, &ReferralView::promoMessageArrived);
        view.promoCodeApplyRequested(QString::fromStdString(newCode()));
        // The failure ends the request: nothing can follow the log line.
        ASSERT_TRUE(waitFor([] { return logged("ReferralPresenter::applyPromo failed"); }));
        EXPECT_EQ(answers.count(), 0);
        EXPECT_EQ(app.calls.value("refreshAccountInfo"), 0);
    }
}

TEST_F(ReferralTest, TheRequestLeavesTheGuiThreadFree) {
    sim.fault("promo", "stall", 1);
    auto view = std::make_unique<PromoCodesView>(app);
    view->promoCodeApplyRequested(QString::fromStdString(newCode()));
    // Made on a worker: the call came back while the service has not answered.
    EXPECT_TRUE(waitFor([this] { return promoRequests() == 1; }));
    EXPECT_FALSE(logged("ReferralPresenter::applyPromo failed"));
    // Leaving the page drops the answer still to come.
    view.reset();
}

TEST_F(ReferralTest, TheReferralPageShowsTheAccountsCode) {
    const std::string refcode =
        repotest::WebSimProcess::jq(".accounts[\"" + sim.demoEmail + "\"].refcode", sim.stateJson());
    ReferralView view(app);
    ASSERT_TRUE(waitFor([&] { return !view.referralCode().isEmpty(); }));
    EXPECT_EQ("\"" + view.referralCode().toStdString() + "\"", refcode);

    // The code can be fetched neither from the service nor from the cache: the area stays empty.
    clearCache();
    sim.fault("account", "500", 0);
    ReferralView failing(app);
    ASSERT_TRUE(waitFor([] { return logged("ReferralPresenter::getref code failed"); }));
    EXPECT_EQ(failing.referralCode(), "");
}

}  // namespace
}  // namespace screenstest
