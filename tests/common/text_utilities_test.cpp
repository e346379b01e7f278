/*
 * Tests small helpers: masking host names in text, random strings, UTF-8 and wide-string
 * conversion, the platform name, and asking whether a Windows service runs. Masking is checked
 * with hand-written cases, against a std::regex on short random texts, and on long texts that the
 * regex is kept away from. The service tests use an emulated service manager that can be told to
 * fail and that counts open handles. The define must stay ahead of the OpenSSL headers to have an
 * effect on them.
 */
#define OPENSSL_SUPPRESS_DEPRECATED  // a failing generator is installed the old way
// std::regex (the reference below) trips a false uninitialised-use warning of GCC 12
// when built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>

#include "common/mask_host_names.h"
#include "common/platform_name.h"
#include "common/random_string.h"
#include "common/service_status.h"
#include "common/wide_string.h"
#include "winshim/testing.h"

namespace {

TEST(MaskHostNames, KeepsFiveCharactersOfEveryHostName) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"connect to api.example.com failed", "connect to api.e********** failed"},  // 15 characters
        {"ab.cd", "ab.cd"},                                                          // five or fewer stay whole
        {"x.y and x.y.z", "x.y and x.y.z"},  // one-character labels do not match
        {"no dots here", "no dots here"},
        {"192.168.10.20", "192.1********"},
        {"10.0.0.1", "10.0.0.1"},
        {"https://sub-1.Host.ORG:8443/path", "https://sub-1*********:8443/path"},
        {"a.b.cdx.efg then gh.ij", "a.b.cdx.e** then gh.ij"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maskHostNames(c.in), c.out) << c.in;
        EXPECT_EQ(maskHostNames(c.in).size(), c.in.size());
    }
}

// The masking follows the host-name pattern exactly; std::regex is the reference here on
// short random texts (where its recursion is harmless).
std::string regexMasked(const std::string& text) {
    // One or more labels of 2 to 63 characters, each followed by a dot, then a last label of two
    // or more with no upper limit. No label may start or end with a hyphen.
    static const std::regex hostName(
        R"(([a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9]\.)+[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9])",
        std::regex::ECMAScript | std::regex::icase);
    std::string masked = text;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), hostName); it != std::sregex_iterator(); ++it) {
        // The positions come from text but are used on masked. They stay valid because each
        // replacement puts in as many stars as it takes out characters.
        const size_t p = static_cast<size_t>(it->position()), l = static_cast<size_t>(it->length());
        if (l > 5) masked.replace(p + 5, l - 5, l - 5, '*');
    }
    return masked;
}

TEST(MaskHostNames, AgreesWithThePatternOnRandomTexts) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(20261214);
    // Dots and hyphens appear twice to make them more frequent, which gives many short, broken and
    // nearly valid names.
    const std::string alphabet = "ab1Z-.-. :/";
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 40, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        // Runs of 62 to 65 letters lie on both sides of the 63 allowed; a run of 64 can match only
        // from its second letter.
        if (round % 50 == 0) text += std::string(62 + random() % 4, 'a') + ".com";  // the label length limit
        ASSERT_EQ(maskHostNames(text), regexMasked(text)) << '"' << text << '"';
    }
}

TEST(MaskHostNames, LongTextsStayUsable) {
    // A long dotted text must not exhaust the stack.
    std::string dotted;
    for (int i = 0; i < 200000; ++i) dotted += "ab.";
    dotted += "cd";
    // All 600,002 characters form a single host name, so everything after the first five must be
    // stars.
    const std::string maskedDotted = maskHostNames(dotted);
    EXPECT_EQ(maskedDotted.substr(0, 5), "ab.ab");
    EXPECT_EQ(maskedDotted.find_first_not_of('*', 5), std::string::npos);

    std::string text;
    for (int i = 0; i < 2000; ++i) text += "word" + std::to_string(i) + ".example.net ";
    const std::string masked = maskHostNames(text);
    ASSERT_EQ(masked.size(), text.size());
    // word0.example.net has 17 characters: five stay, twelve are masked, and the space after it is
    // untouched.
    EXPECT_EQ(masked.substr(0, 18), "word0************ ");
}

