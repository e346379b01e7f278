/*
 * Turns bytes into hex text and back, and hands work to two outside programs, a Python sender and
 * protoc, so that the tests have results the receiver's own code did not make. Jobs go to the
 * sender as one JSON array and return as another, with binary fields in base64url because JSON
 * text cannot hold arbitrary bytes. A returned message can then be wrapped in a stanza like one
 * from the push server. Nothing is kept between calls.
 */
#include "PushTestSupport.h"

#include "Base64Url.h"
#include "testsupport/Process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace pushtest {

// Expects hex digits in pairs, in either case, besides spaces and newlines. A nibble of -1 means
// that the next digit is the high one: "1f" gives 1, then 1 * 16 + 15 = 31.
std::string fromHex(const std::string& hex) {
    std::string out;
    int nibble = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\n') continue;
        const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
        if (nibble < 0) {
            nibble = v;
        } else {
            out += static_cast<char>(nibble * 16 + v);
            nibble = -1;
        }
    }
    return out;
}

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would shift to a negative index into the digits for bytes
    // from 0x80 up.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::vector<PeerMessage> encryptWithPeer(const WebPushKeys& receiver, const std::vector<PeerJob>& jobs) {
    QJsonArray array;
    for (const PeerJob& job : jobs) {
        QJsonArray padding;
        for (int p : job.padding) padding.append(p);
        array.append(QJsonObject{
            {"receiverPublicKey", QString::fromStdString(base64UrlEncode(receiver.publicKey))},
            {"authSecret", QString::fromStdString(base64UrlEncode(receiver.authSecret))},
            {"plaintext", QString::fromStdString(base64UrlEncode(job.plaintext))},
            {"rs", static_cast<qint64>(job.rs)},
            {"padding", padding},
        });
    }
    const std::string output = tkxtest::runTool(TKX_PYTHON3, {PUSH_TEST_DIR "/aesgcm_peer.py"},
                                                QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString());
    const QJsonArray results = QJsonDocument::fromJson(QByteArray::fromStdString(output)).array();
    std::vector<PeerMessage> messages;
    for (const QJsonValue& v : results) {
        const QJsonObject o = v.toObject();
        PeerMessage m;
        m.dh = o["dh"].toString().toStdString();
        m.salt = o["salt"].toString().toStdString();
        // Only the ciphertext is decoded, since the key and salt go into header text as they are.
        // Text that does not decode becomes an empty ciphertext.
        m.ciphertext = base64UrlDecode(o["ciphertext"].toString().toStdString(), Base64UrlPadding::Optional)
                           .value_or(std::string());
        m.records = o["records"].toInt();
        messages.push_back(m);
    }
    // Results are matched to jobs by position, so the counts must agree. Output that is not JSON
    // reads as an empty array and ends here too, unless there were no jobs.
    if (messages.size() != jobs.size()) throw std::runtime_error("the sender returned too few messages");
    return messages;
}

// The record size is not part of the message, so pass the one its job used. 4096 is left unsaid in
// the header, while 100 adds "; rs=100" after the salt.
mcs_proto::DataMessageStanza dataMessage(const PeerMessage& message, const std::string& persistentId, unsigned rs) {
    mcs_proto::DataMessageStanza stanza;
    stanza.set_from("123456789012");
    stanza.set_category("org.chromium.linux");
    stanza.set_persistent_id(persistentId);
    auto* key = stanza.add_app_data();
    key->set_key("crypto-key");
    key->set_value("dh=" + message.dh);
    auto* enc = stanza.add_app_data();
    enc->set_key("encryption");
    enc->set_value("salt=" + message.salt + (rs == 4096 ? std::string() : "; rs=" + std::to_string(rs)));
    stanza.set_payload(message.ciphertext);
    return stanza;
}

std::string decodeRaw(const std::string& bytes) { return tkxtest::runTool(TKX_PROTOC_PATH, {"--decode_raw"}, bytes); }

}  // namespace pushtest
