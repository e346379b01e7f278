// Web-push decryption checked against an independent sender (Python's
// cryptography package), plus the header grammar and base64url rules it
// depends on.
#include "AesgcmDecrypt.h"
#include "Base64Url.h"
#include "HeaderParams.h"
#include "PushTestSupport.h"
#include "WebPush.h"

#include <gtest/gtest.h>

#include <optional>

using pushtest::PeerJob;
using pushtest::PeerMessage;

namespace {

// Each refused text gives nullopt whatever the reason. In "-_8" the characters stand for 62, 63
// and 60, whose 18 bits make the bytes fb ff and two spare zero bits.
TEST(Base64Url, PaddingPoliciesAndLengths) {
    struct Case {
        const char* text;
        Base64UrlPadding policy;
        std::optional<std::string> bytes;
    } cases[] = {
        {"AQID", Base64UrlPadding::Rejected, std::string("\x01\x02\x03")},
        {"-_8", Base64UrlPadding::Rejected, std::string("\xfb\xff")},
        {"AQ==", Base64UrlPadding::Optional, std::string("\x01")},
        {"AQ", Base64UrlPadding::Optional, std::string("\x01")},
        {"AQ==", Base64UrlPadding::Required, std::string("\x01")},
        {"AQ", Base64UrlPadding::Required, std::nullopt},
        {"AQ==", Base64UrlPadding::Rejected, std::nullopt},
        {"A", Base64UrlPadding::Rejected, std::nullopt},  // one character in the last group
        {"", Base64UrlPadding::Optional, std::nullopt},
        {"+/8=", Base64UrlPadding::Optional, std::nullopt},  // the standard alphabet is not base64url
        {"AQ=B", Base64UrlPadding::Optional, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64UrlDecode(c.text, c.policy), c.bytes) << c.text;
    }
    std::uint8_t small[1];
    // Without a buffer the raw form only reports the decoded length, three bytes for four
    // characters. With a buffer that is too small it returns 0.
    EXPECT_EQ(base64UrlDecode("AQID", 4, Base64UrlPadding::Rejected, nullptr, 0), 3u);
    EXPECT_EQ(base64UrlDecode("AQID", 4, Base64UrlPadding::Rejected, small, sizeof small), 0u);
    // The encoder adds no padding, so the two bytes left after whole groups of three take three
    // characters: 10 * 4 + 3 = 43 and 21 * 4 + 3 = 87.
    EXPECT_EQ(base64UrlEncode(std::string(32, '\xff')).size(), 43u);
    EXPECT_EQ(base64UrlEncode(std::string(65, '\x04')).size(), 87u);
    EXPECT_EQ(base64UrlEncode(std::string("\xfb\xff", 2)), "-_8");
}

// Commas separate entries, semicolons the parameters within one. Entries keep their order, but
// params[0] is the parameter written last, so a search from the front finds the last of several
// equal names.
TEST(HeaderParams, EntriesInTextOrderParametersLastFirst) {
    const std::string text = "keyid=p256dh;dh=BAB_-x, salt = \"c2FsdA\"\t; rs=4096";
    const auto entries = parseHeaderParams(text);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    ASSERT_EQ((*entries)[0].params.size(), 2u);
    EXPECT_EQ((*entries)[0].params[0].name(text), "dh");
    EXPECT_EQ((*entries)[0].params[0].value(text), "BAB_-x");
    EXPECT_EQ((*entries)[0].params[1].name(text), "keyid");
    EXPECT_EQ((*entries)[1].params[0].name(text), "rs");
    EXPECT_EQ((*entries)[1].params[1].name(text), "salt");
    EXPECT_EQ((*entries)[1].params[1].value(text), "c2FsdA");

    // One malformed parameter refuses the whole header. Padding before another parameter is
    // refused here, while the decryption tests below accept it at the end of a header.
    for (const char* bad : {"", " ", "salt", "salt=", "salt=a,", "Salt=a", "salt=a==;rs=1", "salt=\"a", "salt=\"\"",
                            "salt=a b", "salt=a;", "dh=a!"}) {
        EXPECT_FALSE(parseHeaderParams(bad)) << '"' << bad << '"';
    }
}

// Derives the public key again from the private one, so halves that do not belong together fail
// even when their lengths are right. The leading 0x04 marks an uncompressed point: one byte, then
// two coordinates of 32 bytes.
TEST(WebPushKeys, GeneratedKeysFormAP256Pair) {
    const WebPushKeys keys = generateKeys();
    ASSERT_EQ(keys.privateKey.size(), 32u);
    ASSERT_EQ(keys.publicKey.size(), 65u);
    ASSERT_EQ(keys.authSecret.size(), 16u);
    EXPECT_EQ(keys.publicKey[0], '\x04');
    std::uint8_t derived[65];
    ASSERT_EQ(aesgcm::p256PublicKeyOf(reinterpret_cast<const std::uint8_t*>(keys.privateKey.data()), derived),
              aesgcm::Ok);
    EXPECT_EQ(keys.publicKey, std::string(reinterpret_cast<char*>(derived), 65));
    const WebPushKeys other = generateKeys();
    EXPECT_NE(other.privateKey, keys.privateKey);
    EXPECT_NE(other.authSecret, keys.authSecret);
}

// The bound takes the record size and the ciphertext length and subtracts a 16-byte tag for each
// started record. Padding still counts as plaintext, and sizes that cannot hold a message give 0.
TEST(AesgcmPlaintextMaxLength, Bounds) {
    EXPECT_EQ(aesgcm::aesgcmPlaintextMaxLength(4096, 18), 2u);
    // With its tag a record of size 3 takes 19 bytes, so 55 bytes are two full records and one of
    // 17. Three tags are 48 bytes, which leaves 7.
    EXPECT_EQ(aesgcm::aesgcmPlaintextMaxLength(3, 19 * 2 + 17), 55u - 48u);
    EXPECT_EQ(aesgcm::aesgcmPlaintextMaxLength(2, 100), 0u);
    EXPECT_EQ(aesgcm::aesgcmPlaintextMaxLength(4096, 10), 0u);
    // 4294967280 + 16 is 2^32, so the size of a record with its tag no longer fits in 32 bits.
    EXPECT_EQ(aesgcm::aesgcmPlaintextMaxLength(4294967280u, 100), 0u);
}

// Keeps one set of keys and the peer's messages for the whole suite. messages[i] is the encryption
// of jobs[i], and the tests use fixed indices into both, so a new job belongs at the end. Since
// the objects are shared, a test that needs a damaged key or stanza must change a copy.
class Decryption : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        keys = new WebPushKeys(generateKeys());
        std::string fourKib(4096, '\0');
        for (std::size_t i = 0; i < fourKib.size(); ++i) fourKib[i] = static_cast<char>('a' + i % 26);
        // 300 bytes run through all 256 values, zero included, so a result cut at a NUL byte would
        // not match.
        std::string long300(300, 'x');
        for (std::size_t i = 0; i < long300.size(); ++i) long300[i] = static_cast<char>(i);
        // A record holds two bytes of padding length, the padding, then text. With size 32 and 30
        // bytes of padding, 2 + 30 fills the first record and leaves the text to the next one.
        // With size 3 a record has room for a single byte of text.
        jobs = new std::vector<PeerJob>{
            {R"({"event":"show_text","text":"hello"})", 4096, {0}},  // 0: one record
            {long300, 64, {7, 0, 20, 3}},                            // 1: several records, padding in each
            {"abcdef", 3, {0}},                                      // 2: the smallest record size
            {fourKib, 4096, {100}},                                  // 3: 4 KiB with padding, two records
            {"", 4096, {0}},                                         // 4: empty message, 18 bytes
            {"tail", 32, {30, 0}},                                   // 5: padding fills the first record
            {"Привет, мир ✓", 4096, {5}},                            // 6: UTF-8 text
        };
        messages = new std::vector<PeerMessage>(pushtest::encryptWithPeer(*keys, *jobs));
    }
    static void TearDownTestSuite() {
        delete keys;
        delete jobs;
        delete messages;
    }

    // Replaces both header values and leaves the payload alone. It relies on dataMessage() putting
    // crypto-key at index 0 and encryption at index 1.
    static mcs_proto::DataMessageStanza withHeaders(const PeerMessage& m, const std::string& cryptoKey,
                                                    const std::string& encryption) {
        mcs_proto::DataMessageStanza stanza = pushtest::dataMessage(m);
        stanza.mutable_app_data(0)->set_value(cryptoKey);
        stanza.mutable_app_data(1)->set_value(encryption);
        return stanza;
    }

    // Turns the outcome into one string that a table can compare. Only std::runtime_error is
    // mapped; another exception type escapes and fails the test.
    static std::string errorOf(const mcs_proto::DataMessageStanza& stanza, const WebPushKeys& k) {
        try {
            decryptMessage(stanza, k);
            return "decrypted";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }

    static WebPushKeys* keys;
    static std::vector<PeerJob>* jobs;
    static std::vector<PeerMessage>* messages;
};
WebPushKeys* Decryption::keys = nullptr;
std::vector<PeerJob>* Decryption::jobs = nullptr;
std::vector<PeerMessage>* Decryption::messages = nullptr;

