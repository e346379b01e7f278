// Masking secrets in log lines: what is masked, what stays, and lines that pass unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_secrets.h"

namespace {

struct Case {
    const char* line;
    const char* masked;
};

TEST(LogSecrets, MasksValuesByTheirNames) {
    log_secrets::forgetSecrets();
    const std::vector<Case> cases = {
        // What Qt itself writes when no browser can open the payment link.
        {"Unable to detect a web browser to launch 'https://pay.tkx.test/subscribe?token=a1b2c3&platform=win&lang=en'",
         "Unable to detect a web browser to launch "
         "'https://pay.t*******/subscribe?token=********&platform=win&lang=en'"},
        // The hosts of links, as host names are masked in our own texts.
        {"This plugin does not support openUrl() for 'https://lk.service.example:8443/a?b=c'.",
         "This plugin does not support openUrl() for 'https://lk.se*************:8443/a?b=c'."},
        {"ws://127.0.0.1:9000/x and http://localhost/ stay", "ws://127.0.0.1:9000/x and http://localhost/ stay"},
        {"GET /lk?lang=en&web_token=x%2By&theme=dark", "GET /lk?lang=en&web_token=********&theme=dark"},
        {"Authorization: Bearer eyJhbGciOi.J9x", "Authorization: Bearer ********"},
        {"header authorization=Basic dXNlcjpwYXNz", "header authorization=Basic ********"},
        {"PrivateKey = mBp0Jz+QK2/oW8sL3ya1K4f0tq4pCwJ5cN3eUgS1Hlw=", "PrivateKey = ********"},
        {"  PresharedKey=abc/def+ghi=", "  PresharedKey=********"},
        {R"(reply {"token": "s3cr3t-t0k3n", "paid_till": 5})", R"(reply {"token": "********", "paid_till": 5})"},
        {R"({"auth_secret":"q\"x","android_id":"123"})", R"({"auth_secret":"********","android_id":"********"})"},
        {"CREDENTIALS_KEY1/PRIV_KEY=AAAA", "CREDENTIALS_KEY1/PRIV_KEY=********"},
        {"session token: abcdef123", "session token: ********"},
        {"password='hunter22'", "password='********'"},
        // Lines without a secret stay as they are.
        {"<< ProdSettings::set - user settings error occured: 1 , for the key: TokenKey",
         "<< ProdSettings::set - user settings error occured: 1 , for the key: TokenKey"},
        {"WebExecuter received remote domain: api.e*********", "WebExecuter received remote domain: api.e*********"},
        {"currentThemeIndex=2 lang=en key=value", "currentThemeIndex=2 lang=en key=value"},
        {"FirebaseImpl registerToken!", "FirebaseImpl registerToken!"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(log_secrets::mask(c.line), c.masked) << c.line;
}

TEST(LogSecrets, MasksRegisteredValuesAnywhereAlsoPercentEncoded) {
    log_secrets::forgetSecrets();
    const std::string token = "Zk9+/tok=en";
    EXPECT_EQ(log_secrets::mask("opened " + token), "opened " + token) << "not known yet";
    log_secrets::registerSecret(token);
    log_secrets::registerSecret("short");  // would mask ordinary words: ignored
    EXPECT_EQ(log_secrets::mask("a " + token + " b " + token), "a ******** b ********");
    EXPECT_EQ(log_secrets::mask("u=https://x.test/?t=Zk9%2B%2Ftok%3Den"), "u=https://x.test/?t=********");
    EXPECT_EQ(log_secrets::mask("a short word"), "a short word");
    // A line that is no valid UTF-8 keeps its bytes where nothing is masked.
    const std::string bytes("\xff\xfe plain \x80", 10);
    EXPECT_EQ(log_secrets::mask(bytes), bytes);
    log_secrets::forgetSecrets();
    EXPECT_EQ(log_secrets::mask("opened " + token), "opened " + token);
}

TEST(LogSecrets, AValueInUseOutlivesManyNewerOnesAndAForgottenOneIsShown) {
    log_secrets::forgetSecrets();
    const std::string session = "session-token-kept";
    log_secrets::registerSecret(session);
    for (int i = 0; i < 1000; ++i) {
        const std::string linkSecret = "link-secret-" + std::to_string(i);
        log_secrets::registerSecret(linkSecret);
        if (i % 100 == 0) log_secrets::registerSecret(session);  // the program still uses it
        if (i % 2 == 0) log_secrets::forgetSecret(linkSecret);   // that receiver was replaced
    }
    EXPECT_EQ(log_secrets::mask("t=" + session), "t=********");
    EXPECT_EQ(log_secrets::mask("link-secret-999"), "********");
    EXPECT_EQ(log_secrets::mask("link-secret-998"), "link-secret-998");
    log_secrets::forgetSecrets();
}

}  // namespace
