// The device check-in and the GCM registration: the first two steps of a
// registration, both on the check-in host.
#include "CheckinRequest.h"
#include "DecimalId.h"
#include "FirebaseMessagingImpl.h"
#include "PushConfig.h"
#include "checkin.pb.h"

#include "common/requests.h"

#include <QString>
#include <QUuid>

#include <stdexcept>

namespace {

constexpr int kTimeoutMs = 10000;
constexpr char kAppName[] = "org.chromium.linux";

}  // namespace

// registerApp passes two empty texts, as it has no ids yet; startMcs passes the stored pair.
// just(0) with flat_map delays building the request until someone subscribes, and each
// subscription builds and posts its own.
rx::observable<std::pair<std::string, std::string>> FirebaseMessaging::Impl::checkin(
    const std::string& androidIdText, const std::string& securityTokenText) {
    const std::string id = androidIdText;
    const std::string token = securityTokenText;
    return rx::observable<>::just(0)
        .flat_map([id, token](int) { return postCheckin(makeCheckinRequest(id, token)); })
        .map([](const std::string& body) { return parseCheckinResponse(body); });
}

// The body is a serialized protobuf message, not text, so it may hold zero bytes; std::string
// keeps them by its length.
rx::observable<std::string> FirebaseMessaging::Impl::postCheckin(const std::string& request) {
    return requests::post(push_config::endpoints().checkinBase + "/checkin", request,
                          {{"Content-Type", "application/x-protobuf"}}, kTimeoutMs, {});
}

std::pair<std::string, std::string> FirebaseMessaging::Impl::parseCheckinResponse(const std::string& body) {
    checkin_proto::AndroidCheckinResponse response;
    // A reply without the ids registers nothing: treating the absent values as
    // the id 0 would store credentials no server accepts.
    if (!response.ParseFromString(body) || !response.has_android_id() || !response.has_security_token() ||
        response.android_id() == 0 || response.security_token() == 0)
        throw std::runtime_error("checkin failed");
    // Both go on as decimal text, the id first; registerApp hands them to registerGcm in this
    // order.
    return {formatDecimalId(response.android_id()), formatDecimalId(response.security_token())};
}

rx::observable<std::string> FirebaseMessaging::Impl::registerGcm(std::string androidIdText,
                                                                 std::string securityTokenText) {
    return rx::observable<>::just(0)
        .flat_map([this, androidIdText, securityTokenText](int) {
            // Kept in the object because registerApp's last step copies both into the Credentials;
            // the assignment happens on subscription, not when registerGcm is called.
            androidId = androidIdText;
            securityToken = securityTokenText;
            // A new UUID makes the subtype differ at each subscription.
            const QString subtype = QStringLiteral("wp:%1#%2")
                                        .arg(QString::fromUtf8(push_config::kSubtypeDomain),
                                             QUuid::createUuid().toString(QUuid::WithoutBraces));
            // arg() with several values fills the markers in one pass, so a percent sign and digit
            // inside a value are not taken for a marker.
            const std::string body = QStringLiteral("app=%1&X-subtype=%2&device=%3&sender=%4")
                                         .arg(QString::fromUtf8(kAppName), subtype, QString::fromStdString(androidId),
                                              QString::fromUtf8(push_config::kAppServerKey))
                                         .toStdString();
            // An id 123 with token 456 gives "AidLogin 123:456"; the same id also goes into the
            // body as device.
            const std::string auth = "AidLogin " + androidId + ":" + securityToken;
            return requests::post(push_config::endpoints().checkinBase + "/c2dm/register3", body,
                                  {{"Content-Type", "application/x-www-form-urlencoded"}, {"Authorization", auth}},
                                  kTimeoutMs, {});
        })
        .map([](const std::string& reply) { return parseRegisterResponse(reply); });
}

std::string FirebaseMessaging::Impl::parseRegisterResponse(const std::string& body) {
    const QString text = QString::fromUtf8(body.data(), static_cast<int>(body.size()));
    // Tested first so that the server's own words reach the exception, and through it the line
    // onRegisterError logs.
    if (text.contains(QLatin1String("Error"), Qt::CaseInsensitive))
        throw std::runtime_error(QStringLiteral("error occured: %1").arg(text).toStdString());
    // Only "token=<token>" registers anything; an empty or missing token would
    // go on to an FCM registration that can never deliver.
    const QString token = text.trimmed();
    // The prefix is 6 characters long, so size 6 means an empty token, and a further '=' is
    // refused: "token=ab" yields "ab", "token=a=b" throws.
    if (!token.startsWith(QLatin1String("token=")) || token.size() == 6 || token.indexOf(QLatin1Char('='), 6) >= 0)
        throw std::runtime_error("GCM registration reply holds no token");
    return token.mid(6).toStdString();
}