TEST_F(Decryption, MessagesOfTheIndependentSender) {
    // At most 64 - 2 = 62 bytes of text fit in a record, so 300 bytes need at least five. Job 3
    // needs a second record because 4096 bytes of text leave no room for the two length bytes.
    EXPECT_GT((*messages)[1].records, 4);
    EXPECT_EQ((*messages)[3].records, 2);
    EXPECT_EQ((*messages)[4].ciphertext.size(), 18u);
    for (std::size_t i = 0; i < jobs->size(); ++i) {
        const auto stanza = pushtest::dataMessage((*messages)[i], "0:1", (*jobs)[i].rs);
        EXPECT_EQ(decryptMessage(stanza, *keys), (*jobs)[i].plaintext) << "job " << i;
    }
}

// Each form must yield job 0's salt and dh, or the tag check fails. The record size may differ
// from the sender's because this message is a single short record, which a larger size does not
// cut. 4294967279 + 16 is 2^32 - 1, the last sum that fits in 32 bits.
TEST_F(Decryption, HeaderFormsThatSelectTheSameParameters) {
    const PeerMessage& m = (*messages)[0];
    // A valid key of another pair, so picking the wrong entry passes the checks of form and shows
    // up as a failed decryption.
    const std::string other = base64UrlEncode(generateKeys().publicKey);
    struct Case {
        const char* name;
        std::string cryptoKey, encryption;
    } cases[] = {
        {"quoted salt", "dh=" + m.dh, "salt=\"" + m.salt + "\""},
        {"blanks and explicit rs", " dh = " + m.dh + " ", "salt = " + m.salt + " ;\trs = 4096"},
        {"trailing padding", "dh=" + m.dh + "=", "salt=" + m.salt + "=="},
        {"keyid selects the second entry", "keyid=a;dh=" + other + ",keyid=b;dh=" + m.dh, "keyid=b;salt=" + m.salt},
        {"keyid after dh", "dh=" + other + ";keyid=a, dh=" + m.dh + ";keyid=b", "salt=" + m.salt + ";keyid=b"},
        {"last dh of the entry wins", "dh=" + other + ";dh=" + m.dh, "salt=" + m.salt},
        {"largest record size that fits", "dh=" + m.dh, "salt=" + m.salt + ";rs=4294967279"},
        {"only the first encryption entry counts", "dh=" + m.dh, "salt=" + m.salt + ",salt=AAAA"},
    };
    for (const Case& c : cases) {
        // The first check prints the error text of a failing form; the second compares the
        // plaintext.
        EXPECT_EQ(errorOf(withHeaders(m, c.cryptoKey, c.encryption), *keys), "decrypted") << c.name;
        EXPECT_EQ(decryptMessage(withHeaders(m, c.cryptoKey, c.encryption), *keys), (*jobs)[0].plaintext) << c.name;
    }
}

