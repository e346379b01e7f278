/*
 * Fills the about page's text properties from two repository streams: one carries the description,
 * the other the account whose site the links are built on. attach() sets the settings and the
 * support address before it subscribes, because applyAccountInfo() reads both. Each account that
 * arrives rebuilds the five links as a whole.
 */
#include "views/AboutView.h"
#include "common/dropped_error.h"

#include "repository/AccountInfo.h"
#include "repository/ITKXRepository.h"
#include "settings/ISettingsRepository.h"
#include "web/UrlQuery.h"

namespace {

const QString kLinkTemplate =
    QStringLiteral("<a href=\"%1\" style=\"text-decoration: none\"><font color=\"%3\">%2</font></a>");

// %1 and %2 only: the page fills %3, and a URL or text holding "%3" must not be touched.
QString link(const QString& url, const QString& text) {
    QString out = kLinkTemplate;
    out.replace(QStringLiteral("%1"), url);
    const int at = out.indexOf(QStringLiteral("%2"));
    return out.replace(at, 2, text);
}

}  // namespace

AboutView::AboutView(QObject* parent) : ScreensView(parent) {}

// The context is taken in this body, not in the base constructor: while ScreensView is being
// constructed, a virtual call cannot reach AboutView::attach().
AboutView::AboutView(ScreensContext& context, QObject* parent) : ScreensView(parent) { useContext(context); }

void AboutView::attach(ScreensContext& context) {
    settings = context.settings();
    supportEmail = context.supportEmail();
    if (supportEmail.isEmpty()) supportEmail = buildSupportEmail();
    std::shared_ptr<ITKXRepository> repository = context.repository();
    // Both streams switch to this coordination before subscribe, so the property setters run where
    // it schedules them and not on the emitting thread.
    const rx::coordination mainThread = context.observeOnMainThread();
    // Errors leave the texts as they are: the page stays usable with what it has.
    subscriptions.add(repository->aboutText()
                          .observe_on(mainThread)
                          .subscribe([this](const std::string& text) { applyAboutText(text); },
                                     dropError("AboutView: the about text")));
    subscriptions.add(repository->cachedAccountInfo()
                          .observe_on(mainThread)
                          .subscribe([this](const AccountInfo& info) { applyAccountInfo(info); },
                                     dropError("AboutView: the account")));
}

// The subscribed lambdas hold a bare `this`, so they must be cut off before the members go.
AboutView::~AboutView() { subscriptions.unsubscribe(); }

QString AboutView::buildSupportEmail() { return QStringLiteral(TKX_SUPPORT_EMAIL); }

// Needs attach() to have run: `settings` is null until then and is dereferenced here.
QString AboutView::themedUrl(const QString& url) const {
    return QString::fromStdString(appendThemeQuery(url.toStdString(), settings->themeIndex()));
}

void AboutView::applyAboutText(const std::string& value) { set_text(QString::fromStdString(value)); }

void AboutView::applyAccountInfo(const AccountInfo& info) {
    const QString base = QStringLiteral("https://%1").arg(QString::fromStdString(info.site));
    const auto row = [this, &base](const char* path) { return themedUrl(QString::fromLatin1(path).arg(base)); };
    set_detailedInfoText(link(row("%1/help/description/about"), tr("Get apps for other platforms and learn more")));
    set_refundText(link(row("%1/help/description/rp"), tr("Refund policy")));
    set_privacyPolicyText(link(row("%1/pp"), tr("Privacy Policy")));
    set_termsOfServiceText(link(row("%1/tos"), tr("Terms of Service")));
    // The address is both target and visible text, and takes no theme query.
    set_mailToText(link(QStringLiteral("mailto:") + supportEmail, supportEmail));
}
