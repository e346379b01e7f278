// The web-API simulator holds a client to what the service fixes: every request names the
// platform "win", a build of the form major.minor.patch and an interface language "en" or "ru",
// the log upload names the platform too, a sign-out's drop-push may carry no push token
// (the receiver never registered one), and codes, sign-ins, registrations and recoveries are
// answered in the request's language.
// The bodies are the client's own request parameters.
#include "ApiService.h"
#include "WebExecuterFixture.h"
#include "web/RequestParams.h"

#include <nlohmann/json.hpp>

namespace {

using namespace webtest;
using json = nlohmann::json;

// Both helpers below send JSON text, yet it goes out under this content type, so the service has
// to parse the body without being told that it is JSON.
const char* const kContentType = "text/html; charset=UTF-8";

// Holds a service inside the test process and calls it directly, with no socket between. gtest
// builds a new fixture for each test, so accounts, used codes and push tokens never carry over
// from one test to the next.
class WebsimApi : public WebExecuterFixture {
 protected:
    // The account has to be stored before the sign-in that names it. The token from that sign-in
    // is what the tests put into their own requests, so a failed sign-in ends the test here
    // instead of showing up later as puzzling refusals.
    void SetUp() override {
        WebExecuterFixture::SetUp();
        settings->setDeviceCode("abcdef0123");
        makeExecuter();
        websim::SimAccount account;
        account.email = "user@tkx.test";
        account.password = "secret-pw";
        service.store().putAccount(account);
        const auto reply =
            post("auth", RequestParams().addClientInfo(*executer).setEmail("user@tkx.test").setPassword("secret-pw"));
        // A reply without a token yields the empty default, which the assertion below turns into a
        // failure that prints the reply.
        token = json::parse(reply.body).value("token", "");
        ASSERT_FALSE(token.empty()) << reply.body;
    }

    websim::ServiceReply post(const std::string& path, RequestParams params) {
        return service.handle("POST", path, kContentType, params.toJson());
    }
    // Takes a ready JSON body, for the tests that overwrite a field with a value the request
    // builder did not choose, or with one of another JSON type.
    websim::ServiceReply postJson(const std::string& path, const json& body) {
        return service.handle("POST", path, kContentType, body.dump());
    }