// The code tells which step refused: -13 and -14 the grammar of the encryption and crypto-key
// headers, -15 the record size, -16 the salt, -17 the dh. Headers that pass these steps reach the
// decryption, whose errors have the other prefix.
TEST_F(Decryption, DamagedHeadersAndKeysFailWithTheirCode) {
    const PeerMessage& m = (*messages)[0];
    const std::string dh = "dh=" + m.dh;
    const std::string salt = "salt=" + m.salt;
    // The length and the leading 0x04 are right, but the coordinates do not lie on the curve, so
    // extraction accepts the key and decryption refuses it with -3.
    const std::string notAPoint = base64UrlEncode("\x04" + std::string(64, '\x01'));
    const std::string extract = "Firebase : cannot extract parameters, error : ";
    const std::string decrypt = "Firebase : cannot decrypt fb message, error : ";
    // The sign of a record size must be refused as such: wrapped to unsigned 32 bits, -4096 would
    // be 4294963200, which still leaves room for the tag. "salt=A" obeys the header grammar but
    // does not decode, hence -16 and not -13.
    struct Case {
        const char* name;
        std::string cryptoKey, encryption, error;
    } cases[] = {
        {"encryption does not parse", dh, salt + "==;rs=4096", extract + "-13"},
        {"two salts", dh, salt + ";salt=" + m.salt, extract + "-13"},
        {"two record sizes", dh, salt + ";rs=4096;rs=4096", extract + "-13"},
        {"two keyids", dh, "keyid=a;keyid=a;" + salt, extract + "-13"},
        {"crypto-key does not parse", "dh=" + m.dh + "!", salt, extract + "-14"},
        {"record size 2", dh, salt + ";rs=2", extract + "-15"},
        {"record size not a number", dh, salt + ";rs=abc", extract + "-15"},
        {"negative record size", dh, salt + ";rs=-4096", extract + "-15"},
        {"record size wraps to a huge one", dh, salt + ";rs=-5", extract + "-15"},
        {"record size and tag overflow 32 bits", dh, salt + ";rs=4294967280", extract + "-15"},
        {"record size beyond 32 bits", dh, salt + ";rs=99999999999", extract + "-15"},
        {"no salt", dh, "rs=4096", extract + "-16"},
        {"salt of 12 bytes", dh, "salt=AAAAAAAAAAAAAAAA", extract + "-16"},
        {"salt that is not base64url", dh, "salt=A", extract + "-16"},
        {"no dh", "keyid=a", salt, extract + "-17"},
        {"dh of the wrong length", "dh=" + m.dh.substr(0, 40), salt, extract + "-17"},
        {"keyid names no entry", dh + ";keyid=a", "keyid=b;" + salt, extract + "-17"},
        {"dh is not a curve point", "dh=" + notAPoint, salt, decrypt + "-3"},
        {"dh of another sender", "dh=" + base64UrlEncode(generateKeys().publicKey), salt, decrypt + "-6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(withHeaders(m, c.cryptoKey, c.encryption), *keys), c.error) << c.name;
    }

    // The header name must match exactly, so capitals make it count as missing. Both errors here
    // come without a code.
    auto stanza = pushtest::dataMessage(m);
    stanza.mutable_app_data(0)->set_key("Crypto-Key");
    EXPECT_EQ(errorOf(stanza, *keys), "crypto-key is missing");
    stanza = pushtest::dataMessage(m);
    stanza.mutable_app_data()->RemoveLast();
    EXPECT_EQ(errorOf(stanza, *keys), "salt is missing");
}

// Each case spoils one input of the multi-record message. -6 is a failed tag check, while -22, -9
// and -11 refuse the payload for its length.
TEST_F(Decryption, WrongKeysAndCutRecordsFailWithTheirCode) {
    const PeerMessage& several = (*messages)[1];  // records of 64 + 16 bytes
    const std::string decrypt = "Firebase : cannot decrypt fb message, error : ";
    WebPushKeys wrongAuth = *keys;
    wrongAuth.authSecret[0] ^= 1;
    // Keeps the right auth secret, so that only the private key can cause the failure.
    WebPushKeys wrongPrivate = generateKeys();
    wrongPrivate.authSecret = keys->authSecret;

    auto cut = [&](std::size_t length) {
        auto stanza = pushtest::dataMessage(several, "0:1", 64);
        stanza.set_payload(several.ciphertext.substr(0, length));
        return stanza;
    };
    // The last record must be shorter than a full one, or a cut between records would go
    // unnoticed: 160 bytes are two full records and give -22. 200 bytes leave 40, enough for a tag
    // but with other bytes in its place. 170 leave 10, less than a tag. With size 4096 the whole
    // payload is taken as one record, and its tag fails.
    struct Case {
        const char* name;
        mcs_proto::DataMessageStanza stanza;
        WebPushKeys keys;
        std::string error;
    } cases[] = {
        {"wrong auth secret", pushtest::dataMessage(several, "0:1", 64), wrongAuth, decrypt + "-6"},
        {"wrong private key", pushtest::dataMessage(several, "0:1", 64), wrongPrivate, decrypt + "-6"},
        {"ends on a full record", cut(2 * 80), *keys, decrypt + "-22"},
        {"last record cut inside", cut(2 * 80 + 40), *keys, decrypt + "-6"},
        {"last record only part of a tag", cut(2 * 80 + 10), *keys, decrypt + "-9"},
        {"record size other than the sender's", pushtest::dataMessage(several, "0:1", 4096), *keys, decrypt + "-6"},
        {"empty payload", cut(0), *keys, decrypt + "-11"},
        {"a lone tag", cut(16), *keys, decrypt + "-6"},
        {"one byte and a tag", cut(17), *keys, decrypt + "-6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.stanza, c.keys), c.error) << c.name;
    }
}

// A short last record after full ones: the plaintext buffer is sized for a full tag in
// every record, so decrypting the full records first would write past its end. The tag
// need not verify for that, so any sender could do it; the message is refused first.
TEST_F(Decryption, ShortLastRecordAfterFullOnesIsRefusedBeforeDecrypting) {
    const PeerMessage& several = (*messages)[1];  // records of 64 + 16 bytes
    const std::string shortRecord = "Firebase : cannot decrypt fb message, error : -9";
    // For {64, 1, 1} the buffer gets 81 - 2 * 16 = 49 bytes, but the full record alone decrypts to
    // 64. For {3, 5, 8} it is 103 - 96 = 7 against 15. A last record of 16 bytes is refused too,
    // although it could hold a whole tag.
    struct Case {
        unsigned rs;
        std::size_t fullRecords, lastLength;
        bool senderBytes;  // the sender's real records, else bytes that never verify
    } cases[] = {
        {64, 1, 1, false},    {64, 1, 15, false}, {64, 3, 16, false}, {3, 5, 8, false},
        {4096, 1, 12, false}, {64, 1, 10, true},  {64, 4, 15, true},
    };
    for (const Case& c : cases) {
        std::string payload;
        if (c.senderBytes) {
            // The sender's message has at least five records, so the longest cut, 4 * 80 + 15 =
            // 335 bytes, lies within it.
            payload = several.ciphertext.substr(0, c.fullRecords * 80 + c.lastLength);
        } else {
            // This filler fails the tag check, so a decryption that started with the first record
            // would report -6 instead of -9.
            payload.assign(c.fullRecords * (c.rs + 16) + c.lastLength, '\x5a');
        }
        auto stanza = pushtest::dataMessage(several, "0:1", c.rs);
        stanza.set_payload(payload);
        EXPECT_EQ(errorOf(stanza, *keys), shortRecord)
            << "rs " << c.rs << ", " << c.fullRecords << " full records and " << c.lastLength << " bytes";
    }
}

// Calls the routine with decoded binary values, which reaches checks that header extraction and
// generated keys otherwise satisfy beforehand.
TEST_F(Decryption, RoutineChecksItsInputs) {
    const PeerMessage& m = (*messages)[0];
    const std::string salt = *base64UrlDecode(m.salt, Base64UrlPadding::Rejected);
    const std::string dh = *base64UrlDecode(m.dh, Base64UrlPadding::Rejected);
    std::uint8_t out[4096];
    // length goes in as the room in out and comes back as the plaintext length. The lambda drops
    // it, since these cases look only at the code.
    auto run = [&](const std::string& priv, const std::string& auth, const std::string& s, std::size_t room) {
        std::size_t length = room;
        return aesgcm::webpushAesgcmDecrypt(priv, auth, s, dh, 4096, m.ciphertext, out, &length);
    };
    EXPECT_EQ(run(keys->privateKey, keys->authSecret.substr(0, 15), salt, sizeof out), aesgcm::BadAuthSecret);
    EXPECT_EQ(run(keys->privateKey, keys->authSecret, salt.substr(0, 15), sizeof out), aesgcm::BadSalt);
    EXPECT_EQ(run(keys->privateKey.substr(0, 31), keys->authSecret, salt, sizeof out), aesgcm::BadPrivateKey);
    // The length is right, but a P-256 private key must lie between 1 and the group order minus 1.
    EXPECT_EQ(run(std::string(32, '\0'), keys->authSecret, salt, sizeof out), aesgcm::BadPrivateKey);
    EXPECT_EQ(run(keys->privateKey, keys->authSecret, salt, 3), aesgcm::OutOfMemory);
    // The unaltered inputs must succeed, which shows that each refusal above came from its one
    // changed value.
    std::size_t length = sizeof out;
    ASSERT_EQ(
        aesgcm::webpushAesgcmDecrypt(keys->privateKey, keys->authSecret, salt, dh, 4096, m.ciphertext, out, &length),
        aesgcm::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), (*jobs)[0].plaintext);
}

}  // namespace
