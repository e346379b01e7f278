// Sign-in, registration, recovery and the device limit against the simulated service: the
// bodies the service receives, what the settings keep, the errors and the log lines.
#include "RepositoryFixture.h"
#include "common/requests_exception.h"
#include "repository/LogoutException.h"
#include "repository/ReplyError.h"
#include "repository/WebLoginRepository.h"

#include <unistd.h>

#include <ctime>

namespace repotest {
namespace {

// These tests subscribe to the login, registration and recovery streams and check both ends: the
// JSON body the simulator recorded and the token and email left in the settings. SetUp adds no
// discovery or sign-in of its own, because each subscription discovers the domain before it asks.
// Any parsed answer overwrites the stored token, even with an empty one, whereas a failed request
// leaves it alone. Most tests read outcomes through run(), which gives the error as text;
// errorOf() keeps the exception itself where its type matters.
class LoginRepositoryTest : public RepositoryFixture {
 protected:
    void SetUp() override {
        RepositoryFixture::SetUp();
        login = std::make_unique<WebLoginRepository>(executer, settings);
    }

    std::string lastBody(const std::string& path) {
        // The recorded body is a string holding JSON, so fromjson has to decode it before its
        // fields can be read. With several requests to one path, the latest is taken.
        return WebSimProcess::jq("map(select(.path == \"/" + path + "\")) | last | .body | fromjson",
                                 sim.requestsJson());
    }
    // jq sorts the keys, so the expected lists are alphabetical whatever order the client wrote
    // them in.
    std::string keysOf(const std::string& path) { return WebSimProcess::jq("keys", lastBody(path)); }

    // The error a subscription ends with, kept as the exception itself.
    rx::error_ptr errorOf(const rx::observable<LoginInfo>& o) {
        // The result and the flag are shared with the callbacks, which may run on another thread.
        // The error is written before the flag is set, so once the wait sees the flag the error is
        // complete. A stream that completes normally gives a null pointer.
        auto error = std::make_shared<rx::error_ptr>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        o.subscribe([](const LoginInfo&) {},
                    [error, done](rx::error_ptr e) {
                        *error = e;
                        *done = true;
                    },
                    [done] { *done = true; });
        webtest::spinUntil([done] { return done->load(); });
        return *error;
    }