TEST(RandomString, LengthAndAlphabet) {
    EXPECT_EQ(randomString(0), "");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string s = randomString(10);
        ASSERT_EQ(s.size(), 10u);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << s;
        seen.insert(s);
    }
    // Ten characters out of 36 allow about 3.7 * 10^15 strings, so a repeat among 50 even draws is
    // practically impossible.
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_THROW(randomString(-1), std::invalid_argument);
}

// A generator that always fails, as OpenSSL's can when it has no entropy.
int failingBytes(unsigned char*, int) { return 0; }
// A status of 0 tells OpenSSL that the generator is not seeded.
int failingStatus() { return 0; }

TEST(RandomString, AFailedGeneratorIsAnErrorNotAPredictableString) {
    // Static because OpenSSL keeps the pointer and does not copy the table.
    static RAND_METHOD failing{};
    failing.bytes = failingBytes;
    failing.pseudorand = failingBytes;
    failing.status = failingStatus;
    const RAND_METHOD* original = RAND_get_rand_method();
    ASSERT_EQ(RAND_set_rand_method(&failing), 1);
    // EXPECT and not ASSERT: a failed check must not skip the restore below, or later tests would
    // run with the failing generator.
    EXPECT_THROW(randomString(10), std::runtime_error);
    RAND_set_rand_method(original);
    EXPECT_EQ(randomString(4).size(), 4u);
}

TEST(WideStrings, RoundTripAndSkipInvalidSequences) {
    EXPECT_EQ(wideToUtf8(toWideString("Привет, мир €")), "Привет, мир €");
    // The bytes ff and fe never occur in UTF-8. They are dropped without a placeholder, and the
    // text around them is kept.
    EXPECT_EQ(toWideString("ok\xff\xfe!"), L"ok!");
    std::wstring withLoneSurrogate = L"a";
    // D800 is the first half of a surrogate pair and stands for no character on its own, so the
    // conversion leaves it out.
    withLoneSurrogate += static_cast<wchar_t>(0xD800);
    withLoneSurrogate += L"b";
    EXPECT_EQ(wideToUtf8(withLoneSurrogate), "ab");
    EXPECT_EQ(platformName(), "win");
}

// Gives each test a fresh root folder for the emulated services and checks afterwards that no
// manager or service handle is still open.
class ServiceStatus : public ::testing::Test {
 protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/common-services-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of pattern.
        root_ = ::mkdtemp(pattern.data());
        ::setenv("WINSHIM_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        winshim::testing::clearFailures();
        EXPECT_EQ(winshim::testing::openServiceHandles().managers, 0);
        EXPECT_EQ(winshim::testing::openServiceHandles().services, 0);
        std::filesystem::remove_all(root_);
        ::unsetenv("WINSHIM_ROOT");
    }
    std::string root_;
};

TEST_F(ServiceStatus, OnlyTheRunningStateCounts) {
    struct Case {
        DWORD state;
        bool running;
    };
    for (Case c : {Case{SERVICE_RUNNING, true}, Case{SERVICE_STOPPED, false}, Case{SERVICE_START_PENDING, false},
                   Case{SERVICE_STOP_PENDING, false}, Case{SERVICE_PAUSED, false}}) {
        // All rounds use one name, so each call has to replace the state set by the round before.
        winshim::testing::addService(L"WireGuardTunnel$vexlinkab12cd34", c.state, 10);
        EXPECT_EQ(isServiceRunning(L"WireGuardTunnel$vexlinkab12cd34"), c.running) << c.state;
    }
    EXPECT_FALSE(isServiceRunning(L"missing"));
}

TEST_F(ServiceStatus, FailuresGiveFalseAndCloseWhatWasOpened) {
    winshim::testing::addService(L"tkxd", SERVICE_RUNNING);
    // In the order the handles are opened: a failure of the first call leaves nothing to close, of
    // the second the manager, of the third both the manager and the service.
    for (const char* call : {"OpenSCManagerW", "OpenServiceW", "QueryServiceStatusEx"}) {
        winshim::testing::failCall(call, ERROR_ACCESS_DENIED);
        EXPECT_FALSE(isServiceRunning(L"tkxd")) << call;
        // TearDown checks that no handle stayed open.
    }
    // Nothing clears the failures before this call, so it relies on each one having been used up
    // in its own round.
    EXPECT_TRUE(isServiceRunning(L"tkxd"));
}

}  // namespace
