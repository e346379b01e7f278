// Masking secrets in log lines: what is masked, what stays, and lines that pass unchanged.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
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

// A registered value in every form a line's writer gives it: Qt's URL classes leave '+' and '/'
// in a query and encode '=', JSON writers escape '/', encoders write hexadecimal in either
// case; text before the value may end in a piece of an escape.
TEST(LogSecrets, MasksRegisteredValuesInEveryFormTheyAreWritten) {
    log_secrets::forgetSecrets();
    const std::string token = "Zk9+/tok=en_AbC-42";
    log_secrets::registerSecret(token);
    QUrlQuery query;
    query.addQueryItem("token", QString::fromStdString(token));
    query.addQueryItem("lang", "en");
    QUrl link("https://pay.tkx.test/subscribe");
    link.setQuery(query);
    const std::string byQt = link.toString().toStdString();
    ASSERT_NE(byQt.find("Zk9+/tok%3Den_AbC-42"), std::string::npos) << byQt;

    struct Case {
        std::string line, masked;
    } cases[] = {
        {"raw " + token + " end", "raw ******** end"},
        {"upper Zk9%2B%2Ftok%3Den_AbC-42 end", "upper ******** end"},
        {"lower Zk9%2b%2ftok%3den_AbC-42 end", "lower ******** end"},
        {"every byte %5A%6b%39%2B%2F%74%6F%6B%3D%65%6E%5F%41%62%43%2D%34%32 end", "every byte ******** end"},
        {"link " + byQt, "link https://pay.t*******/subscribe?token=********&lang=en"},
        {"link " + std::string(link.toEncoded().constData()),
         "link https://pay.t*******/subscribe?token=********&lang=en"},
        {R"(json {"t":"Zk9+\/tok=en_AbC-42"} end)", R"(json {"t":"********"} end)"},
        {R"(json {"t":"Zk9\u002b\u002Ftok\u003den_AbC-42"} end)", R"(json {"t":"********"} end)"},
        {"escape piece %2" + token, "escape piece %2********"},
        {"twice " + token + token + " and Zk9%2b%2ftok%3den_AbC-42", "twice ******** and ********"},
        {"part of it Zk9+/tok= stays", "part of it Zk9+/tok= stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_secrets::mask(c.line), c.masked) << c.line;

    // A value whose first characters are hexadecimal digits, after a piece of an escape that
    // takes one of them into a byte of other text: the rest is masked all the same.
    log_secrets::registerSecret("bE7+/second=key");
    EXPECT_EQ(log_secrets::mask("piece %2bE7%2B%2Fsecond%3Dkey end"), "piece %2******** end");
    log_secrets::forgetSecrets();
}

// Values of the shortest lengths, where the rest after a piece of an escape is shorter than a
// value: written encoded straight after a '%' or a cut "\u" escape that takes their first
// characters, and values holding "%XX" whose decoded reading is shorter than a value, written
// JSON-escaped. What only looks like a rest stays.
TEST(LogSecrets, ShortValuesAfterAPieceOfAnEscapeAndShortDecodedReadingsAreMasked) {
    struct Case {
        const char* value;
        std::string line, masked;
    } cases[] = {
        {"AAAAAqMM", R"(v=%AAAAAq\u004DM)", "v=%********"},
        {"AAAAAqMM", R"(v=%AAAAAq\u004DM&w=1)", "v=%********&w=1"},
        {"4Dx9kQ2z", R"({"v":"\u004Dx9kQ2\u007A"})", R"({"v":"\u00********"})"},
        {"0041Wq7zZ9", R"(v=\u0041Wq7z\u005A9)", R"(v=\u********)"},
        {"ab%2Fcd12", R"({"v":"ab\/cd12"})", R"({"v":"********"})"},
        {"x9%2Bq7w1", R"({"v":"x9+q7w1"})", R"({"v":"********"})"},
        {"x9%2Bq7w1", R"({"v":"x9\u002Bq7w1"})", R"({"v":"********"})"},
        // The rest without the escape that took the head, or after one that ends otherwise.
        {"AAAAAqMM", "AAAqMM and %41AAAqMM and %A1AAqMM", "AAAqMM and %41AAAqMM and %A1AAqMM"},
        {"4Dx9kQ2z", R"(\u004Ex9kQ2z x9kQ2z)", R"(\u004Ex9kQ2z x9kQ2z)"},
    };
    for (const auto& c : cases) {
        log_secrets::forgetSecrets();
        log_secrets::registerSecret(c.value);
        EXPECT_EQ(log_secrets::mask(c.line), c.masked) << c.value << " in " << c.line;
    }
    log_secrets::forgetSecrets();
}

// Values that hold escapes of their own ("%2F", "\\/", "\\u0041"), written with only one kind of
// encoding applied: by Qt's JSON writer (the backslash doubled, "%2F" left as it is), by a
// percent-encoder that leaves backslashes alone, and values ending in "%" or "%X" written
// JSON-escaped straight before hexadecimal digits, which a reading decoding both kinds takes
// into a byte of other text. Also both encodings, every byte percent-encoded by Qt.
TEST(LogSecrets, ValuesHoldingEscapesAreMaskedInEachSingleEncoding) {
    const auto byQtJson = [](const std::string& value) {
        const QJsonObject object{{"v", QString::fromStdString(value)}};
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    };
    const std::string mixed = R"(Zk9%2Fsec\/ret+val)";
    struct Case {
        std::string value, line, masked;
    } cases[] = {
        {mixed, "json " + byQtJson(mixed), R"(json {"v":"********"})"},
        {R"(t0k\u0041en%3Dab)", "json " + byQtJson(R"(t0k\u0041en%3Dab)"), R"(json {"v":"********"})"},
        {R"(q7\"w%41e9rt)", "json " + byQtJson(R"(q7\"w%41e9rt)"), R"(json {"v":"********"})"},
        // Percent-encoded, its backslash escape left as it is.
        {R"(key\u0041%41+abc)", R"(u=key\u0041%2541%2Babc&x=1)", "u=********&x=1"},
        // Ending in "%" or "%X", JSON-escaped, hexadecimal digits after it.
        {R"(ab\cdefgh%)", R"(v=ab\\cdefgh%41ff)", "v=********41ff"},
        {"ab/cdefg%4", R"(v=ab\/cdefg%41ff)", "v=********1ff"},
        {"mn/opqrs%", R"(v=mn\/opqrs%2e)", "v=********2e"},
        // Both encodings at once.
        {mixed, "url " + QUrl::toPercentEncoding(QString::fromStdString(mixed)).toStdString(), "url ********"},
    };
    for (const auto& c : cases) {
        log_secrets::forgetSecrets();
        log_secrets::registerSecret(c.value);
        EXPECT_EQ(log_secrets::mask(c.line), c.masked) << c.value << " in " << c.line;
    }
    // No reading makes a near miss a match.
    log_secrets::forgetSecrets();
    log_secrets::registerSecret(mixed);
    for (const std::string line : {R"(Zk9%2Fsec\\/rex+val)", R"(Zk9/sec\/ret+vaI)", R"(Zk9%2Fsec%5C/ret+va)"})
        EXPECT_EQ(log_secrets::mask(line), line);
    log_secrets::forgetSecrets();
}

// The program registers what it holds each time it reads it (the session token at every read):
// a value held already makes no new matcher. A value far longer than any secret (a token from
// outside) is kept by its first characters, which mask the run of a line they begin, and a
// warning says so once.
TEST(LogSecrets, AValueIsTakenOnceAndAFarTooLongOneByItsFirstCharacters) {
    log_secrets::forgetSecrets();
    const std::uint64_t before = log_secrets::matcherBuildsForTesting();
    log_secrets::registerSecret("session-token-once");
    EXPECT_EQ(log_secrets::matcherBuildsForTesting(), before + 1);
    for (int i = 0; i < 100; ++i) log_secrets::registerSecret("session-token-once");
    EXPECT_EQ(log_secrets::matcherBuildsForTesting(), before + 1);
    EXPECT_EQ(log_secrets::mask("t=session-token-once"), "t=********");

    std::ostringstream logged;
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("secrets", std::make_shared<spdlog::sinks::ostream_sink_st>(logged)));
    std::mt19937 random(43);
    std::string huge(1 << 20, 'x');
    for (char& c : huge) c = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    log_secrets::registerSecret(huge);
    log_secrets::registerSecret(huge);
    spdlog::set_default_logger(previous);
    EXPECT_EQ(log_secrets::matcherBuildsForTesting(), before + 2);
    const std::string warning = "A secret of 1048576 characters is masked by its first 4096 only";
    EXPECT_NE(logged.str().find(warning), std::string::npos) << logged.str();
    EXPECT_EQ(logged.str().find(warning), logged.str().rfind(warning)) << "once";
    EXPECT_EQ(log_secrets::mask("t=" + huge), "t=********" + huge.substr(log_secrets::kLongestValue));
    log_secrets::forgetSecret(huge);
    EXPECT_EQ(log_secrets::mask("t=" + huge.substr(0, 100)), "t=" + huge.substr(0, 100));
    log_secrets::forgetSecrets();
}

// A value that holds one registered earlier (or later), and values that overlap: each run
// they cover is masked once, no piece of either left.
TEST(LogSecrets, AValueThatHoldsAnotherIsMaskedWhole) {
    for (const bool shortFirst : {true, false}) {
        SCOPED_TRACE(shortFirst ? "the shorter first" : "the longer first");
        log_secrets::forgetSecrets();
        const std::string inner = "abcd1234efgh", outer = "xy-abcd1234efgh-tail5678";
        log_secrets::registerSecret(shortFirst ? inner : outer);
        log_secrets::registerSecret(shortFirst ? outer : inner);
        EXPECT_EQ(log_secrets::mask("t=" + outer + "&u=" + inner), "t=********&u=********");
        EXPECT_EQ(log_secrets::mask("[" + outer + "]"), "[********]");
    }
    log_secrets::forgetSecrets();
    log_secrets::registerSecret("first-half-XYZ");
    log_secrets::registerSecret("XYZ-second-half");
    EXPECT_EQ(log_secrets::mask("a first-half-XYZ-second-half b"), "a ******** b");
    log_secrets::forgetSecrets();
}

// Lines are masked on any thread while other threads register and forget values: a value held
// throughout is masked in every line, whichever matcher the line met.
TEST(LogSecrets, LinesAreMaskedWhileValuesComeAndGo) {
    log_secrets::forgetSecrets();
    log_secrets::registerSecret("session-token-held");
    std::atomic<bool> done{false};
    std::atomic<int> shown{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!done)
                if (log_secrets::mask("t=session-token-held") != "t=********") ++shown;
        });
    for (int i = 0; i < 200; ++i) {
        const std::string linkSecret = "link-secret-" + std::to_string(i);
        log_secrets::registerSecret(linkSecret);
        log_secrets::registerSecret("session-token-held");
        log_secrets::forgetSecret(linkSecret);
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(shown, 0);
    log_secrets::forgetSecrets();
}

// Lines of any length take one pass: a line of a quarter megabyte of near misses is masked
// where the value stands and nowhere else.
TEST(LogSecrets, LongLinesOfNearMissesAreMaskedWhereTheValueStands) {
    log_secrets::forgetSecrets();
    const std::string value = std::string(40, 'a') + "b";
    log_secrets::registerSecret(value);
    const std::string nearMisses(1 << 18, 'a');
    EXPECT_EQ(log_secrets::mask(nearMisses), nearMisses);
    EXPECT_EQ(log_secrets::mask(nearMisses + "b%%%"), nearMisses.substr(40) + "********%%%");
    log_secrets::forgetSecrets();
}

TEST(LogSecrets, MaskedLinesOfAWholeText) {
    log_secrets::forgetSecrets();
    log_secrets::registerSecret("session-token-77");
    EXPECT_EQ(log_secrets::maskLines("one session-token-77\r\ntwo token=abc\n\nthree\n"),
              "one ********\r\ntwo token=********\n\nthree\n");
    EXPECT_EQ(log_secrets::maskLines("no end session-token-77"), "no end ********");
    EXPECT_EQ(log_secrets::maskLines(""), "");
    log_secrets::forgetSecrets();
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