    std::unique_ptr<WebLoginRepository> login;
};

TEST_F(LoginRepositoryTest, SignInStoresTheTokenAndTheEmail) {
    const auto o = run(login->login(sim.demoEmail, sim.demoPassword, ""));
    ASSERT_TRUE(o.completed) << o.error;
    const LoginInfo& info = o.values.at(0);
    EXPECT_TRUE(info.logged);
    EXPECT_FALSE(info.max_logins_reached);
    EXPECT_EQ(info.env, "prod");
    // The token handed to the subscriber and the one kept in the settings must be the same, since
    // later requests take theirs from the settings.
    EXPECT_EQ(settings->token(), info.token);
    EXPECT_EQ(settings->login(), sim.demoEmail);
    // The list has no client_to_kick: that key appears when a device is named, as in the device
    // limit test below.
    EXPECT_EQ(keysOf("auth"), R"(["build","device_id","email","lang","password","platform","subdomain"])");
    // The JSON body goes out under a text/html content type. jq prints strings with their quotes,
    // hence the quotes inside the expected text.
    EXPECT_EQ(WebSimProcess::jq(R"(map(select(.path == "/auth")) | .[0].content_type)", sim.requestsJson()),
              R"("text/html; charset=UTF-8")");
    EXPECT_TRUE(webtest::logContains("[tkx.auth] /auth ok, to " + sim.domain));
    // The password travels in the body only; no log line carries it.
    for (const auto& line : webtest::logLines()) EXPECT_EQ(line.find(sim.demoPassword), std::string::npos) << line;
}

TEST_F(LoginRepositoryTest, RegistrationSendsPwAndRefusesATakenEmail) {
    // Time and process id together keep the address new, so that neither an earlier run nor one
    // started in the same second has already registered it.
    const std::string email =
        "new-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(::getpid()) + "@tkx.test";
    const auto o = run(login->registerAccount(email, "secret-1"));
    ASSERT_TRUE(o.completed) << o.error;
    // Registration sends the password under "pw", whereas sign-in uses "password".
    EXPECT_EQ(keysOf("register-pw"), R"(["build","device_id","email","lang","platform","pw","subdomain"])");
    EXPECT_EQ(settings->login(), email);
    const std::string token = settings->token();
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(WebSimProcess::jq(".accounts[\"" + email + "\"].sessions", sim.stateJson()), "1");

    const auto again = run(login->registerAccount(email, "another-secret"));
    ASSERT_TRUE(again.errored);
    EXPECT_EQ(again.error, "parseLoginInfo got the error message = This e-mail is already registered");
    // The refusal is an error, so the token from the successful registration must survive it.
    EXPECT_EQ(settings->token(), token);
}

TEST_F(LoginRepositoryTest, RecoverySendsNoPassword) {
    // A token is put in place first, so that finding it empty afterwards proves it was overwritten
    // and not merely never set.
    settings->setToken("kept-until-an-answer");
    const auto o = run(login->recoverPassword(sim.demoEmail));
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_FALSE(o.values.at(0).logged);
    EXPECT_EQ(keysOf("recover"), R"(["build","device_id","email","lang","platform","subdomain"])");
    // The answer has no token, and every parsed answer's token is stored.
    EXPECT_EQ(settings->token(), "");
    // The email is kept although the answer does not sign the user in.
    EXPECT_EQ(settings->login(), sim.demoEmail);
    const auto unknown = run(login->recoverPassword("nobody@tkx.test"));
    EXPECT_EQ(unknown.error, "parseLoginInfo got the error message = No account with this e-mail");
}

TEST_F(LoginRepositoryTest, TheDeviceLimitListsDevicesAndOneCanBeSignedOut) {
    // The account allows one device and "phone-1" already takes that place, so the next sign-in
    // goes over the limit.
    sim.control("account",
                {{"email", "full@tkx.test"}, {"password", "pw-full"}, {"device_limit", 1}, {"devices", {"phone-1"}}});
    const auto limit = run(login->login("full@tkx.test", "pw-full", ""));
    // Reaching the limit completes the stream instead of failing it: the subscriber needs the
    // device list in order to offer one for signing out.
    ASSERT_TRUE(limit.completed) << limit.error;
    const LoginInfo& info = limit.values.at(0);
    EXPECT_TRUE(info.max_logins_reached);
    EXPECT_EQ(info.clients_url, "https://lk.tkx.test/clients");
    ASSERT_EQ(info.clients.size(), 1u);
    EXPECT_EQ(info.clients[0].id, "phone-1");
    EXPECT_EQ(info.clients[0].platform_code, "T_ANDROID");
    EXPECT_EQ(info.clients[0].last_activity, 1700000000u);
    EXPECT_EQ(settings->token(), "");

    // The third argument names the device to sign out. It travels as client_to_kick in the same
    // /auth request, so one call both frees the place and signs in.
    const auto kicked = run(login->login("full@tkx.test", "pw-full", "phone-1"));
    ASSERT_TRUE(kicked.completed) << kicked.error;
    EXPECT_TRUE(kicked.values.at(0).logged);
    EXPECT_FALSE(settings->token().empty());
    EXPECT_EQ(WebSimProcess::jq(".client_to_kick", lastBody("auth")), R"("phone-1")");
    // jq's index gives null when the value is not in the array, which here means the device is
    // gone from the account.
    EXPECT_EQ(WebSimProcess::jq(R"(.accounts["full@tkx.test"].devices | map(.id) | index("phone-1"))", sim.stateJson()),
              "null");
}

// Each error keeps its kind, which the sign-in pages tell the user by: the service's answer, an
// error status, a reply that cannot be read.
TEST_F(LoginRepositoryTest, ErrorsKeepTheirKindAndText) {
    settings->setToken("before");
    enum class Kind { Answer, Status, Unreadable };
    struct Case {
        // Run after the simulator's reset inside the loop, because the reset would clear a fault
        // that was set any earlier.
        std::function<void()> arrange;
        Kind kind;
        std::string text;  // the service's message, else the beginning of the error's text
    };
    const std::vector<Case> cases = {
        {[] {}, Kind::Answer, "Wrong e-mail or password"},
        {[this] { sim.fault("auth", "500"); }, Kind::Status, "HTTP 500 for URL: https://" + sim.domain + "/auth"},
        {[this] { sim.fault("auth", "logout"); }, Kind::Answer, "Session expired"},
        {[this] { sim.fault("auth", "empty"); }, Kind::Unreadable,
         "parseLoginInfo, root is not an object, full data = "},
        {[this] { sim.script("auth", 200, R"({"error": true, "message": "refused by gate.tkx.test"})"); }, Kind::Answer,
         "refused by gate.tkx.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sim.reset();
        webtest::clearLog();
        c.arrange();
        const auto e = errorOf(login->login(sim.demoEmail, "wrong password", ""));
        // Rethrowing a null exception pointer is undefined behaviour, so the test must stop here
        // if the stream ended without an error.
        ASSERT_TRUE(e);
        try {
            // Rethrowing lets the catch clauses sort the error by type. They are tried from top to
            // bottom, so the general std::exception clause has to stay last.
            std::rethrow_exception(e);
        } catch (const LogoutException&) {
            ADD_FAILURE() << "a sign-in never ends the session";
        } catch (const ReplyError& r) {
            EXPECT_EQ(c.kind, Kind::Answer) << r.what();
            // serverMessage() is the service's own text without the parser's prefix, so it is
            // compared whole; the other kinds are matched by the start of what().
            EXPECT_EQ(r.serverMessage(), c.text);
        } catch (const ReplyNotUnderstood& r) {
            EXPECT_EQ(c.kind, Kind::Unreadable) << r.what();
            EXPECT_EQ(std::string(r.what()).rfind(c.text, 0), 0u) << r.what();
        } catch (const requests::HttpException& r) {
            EXPECT_EQ(c.kind, Kind::Status) << r.what();
            EXPECT_EQ(r.statusCode, 500);
            EXPECT_EQ(std::string(r.what()).rfind(c.text, 0), 0u) << r.what();
        } catch (const std::exception& r) {
            ADD_FAILURE() << "an error of no kind the pages know: " << r.what();
        }
        EXPECT_EQ(settings->token(), "before");
        EXPECT_TRUE(webtest::logContains("[tkx.auth] /auth error occured: "));
        // Sign-in has no cached answer to fall back on, so each failure must reach the user.
        EXPECT_FALSE(webtest::logContains("switching to the local data source"));
    }
    // The answer is logged as arrived before it is parsed; host names in the warning are masked.
    EXPECT_TRUE(webtest::logContains("[tkx.auth] /auth ok, to "));
    // The log still holds the last case, since clearing happens only at the start of a turn. Five
    // characters stay, so "gate.tkx.test" becomes "gate." and 8 stars.
    EXPECT_TRUE(
        webtest::logContains("[tkx.auth] /auth error occured: parseLoginInfo got the error message = "
                             "refused by gate.********"));
}

TEST_F(LoginRepositoryTest, EverySubscriptionDiscoversAndAsksAgainWithTheSameBody) {
    auto o = login->login(sim.demoEmail, sim.demoPassword, "");
    ASSERT_TRUE(run(o).completed);
    ASSERT_TRUE(run(o).completed);
    // The unique count of 1 shows that both requests carried the same body, and the count of 2
    // below shows that both were really sent.
    EXPECT_EQ(WebSimProcess::jq(R"(map(select(.path == "/auth") | .body) | unique | length)", sim.requestsJson()), "1");
    EXPECT_EQ(WebSimProcess::jq(R"(map(select(.path == "/auth")) | length)", sim.requestsJson()), "2");
}

}  // namespace
}  // namespace repotest
