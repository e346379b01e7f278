/*
 * Builds the subscription page's link from the account's payment domain, which must first pass a
 * strict host-and-port check, then adds the escaped query items and, last, the theme.
 */
#include "app/SubscriptionUrl.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "common/platform_name.h"
#include "repository/AccountInfo.h"
#include "web/UrlQuery.h"

bool isHostWithOptionalPort(const QString& text) {
    // A label is 1 to 63 characters (1 + 61 + 1) with no hyphen at either end; the lookahead caps
    // the whole host at 253, port not counted.
    static const QRegularExpression pattern(
        QStringLiteral("^(?=[^:]{1,253}(:|$))[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,"
                       "61}[A-Za-z0-9])?)*"
                       "(:(?<port>[0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return false;
    const QString port = match.captured(QStringLiteral("port"));
    if (port.isEmpty()) return true;
    // Five digits at most, so toInt cannot overflow; "99999" passes the pattern and fails the
    // range below, as does "0".
    const int number = port.toInt();
    return number >= 1 && number <= 65535;
}

QString subscriptionUrl(const AccountInfo& info, const std::string& token, const std::string& lang, int themeIndex) {
    const QString domain = QString::fromStdString(info.pay_domain);
    if (!isHostWithOptionalPort(domain)) return QString();
    QUrl url(QStringLiteral("https://") + domain + QStringLiteral("/subscribe"), QUrl::StrictMode);
    // Fully escaped values: a token holding '&', '+', '=' or '#' stays one value.
    QUrlQuery query;
    // Escaping before addQueryItem turns "a+b&c" into "a%2Bb%26c", and FullyEncoded below keeps
    // those escapes.
    const auto item = [&query](const char* name, const std::string& value) {
        query.addQueryItem(QLatin1String(name),
                           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(value))));
    };
    item("token", token);
    item("platform", platformName());
    item("lang", lang);
    url.setQuery(query);
    return QString::fromStdString(appendThemeQuery(url.toString(QUrl::FullyEncoded).toStdString(), themeIndex));
}