    websim::ApiService service{"api.tkx.test"};
    std::string token;
};

TEST_F(WebsimApi, TheClientFieldsMustHoldTheValuesTheServiceFixes) {
    // A complete request as the client builds it. Each case changes one field of it, so a 400 can
    // only come from that field.
    const json sound = json::parse(RequestParams(token).addClientInfo(*executer).toJson());
    // The accepted builds show that a part may have several digits (10.0.300). The refused ones
    // have too few parts, too many, an empty part or a suffix.
    const struct {
        const char* field;
        const char* value;
        bool accepted;
    } cases[] = {
        {"platform", "win", true},  {"platform", "linux", false},
        {"platform", "WIN", false}, {"platform", "", false},
        {"build", "4.1.24", true},  {"build", "10.0.300", true},
        {"build", "4.1", false},    {"build", "4.1.24-beta", false},
        {"build", "4..24", false},  {"build", "1.2.3.4", false},
        {"build", "", false},       {"lang", "en", true},
        {"lang", "ru", true},       {"lang", "de", false},
        {"lang", "en_US", false},   {"lang", "", false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, or the bad value of one row would spoil the rows after it.
        json body = sound;
        body[c.field] = c.value;
        const auto reply = postJson("account", body);
        EXPECT_EQ(reply.status, c.accepted ? 200 : 400) << c.field << "=" << c.value << ": " << reply.body;
    }
    // The number 4 is not a JSON string. The service must answer it with a 400 like any other bad
    // value, not fail on the type.
    json numeric = sound;
    numeric["build"] = 4;
    EXPECT_EQ(postJson("account", numeric).status, 400) << "a value that is no text";
}

TEST_F(WebsimApi, DropPushWithoutAPushTokenSucceeds) {
    // Writes the fb_token field even when the text is empty. That differs from leaving the field
    // out, which the last drop-push refusal below checks.
    auto withToken = [this](const std::string& pushToken) {
        return RequestParams(token).addClientInfo(*executer).set("fb_token", pushToken);
    };
    EXPECT_EQ(post("register-push", withToken("fb-1")).status, 200);
    EXPECT_EQ(service.store().account("user@tkx.test")->pushTokens, std::set<std::string>{"fb-1"});

    const auto dropped = post("drop-push", withToken(""));
    EXPECT_EQ(dropped.status, 200) << dropped.body;
    EXPECT_EQ(json::parse(dropped.body).value("ok", false), true);
    // The empty token matches no registered one, so "fb-1" must survive a drop that reports
    // success.
    EXPECT_EQ(service.store().account("user@tkx.test")->pushTokens, std::set<std::string>{"fb-1"}) << "nothing to drop";

    EXPECT_EQ(post("register-push", withToken("")).status, 400) << "an empty token is never registered";
    EXPECT_EQ(post("drop-push", RequestParams(token).addClientInfo(*executer)).status, 400)
        << "the field itself is required";
    // With the registered token named, the same call does remove it.
    EXPECT_EQ(post("drop-push", withToken("fb-1")).status, 200);
    EXPECT_TRUE(service.store().account("user@tkx.test")->pushTokens.empty());
}

// The service answers a promo or referral code in the language the request names: a referral
// code is another account's code, entered once, never the account's own.
TEST_F(WebsimApi, CodeAnswersAreInTheRequestsLanguage) {
    service.store().putPromo("SPRING7", 7);
    websim::SimAccount friendAccount;
    friendAccount.email = "friend@tkx.test";
    friendAccount.refcode = "ref-FRIEND";
    service.store().putAccount(friendAccount);
    // SetUp gave the account no referral code of its own choosing, so the code is read back from
    // the store.
    const std::string own = service.store().account("user@tkx.test")->refcode;
    // The rows run in order against one account and build on each other. The first row uses up
    // SPRING7, so the next two are refused. The account's own code is tried before ref-FRIEND is
    // accepted, and the two rows after that find a referral code already entered.
    const struct {
        const char* lang;
        std::string code;
        bool error;
        const char* message;
    } cases[] = {
        {"ru", "SPRING7", false, "Промокод применён"},
        {"en", "SPRING7", true, "This promo code has already been used"},
        {"ru", "SPRING7", true, "Этот промокод уже использован"},
        {"ru", "NOSUCH", true, "Код не найден"},
        {"en", "NOSUCH", true, "Code not found"},
        {"ru", own, true, "Нельзя ввести собственный реферальный код"},
        {"ru", "ref-FRIEND", false, "Реферальный код принят: после первой оплаты вы оба получите месяц подписки"},
        {"en", "ref-FRIEND", true, "A referral code has already been entered for this account"},
        {"ru", "ref-FRIEND", true, "Реферальный код уже введён для этого аккаунта"},
    };
    for (const auto& c : cases) {
        json body = json::parse(RequestParams(token).addClientInfo(*executer).set("promo", c.code).toJson());
        // Replaces the language that addClientInfo wrote, so it must come after the parameters are
        // turned into JSON.
        body["lang"] = c.lang;
        const auto reply = postJson("promo", body);
        // A refused code is also answered with status 200; the refusal is carried by the error
        // field of the body.
        ASSERT_EQ(reply.status, 200) << reply.body;
        const json answer = json::parse(reply.body);
        // The default is the opposite of what is expected, so a reply without the field fails: for
        // an accepted code a missing "error" reads as true, not false.
        EXPECT_EQ(answer.value("error", !c.error), c.error) << c.lang << " " << c.code;
        EXPECT_EQ(answer.value("message", ""), c.message) << c.lang << " " << c.code;
    }
    EXPECT_EQ(service.store().account("user@tkx.test")->referredBy, "ref-FRIEND");
}

// The refusals of a sign-in, a registration and a recovery are in the request's language too.
TEST_F(WebsimApi, AccountAnswersAreInTheRequestsLanguage) {
    // Sends the request in the given language, checks that it was refused and returns the message.
    // A reply without an error field counts as not refused.
    const auto refusal = [this](const char* path, RequestParams params, const char* lang) {
        json body = json::parse(params.addClientInfo(*executer).toJson());
        body["lang"] = lang;
        const auto reply = postJson(path, body);
        const json answer = json::parse(reply.body);
        EXPECT_TRUE(answer.value("error", false)) << path << " " << lang;
        return answer.value("message", "");
    };
    // Three requests that must fail: a wrong password for a stored account, a registration of an
    // e-mail already stored, and a recovery for one that was never stored. Each call builds new
    // parameters, so the two languages get equal requests.
    const auto signIn = [] { return RequestParams().setEmail("user@tkx.test").setPassword("wrong"); };
    const auto taken = [] { return RequestParams().setEmail("user@tkx.test").set("pw", "another-pw"); };
    const auto unknown = [] { return RequestParams().setEmail("nobody@tkx.test"); };
    EXPECT_EQ(refusal("auth", signIn(), "en"), "Wrong e-mail or password");
    EXPECT_EQ(refusal("auth", signIn(), "ru"), "Неверный адрес эл. почты или пароль");
    EXPECT_EQ(refusal("register-pw", taken(), "en"), "This e-mail is already registered");
    EXPECT_EQ(refusal("register-pw", taken(), "ru"), "Этот адрес эл. почты уже зарегистрирован");
    EXPECT_EQ(refusal("recover", unknown(), "en"), "No account with this e-mail");
    EXPECT_EQ(refusal("recover", unknown(), "ru"), "Нет аккаунта с этим адресом эл. почты");
}

TEST_F(WebsimApi, TheLogUploadMustNameThePlatform) {
    const std::vector<websim::UploadPart> parts = {{"file", "logs.zip", "application/octet-stream", "PK\x05\x06"}};
    // Only the platform header differs between the two uploads, so the 400 is due to it alone.
    for (const auto& [platform, status] : std::vector<std::pair<std::string, int>>{{"win", 200}, {"linux", 400}}) {
        // An upload carries its client fields in headers, not in a JSON body. The build here has
        // no dotted form, and the upload from "win" is still accepted.
        const std::multimap<std::string, std::string> headers = {
            {"X-TKX-Token", token}, {"X-TKX-Build", "1a2b3c4"}, {"X-TKX-Platform", platform}};
        const auto reply = service.upload("POST", "multipart/form-data; boundary=b", headers, parts);
        EXPECT_EQ(reply.status, status) << platform << ": " << reply.body;
    }
}

}  // namespace
