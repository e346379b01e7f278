/*
 * Copies the plain fields of the two replies into an AccountInfo and finishes its links. The
 * account and clients links gain the token first and the theme second, the FAQ link only the
 * theme, and the updates link is passed on as it came. The gift link has no field in the reply: it
 * is built from the account page's authority.
 */
#include "repository/AccountInfoBuilder.h"

#include "common/log_secrets.h"
#include "web/UrlQuery.h"

#include <QString>
#include <QUrl>

#include <ctime>

std::string addTokenParam(const std::string& url, const std::string& webToken) {
    return appendQueryItem(url, "token", webToken);
}

namespace {

// "//" and the authority of the account page (user information and port included), or
// nothing when it has none.
std::string authorityOf(const std::string& url) {
    const QUrl u(QString::fromStdString(url), QUrl::TolerantMode);
    return u.toString(QUrl::RemoveScheme | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString();
}

}  // namespace

AccountInfo buildAccountInfo(const AccountInfoResponse& account, const WebTokenResponse& webToken, int themeIndex) {
    log_secrets::registerSecret(webToken.token);
    AccountInfo info;
    info.paid_till = account.paid_till;
    const std::int64_t now = std::int64_t(std::time(nullptr));
    // Zero means no subscription. The end second itself is already unpaid: with paid_till 1000,
    // 999 is paid and 1000 is not.
    info.paid = account.paid_till != 0 && now < account.paid_till;
    info.pay_domain = account.pay_domain;
    info.refcode = account.refcode;
    info.app_id = account.app_id;
    info.actual_build = account.actual_build;
    info.updates_url = account.updates_url;
    info.lk_url = addTokenParam(account.lk_url, webToken.token);
    info.clients_url = addTokenParam(account.clients_url, webToken.token);
    info.faq_url = account.faq_url;
    info.gift_url = "https:" + addTokenParam(authorityOf(account.lk_url) + "/gift", webToken.token);
    info.lk_url = appendThemeQuery(info.lk_url, themeIndex);
    info.clients_url = appendThemeQuery(info.clients_url, themeIndex);
    info.faq_url = appendThemeQuery(info.faq_url, themeIndex);
    info.gift_url = appendThemeQuery(info.gift_url, themeIndex);
    // The reply's site is a bare host (a leading "//" is dropped when it is parsed).
    info.st_url = appendThemeQuery("https://" + account.site + "/st", themeIndex);
    info.site = account.site;
    return info;
}
