// The promo-code and referral views against the web-API simulator, through the real account
// repository and web transport: the service's answers shown (accepted and refused), the
// account refreshed only after an accepted code, the failures without an answer told in the
// user's words with their detail in the log, a session over handed to the forced sign-out, referral codes,
// the request made off the GUI thread, and the account's own referral code.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QSignalSpy>

#include <ctime>

#include "RepositoryFixture.h"
#include "TestApp.h"
#include "repository/LogoutException.h"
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
    EXPECT_EQ(answers.at(2).at(0).toString(), "Code not found");
    EXPECT_EQ(app.calls.value("refreshAccountInfo"), 1);
}

// A request that brings no answer is told in the dialog all the same, in the user's words by
// what went wrong, its detail in the log; the account is not refreshed.
TEST_F(ReferralTest, FailuresWithoutAnAnswerAreToldInTheUsersWords) {
    const struct {
        const char* fault;
        QString told;
        const char* logged;
    } cases[] = {
        {"500", "The service could not handle the request. Try again in a few minutes.", "HTTP 500"},
        {"drop", "Cannot connect to the service. Check your internet connection and try again.", "Network error"},
        {"invalid", "The service's reply could not be read. Try again later or update the program.",
         "JSON parse error"},
        {"empty", "The service's reply could not be read. Try again later or update the program.", "promoMessage = "},
        // An error reply without a text of its own: the service failing, not a reply that could
        // not be read.
        {R"({"error": true})", "The service could not handle the request. Try again in a few minutes.",
         "parsePromoInfo got the error message = "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        webtest::clearLog();
        sim.reset();
        if (c.fault[0] == '{') sim.script("promo", 200, c.fault);
        else sim.fault("promo", c.fault, 1);
        ReferralView view(app);
        QSignalSpy answers(&view, &ReferralView::promoMessageArrived);
        view.promoCodeApplyRequested(QString::fromStdString(newCode()));
        ASSERT_TRUE(waitFor([&] { return answers.count() == 1; }));
        EXPECT_EQ(answers.at(0).at(0).toString(), c.told);
        EXPECT_TRUE(logged(c.logged));
        EXPECT_EQ(app.calls.value("refreshAccountInfo"), 0);
    }
}

// A request of the page answered that the session is over (the code sent, the account's own
// code fetched as the page opens) goes to the application's forced sign-out, which puts the
// sign-in page up: the page itself tells nothing, and the account is not refreshed.
TEST_F(ReferralTest, ASessionOverSignsOutInsteadOfBeingTold) {
    std::vector<std::exception_ptr> signedOut;
    app.signOut = [&signedOut](std::exception_ptr error) { signedOut.push_back(error); };
    const struct {
        const char* path;  // the request answered so
        bool sendCode;
    } cases[] = {{"promo", true}, {"account", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        webtest::clearLog();
        signedOut.clear();
        sim.reset();
        clearCache();
        sim.fault(c.path, "logout", 0);
        ReferralView view(app);
        QSignalSpy answers(&view, &ReferralView::promoMessageArrived);
        if (c.sendCode) view.promoCodeApplyRequested(QString::fromStdString(newCode()));
        ASSERT_TRUE(waitFor([&] { return !signedOut.empty(); }));
        EXPECT_EQ(signedOut.size(), 1u);
        EXPECT_TRUE(isLogout(signedOut.front()));
        EXPECT_EQ(answers.count(), 0);
        EXPECT_FALSE(logged("ReferralPresenter::applyPromo failed"));
        EXPECT_FALSE(logged("ReferralPresenter::getref code failed"));
        if (!c.sendCode) {
            EXPECT_EQ(view.referralCode(), "");
        }
        EXPECT_EQ(app.calls.value("refreshAccountInfo"), 0);
    }
}

// Another user's referral code is the service's to accept, once, and never the account's own.
TEST_F(ReferralTest, AReferralCodeIsAnsweredAsOne) {
    sim.control("account", {{"email", "referrer@tkx.test"}, {"password", "secret-1"}, {"refcode", "ref-REFER1"}});
    ReferralView view(app);
    ASSERT_TRUE(waitFor([&] { return !view.referralCode().isEmpty(); }));
    QSignalSpy answers(&view, &ReferralView::promoMessageArrived);
    for (const QString& code : {view.referralCode(), QString("ref-REFER1"), QString("ref-REFER1")})
        view.promoCodeApplyRequested(code);
    ASSERT_TRUE(waitFor([&] { return answers.count() == 3; }));
    QStringList told;
    for (const auto& answer : answers) told << answer.at(0).toString();
    told.sort();
    EXPECT_EQ(told,
              (QStringList{"A referral code has already been entered for this account",
                           "Referral code accepted: after your first payment you both get a month of subscription",
                           "You cannot enter your own referral code"}));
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
