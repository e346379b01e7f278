// The Firebase installation and the FCM registration: the last two steps of a
// registration, which turn the GCM token and the web-push keys into the FCM
// token the service addresses this receiver with.
#include "Base64Url.h"
#include "FirebaseMessagingImpl.h"
#include "PushConfig.h"

#include "common/requests.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRandomGenerator>

#include <stdexcept>

namespace {

constexpr int kTimeoutMs = 10000;
constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
constexpr char kJson[] = "application/json";
constexpr char kClientInfo[] = "{\"heartbeats\":[],\"version\":2}";

// The explicit size keeps zero bytes, at which a conversion from the bare pointer would stop.
std::string toStd(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

// Draws 17 random bytes, fixes the upper half of the first and encodes the result as base64url.
// createInstallation calls it for every request, so each installation gets a new id.
std::string FirebaseMessaging::Impl::makeInstallationId() {
    std::string fid(17, '\0');
    // generate() returns 32 bits; the shift keeps the top 8.
    for (char& b : fid) b = static_cast<char>(QRandomGenerator::global()->generate() >> 24);
    // The high four bits become 0111 and the low four stay random: 0xA5 turns into 0x75. The first
    // base64url character holds the top six bits, here 29 or 'd', so an id starts with c, d, e or
    // f.
    fid[0] = static_cast<char>(0x70 + (static_cast<unsigned char>(fid[0]) & 0x0F));
    return base64UrlEncode(fid);
}

std::string FirebaseMessaging::Impl::installationBody(const std::string& fid) {
    // QJsonObject keeps its members sorted, which is the order the service expects.
    const QJsonObject body{{"appId", QString::fromUtf8(push_config::kAppId)},
                           {"authVersion", "FIS_v2"},
                           {"fid", QString::fromStdString(fid)},
                           {"sdkVersion", "w:0.6.4"}};
    return toStd(QJsonDocument(body).toJson(QJsonDocument::Indented));
}

// gcm is used as text at the end of the endpoint URL, while auth and pub are encoded as base64url
// so that key bytes fit into JSON text.
std::string FirebaseMessaging::Impl::fcmBody(const std::string& gcm, const std::string& pub, const std::string& auth) {
    // The null is written out as "applicationPubKey":null rather than left out.
    const QJsonObject web{
        {"applicationPubKey", QJsonValue::Null},
        {"auth", QString::fromStdString(base64UrlEncode(auth))},
        {"endpoint", QString::fromStdString(push_config::endpoints().fcmSendBase + "/fcm/send/" + gcm)},
        {"p256dh", QString::fromStdString(base64UrlEncode(pub))}};
    return toStd(QJsonDocument(QJsonObject{{"web", web}}).toJson(QJsonDocument::Compact));
}

// Headers, id and body are built inside flat_map, so nothing is sent before a subscription, and a
// second one would ask with another id. The raw reply goes to parseInstallationResponse in
// registerApp.
rx::observable<std::string> FirebaseMessaging::Impl::createInstallation() {
    return rx::observable<>::just(0).flat_map([](int) {
        const std::string origin = push_config::kWebOrigin;
        const requests::Headers headers{{"Content-Type", kJson},
                                        {"x-goog-api-key", push_config::kApiKey},
                                        {"x-firebase-client", base64UrlEncode(kClientInfo)},
                                        {"Accept", kJson},
                                        {"Referer", origin},
                                        {"User-Agent", kUserAgent},
                                        {"Origin", origin}};
        return requests::post(
            push_config::endpoints().installationsBase + "/projects/" + push_config::kProjectId + "/installations",
            installationBody(makeInstallationId()), headers, kTimeoutMs, {});
    });
}

// Walks down to the inner token: {"authToken":{"token":"abc"}} gives "abc". Each check has its own
// error text, which ends the registration and is what onRegisterError logs.
std::string FirebaseMessaging::Impl::parseInstallationResponse(const std::string& body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError) throw std::runtime_error("cannot parse");
    if (!doc.isObject()) throw std::runtime_error("not an object");
    const QJsonValue authToken = doc.object().value(QLatin1String("authToken"));
    // value() yields Undefined for a missing key, so an absent authToken and one of another type
    // both end here.
    if (!authToken.isObject()) throw std::runtime_error("authToken isn't present");
    const QJsonObject auth = authToken.toObject();
    if (!auth.contains(QLatin1String("token"))) throw std::runtime_error("there is no token in authToken");
    // An empty or non-text token authorises nothing.
    const QJsonValue token = auth.value(QLatin1String("token"));
    if (!token.isString() || token.toString().isEmpty())
        throw std::runtime_error("installation token is empty or not text");
    return token.toString().toStdString();
}

// gcmToken is read when the request is built, so it must be stored first; registerApp does so
// before it asks for the installation. The captured this means the object has to outlive the
// subscription.
rx::observable<std::string> FirebaseMessaging::Impl::registerFcm(const std::string& authToken) {
    return rx::observable<>::just(0).flat_map([this, authToken](int) {
        const std::string origin = push_config::kWebOrigin;
        // authToken is the token parseInstallationResponse returned; it travels in a header of its
        // own beside the API key.
        const requests::Headers headers{{"Content-Type", kJson},
                                        {"x-goog-api-key", push_config::kApiKey},
                                        {"x-goog-firebase-installations-auth", authToken},
                                        {"Referer", origin},
                                        {"User-Agent", kUserAgent},
                                        {"Accept", kJson},
                                        {"Origin", origin},
                                        {"Sec-Fetch-Site", "cross-site"},
                                        {"Sec-Fetch-Mode", "cors"},
                                        {"Sec-Fetch-Dest", "empty"}};
        return requests::post(
            push_config::endpoints().registrationsBase + "/projects/" + push_config::kProjectId + "/registrations",
            fcmBody(gcmToken, publicKey, authSecret), headers, kTimeoutMs, {});
    });
}

// Here the token sits at the top level: {"token":"abc"} gives "abc", which becomes the token of
// the Credentials.
std::string FirebaseMessaging::Impl::parseFcmRegistrationResponse(const std::string& body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    // The parser's own description is added, so the logged error shows what made the reply
    // unreadable.
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("cannot parse json: " + error.errorString().toStdString());
    if (!doc.isObject()) {
        qDebug() << "Response is not a JSON object";
        throw std::runtime_error("json is not an object");
    }
    const QJsonObject object = doc.object();
    if (!object.contains(QLatin1String("token"))) throw std::runtime_error("no token value in response");
    // The token is saved and handed to the GUI: an empty or non-text one would
    // register a receiver nobody can reach.
    const QJsonValue token = object.value(QLatin1String("token"));
    if (!token.isString() || token.toString().isEmpty()) throw std::runtime_error("FCM token is empty or not text");
    return token.toString().toStdString();
}
