/*
 * Turns one reply body into a LoginInfo in a single pass: the root must be an object, then the
 * error flag is judged, then the session members are read. Members are read leniently, so a
 * missing or wrongly typed one gives an empty or zero value instead of failing the sign-in.
 */
#include "repository/LoginInfoParser.h"

#include "repository/ReplyError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

// A string member as UTF-8; anything else reads as an empty text.
std::string text(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString().toStdString();
}

// Seconds cut to whole ones; a negative or too large number cannot be a time and reads 0
// or the largest value instead of an undefined conversion.
std::uint64_t seconds(const QJsonValue& value) {
    // A value that is no number becomes 0 here, and 0.9 is cut to 0 as well.
    const double d = std::trunc(value.toDouble(0));
    if (!(d > 0)) return 0;
    // As a double this literal rounds up to 2^64, the first value that no longer fits, hence ">="
    // and not ">".
    if (d >= 18446744073709551615.0) return UINT64_MAX;
    return std::uint64_t(d);
}

ClientDevice device(const QJsonObject& o) {
    ClientDevice d;
    d.id = text(o, "id");
    d.is_tv = o.value(QLatin1String("is_tv")).toBool(false);
    d.name = text(o, "name");
    d.platform_code = text(o, "platform_code");
    d.platform = text(o, "platform");
    d.last_activity = seconds(o.value(QLatin1String("last_activity")));
    return d;
}

}  // namespace

LoginInfo parseLoginInfo(const std::string& body) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (!document.isObject()) throw ReplyNotUnderstood("parseLoginInfo, root is not an object, full data = " + body);
    const QJsonObject root = document.object();
    LoginInfo info;
    // Only a JSON boolean true counts; "error": 1 or "error": "true" reads as no error.
    if (root.value(QLatin1String("error")).toBool(false)) {
        const std::string message = text(root, "message");
        if (message != "max_logins_reached") throw ReplyError("parseLoginInfo", message);
        info.max_logins_reached = true;
        info.clients_url = text(root, "clients_url");
        const QJsonArray clients = root.value(QLatin1String("clients")).toArray();
        // An element that is no object still adds a device, with empty texts and last_activity 0.
        for (const QJsonValue& element : clients) info.clients.push_back(device(element.toObject()));
    }
    if (root.contains(QLatin1String("env"))) info.env = text(root, "env");
    if (root.contains(QLatin1String("logged"))) info.logged = root.value(QLatin1String("logged")).toBool(false);
    if (root.contains(QLatin1String("token"))) info.token = text(root, "token");
    return info;
}
