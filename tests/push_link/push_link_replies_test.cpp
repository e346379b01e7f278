// What the receiver makes of the services' replies, and the bytes it sends:
// the reply rules of the four registration steps, the request bodies, the
// login frame and the link frame.
#include "Base64Url.h"
#include "Client.h"
#include "FirebaseMessagingImpl.h"
#include "LinkFrame.h"
#include "PushConfig.h"
#include "checkin.pb.h"
#include "mcs.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace {

using Impl = FirebaseMessaging::Impl;

// The error text of `f`, or "ok:<result>" when it does not throw.
std::string outcome(const std::function<std::string()>& f) {
    try {
        // The prefix keeps a result apart from an error with the same text, so one string
        // comparison covers both ways out.
        return "ok:" + f();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Builds the serialized reply. A false flag leaves its field unset, which differs from setting it
// to 0; both cases are tested. stats_ok is filled in regardless, since a message without this
// required field would not parse.
std::string checkinReply(bool withId, bool withToken, std::uint64_t id = 5, std::uint64_t token = 7) {
    checkin_proto::AndroidCheckinResponse r;
    r.set_stats_ok(true);
    if (withId) r.set_android_id(id);
    if (withToken) r.set_security_token(token);
    return r.SerializeAsString();
}

TEST(CheckinReply, NeedsBothIdsAndKeepsThemUnsigned) {
    const auto parse = [](const std::string& body) {
        return outcome([&] {
            const auto ids = Impl::parseCheckinResponse(body);
            return ids.first + "," + ids.second;
        });
    };
    // The token is 2^63 + 1, which a signed 64-bit conversion would turn into
    // -9223372036854775807. The next line does the same for the id with 2^64 - 1, which would
    // become -1.
    EXPECT_EQ(parse(checkinReply(true, true, 17, 9223372036854775809ULL)), "ok:17,9223372036854775809");
    EXPECT_EQ(parse(checkinReply(true, true, 18446744073709551615ULL, 1)), "ok:18446744073709551615,1");
    EXPECT_EQ(parse(checkinReply(false, true)), "checkin failed");
    EXPECT_EQ(parse(checkinReply(true, false)), "checkin failed");
    // An id of 0 is present in the message but counts as missing.
    EXPECT_EQ(parse(checkinReply(true, true, 0, 7)), "checkin failed");
    // The last byte announces a further byte that never comes, so the message cannot be parsed.
    EXPECT_EQ(parse("\x0a\xff"), "checkin failed");
    EXPECT_EQ(parse(""), "checkin failed");  // stats_ok is required
}

TEST(GcmReply, OnlyANonEmptyTokenRegisters) {
    // A trailing newline is dropped and a colon belongs to the token, but a second equals sign
    // makes the reply unusable. The error mark outranks the token: token=xERRORx starts like a
    // good reply and is still refused, with the whole reply quoted in the error.
    const struct {
        const char* reply;
        const char* expected;
    } cases[] = {
        {"token=abc:APA91b", "ok:abc:APA91b"},
        {"token=abc\n", "ok:abc"},
        {"Error=PHONE_REGISTRATION_ERROR", "error occured: Error=PHONE_REGISTRATION_ERROR"},
        {"token=xERRORx", "error occured: token=xERRORx"},
        {"token=", "GCM registration reply holds no token"},
        {"token=a=b", "GCM registration reply holds no token"},
        {"registration accepted", "GCM registration reply holds no token"},
        {"", "GCM registration reply holds no token"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { return Impl::parseRegisterResponse(c.reply); }), c.expected) << c.reply;
}

TEST(InstallationAndFcmReplies, RejectMalformedRepliesAndUnusableTokens) {
    // Each reply goes through both parsers. The installation token is read from inside authToken
    // and the FCM token from the top level, so the first row gives t1 and t2. A number or null is
    // refused, not converted to text.
    const struct {
        const char* reply;
        const char* installation;
        const char* fcm;
    } cases[] = {
        {R"({"authToken":{"token":"t1"},"token":"t2"})", "ok:t1", "ok:t2"},
        {"not json", "cannot parse", "cannot parse json: "},
        {"[1,2]", "not an object", "json is not an object"},
        {R"({"authToken":"t"})", "authToken isn't present", "no token value in response"},
        {R"({"authToken":{}})", "there is no token in authToken", "no token value in response"},
        {R"({"authToken":{"token":""},"token":""})", "installation token is empty or not text",
         "FCM token is empty or not text"},
        {R"({"authToken":{"token":42},"token":null})", "installation token is empty or not text",
         "FCM token is empty or not text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { return Impl::parseInstallationResponse(c.reply); }), c.installation) << c.reply;
        // rfind from position 0 tests for a prefix, because the FCM parse error goes on with
        // details after "cannot parse json: ".
        EXPECT_EQ(outcome([&] { return Impl::parseFcmRegistrationResponse(c.reply); }).rfind(c.fcm, 0), 0u) << c.reply;
    }
}

TEST(RegistrationBodies, HaveTheLayoutsTheServiceExpects) {
    // The id is 23 base64url characters. A first character from c to f has the value 28 to 31,
    // which means that the leading four bits are 0111.
    const std::regex fid("[c-f][A-Za-z0-9_-]{22}");
    const std::string a = Impl::makeInstallationId(), b = Impl::makeInstallationId();
    EXPECT_TRUE(std::regex_match(a, fid)) << a;
    EXPECT_NE(a, b);

    // Compared as exact text, so indentation, key order and the final newline count too.
    EXPECT_EQ(Impl::installationBody("fXYZ"), std::string("{\n    \"appId\": \"") + push_config::kAppId +
                                                  "\",\n    \"authVersion\": \"FIS_v2\",\n    \"fid\": \"fXYZ\",\n"
                                                  "    \"sdkVersion\": \"w:0.6.4\"\n}\n");
    // The sizes are those of an uncompressed P-256 point, whose first byte is 4, and of a Web Push
    // auth secret.
    const std::string pub(65, '\x04'), auth(16, '\x01');
    // The GCM token ends the endpoint URL, while the key and secret are base64url text. This body
    // has no whitespace, unlike the installation body.
    EXPECT_EQ(Impl::fcmBody("gcm:1", pub, auth), "{\"web\":{\"applicationPubKey\":null,\"auth\":\"" +
                                                     base64UrlEncode(auth) + "\",\"endpoint\":\"" +
                                                     push_config::endpoints().fcmSendBase +
                                                     "/fcm/send/gcm:1\",\"p256dh\":\"" + base64UrlEncode(pub) + "\"}}");
}

TEST(LoginFrame, CarriesTheIdsAndRefusesAnUnusableAndroidId) {
    Credentials c;
    c.androidId = "17";
    c.securityToken = "99";
    const QByteArray frame = Client::createLoginRequest(c, {"p1", "p2"});
    // The frame is two leading bytes, the body size as a varint, then the serialized request. The
    // size check makes the indexing below valid.
    ASSERT_GT(frame.size(), 3);
    EXPECT_EQ(frame[0], 41);
    EXPECT_EQ(frame[1], 2);
    // One-byte varint size here.
    ASSERT_EQ(static_cast<unsigned char>(frame[2]), frame.size() - 3);
    mcs_proto::LoginRequest login;
    // The body starts at offset 3 only while it is shorter than 128 bytes; a longer one needs a
    // second size byte.
    ASSERT_TRUE(login.ParseFromArray(frame.constData() + 3, frame.size() - 3));
    // The label holds the id in hexadecimal: 17 is 0x11. The id copy on the next line stays
    // decimal.
    EXPECT_EQ(login.device_label(), "android-11");
    EXPECT_EQ(login.android_id_copy(), "17");
    EXPECT_EQ(login.security_token(), "99");
    EXPECT_EQ(login.login_domain(), push_config::kMcsLoginDomain);
    ASSERT_EQ(login.persistent_ids_size(), 2);
    EXPECT_EQ(login.persistent_ids(1), "p2");
    ASSERT_EQ(login.settings_size(), 2);
    EXPECT_EQ(login.settings(1).name(), "gcm.heartbeat.adaptive");

    // Empty, signed, one past the largest 64-bit value (2^64), and digits followed by a letter.
    // The security token stays valid throughout, so the android id is what causes the exception.
    for (const char* bad : {"", "-1", "18446744073709551616", "12a"}) {
        c.androidId = bad;
        EXPECT_THROW(Client::createLoginRequest(c, {}), std::runtime_error) << bad;
    }
}

// Both texts are written as a four-byte big-endian byte count followed by UTF-16 big-endian
// characters. FB_MESSAGE has 10 characters, so its count is 20 (0x14); {} has 2, so its count is
// 4. The frame is 4 + 20 + 4 + 4 = 32 bytes.
TEST(LinkFrameBytes, MatchTheGuiReader) {
    const QByteArray f = link_frame::encode(QStringLiteral("FB_MESSAGE"), QStringLiteral("{}"));
    const unsigned char expected[] = {0, 0,   0, 0x14, 0, 'F', 0, 'B', 0, '_', 0, 'M', 0, 'E', 0, 'S',
                                      0, 'S', 0, 'A',  0, 'G', 0, 'E', 0, 0,   0, 4,   0, '{', 0, '}'};
    // The explicit size is needed because the data starts with a zero byte, where a plain C string
    // would end.
    EXPECT_EQ(f, QByteArray(reinterpret_cast<const char*>(expected), sizeof expected));
    // An empty value is a zero count, never the null marker.
    EXPECT_TRUE(link_frame::encode(QStringLiteral("FB_MESSAGE"), QString()).endsWith(QByteArray(4, '\0')));
}

}  // namespace
