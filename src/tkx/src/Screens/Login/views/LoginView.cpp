/*
 * Checks the sign-in forms' input, passes accepted input to the presenter and turns the
 * presenter's calls into properties and signals for QML. The presenter exists only once attach has
 * run, so the request methods test for it after the field checks, which work without it. Field
 * errors, the service's answer and the ended-session notice are separate texts with separate
 * lifetimes: a new request clears the service's answer, while an act of the user clears the
 * notice. The list of devices is kept beside its model so that the rows can be rebuilt for another
 * palette.
 */
#include "views/LoginView.h"

#include <QQmlEngine>
#include <QRegularExpression>

#include "RequestFailure.h"
#include "repository/WebLoginRepository.h"
#include "ui/EmailValidator.h"
#include "ui/StyleScheme.h"

#ifndef TKX_SITE_URL
#define TKX_SITE_URL "https://www.example.invalid"
#endif

namespace {
// At least one ASCII letter and one digit, only letters, digits and this punctuation, 8 or more.
const QRegularExpression& passwordRule() {
    // The two lookaheads demand a letter and a digit anywhere, and the class then limits every
    // character. "abcdefg1" passes, "abcdefgh" lacks a digit, and "abc 1234" fails on the blank.
    // The expression is static, so it is compiled once.
    static const QRegularExpression rule(R"(^(?=.*[A-Za-z])(?=.*\d)[A-Za-z\d!@#$%^&*()\[\]{}\-=_+,.<>;:|/?~]{8,}$)");
    return rule;
}
}  // namespace

LoginView::LoginView(QObject* parent) : ScreensView(parent), devices(new DeviceModel(this)) {}

// The delegated constructor creates the device model first, because attach connects a handler that
// fills it.
LoginView::LoginView(ScreensContext& context, QObject* parent) : LoginView(parent) { useContext(context); }

void LoginView::attach(ScreensContext& app) {
    presenter =
        std::make_unique<LoginPresenter>(this, std::make_unique<WebLoginRepository>(app.webExecuter(), app.settings()),
                                         app.settings(), app.observeOnMainThread(), app.vpnController());
    // The rows hold finished pictures, so they are filled again from the stored devices. With this
    // as the receiver, the connection ends together with the view.
    if (StyleScheme* style = app.style())
        connect(style, &StyleScheme::styleChanged, this, [this, style] { devices->fill(shownDevices, style); });
    // The sentence is stored already translated, so a change of language builds it again from the
    // flag.
    app.onLocaleChanged(this, [this] { showSessionEnded(sessionEnded); });
    // Comes after the presenter is made, as the presenter remembers that the notice is up and
    // later takes it down.
    if (app.takeSessionEndedNotice()) presenter->tellSessionEnded();
}

LoginView::~LoginView() {
    // The presenter hides the overlay through the page's handler, but a page being torn down
    // runs no handlers any more: the overlay goes through the application object as well.
    presenter.reset();
    if (context()) context()->emitHideBusy();
}

QString LoginView::passwordRuleText() {
    return tr("Password should contain both letters and numbers and contain at least 8 symbols");
}

QString LoginView::siteUrl() const { return QStringLiteral(TKX_SITE_URL); }

QString LoginView::termsText(const QString& siteUrl, const QColor& linkColor) {
    // The colour as QML writes one: with its alpha only when it is not opaque.
    const QString color = linkColor.name(linkColor.alpha() != 255 ? QColor::HexArgb : QColor::HexRgb);
    // The four values go into one arg call, which replaces the markers in a single pass. In
    // chained calls, a percent sequence such as "%2" inside an address would be taken for a
    // marker.
    const auto link = [&](const char* path, const QString& title) {
        return QStringLiteral("<a href=\"%1%2\"><span style=\"color:%3; text-decoration:underline\">%4</span></a>")
            .arg(siteUrl, QLatin1String(path), color, title);
    };
    return tr("By creating an account, you agree to our %1 and %2.")
        .arg(link("/tos", tr("Terms of Service")), link("/pp", tr("Privacy Policy")));
}

void LoginView::initialize() { published.publish(qmlEngine(this), "deviceModel", devices); }

void LoginView::clearErrors() {
    set_passwordErrorString(QString());
    set_loginErrorString(QString());
    set_serviceErrorString(QString());
}

void LoginView::userActed() {
    if (presenter) presenter->userActed();
}

void LoginView::edited() { userActed(); }

// Unlike the other two forms, opening this one does not count as an act of the user, so an
// ended-session notice stays readable.
void LoginView::loginPageInit() { clearErrors(); }

void LoginView::registrationPageInit() {
    userActed();
    clearErrors();
    // Must follow clearErrors, which empties the same string. The rule is shown as a hint at
    // first; a rejected password keeps the text and only turns the hint flag off.
    set_passwordErrorString(passwordRuleText());
    set_isPasswordHint(true);
}

void LoginView::restorePageInit() {
    userActed();
    clearErrors();
}

bool LoginView::checkEmail(const QString& login) {
    if (login.isEmpty()) {
        set_loginErrorString(tr("Enter E-mail"));
        return false;
    }
    if (!validateLogin(login)) {
        set_loginErrorString(tr("Wrong login!"));
        return false;
    }
    set_loginErrorString(QString());
    return true;
}

bool LoginView::validateLogin(const QString& login) const {
    QString copy = login;
    // A validator takes its text and cursor by non-const reference and may alter them, hence the
    // copies. An Intermediate result, meaning unfinished input, counts as invalid.
    int position = 0;
    return EmailValidator().validate(copy, position) == QValidator::Acceptable;
}

bool LoginView::validatePassword(const QString& password) const { return passwordRule().match(password).hasMatch(); }

void LoginView::loginRequested(const QString& login, const QString& password) {
    userActed();
    set_serviceErrorString(QString());  // about the request before; a new one is made, or a field is wrong
    const bool passwordOk = !password.isEmpty();
    if (passwordOk) {
        set_passwordErrorString(QString());
    } else {
        set_passwordErrorString(tr("Enter Password"));
        // The same string also carries the sign-up form's hint, so the flag tells the page that
        // this text is an error.
        set_isPasswordHint(false);
    }
    // Checked even when the password is missing, so that both fields show their errors after one
    // attempt.
    const bool emailOk = checkEmail(login);
    if (!passwordOk || !emailOk || !presenter) return;
    clearErrors();
    // The password goes as typed: blanks can be part of it. Only the address is trimmed.
    presenter->login(login.trimmed().toStdString(), password.toStdString());
}

void LoginView::registrationRequested(const QString& login, const QString& password) {
    userActed();
    set_serviceErrorString(QString());
    if (password.isEmpty() || !validatePassword(password)) {
        // The rule's text is already in passwordErrorString from registrationPageInit; only its
        // role changes from hint to error.
        set_isPasswordHint(false);
        // The result is not needed, as the password already stops the request; the call is for the
        // address's error text.
        checkEmail(login);
        return;
    }
    if (!checkEmail(login) || !presenter) return;
    // The password has passed, so the rule goes back to being a hint while the request runs.
    set_isPasswordHint(true);
    presenter->registerAccount(login.trimmed().toStdString(), password.toStdString());
}

void LoginView::accountRestorationRequested(const QString& login) {
    userActed();
    set_serviceErrorString(QString());
    if (!checkEmail(login) || !presenter) return;
    clearErrors();
    presenter->recoverPassword(login.trimmed().toStdString());
}

void LoginView::removeDeviceRequested() {
    // The page has to set device2Remove before calling this, since the identifier is read from
    // that property.
    if (presenter) presenter->kickDevice(device2Remove().toStdString());
}

void LoginView::gotoLogin() { emit gotoLoginPage(); }

void LoginView::gotoDeviceManagement() { emit gotoDevicesPage(); }

void LoginView::onLoginSucceeded() { context()->loginSucceded(); }

void LoginView::showLoginError(const std::string& text) { set_serviceErrorString(QString::fromStdString(text)); }

void LoginView::setDevices(const LoginInfo& info) {
    // The copy outlives the answer and lets a change of palette refill the rows without another
    // request.
    shownDevices = info.clients;
    devices->fill(shownDevices, context()->style());
}

void LoginView::setUserDevicesLink(const std::string& link) { set_userDevicesLink(QString::fromStdString(link)); }

QString LoginView::notKeptSentence(ISettingsRepository::TokenStorage reason) {
    // NotWritten has advice of its own about the disk and folder rights; any other reason gets the
    // sentence about protecting the session.
    if (reason == ISettingsRepository::TokenStorage::NotWritten)
        return tr(
            "Your sign-in cannot be kept on this computer: the program's settings file cannot be written, so "
            "your session was not stored. Make sure the disk is not full and your user account may write to "
            "its own folders, then sign in again.");
    return tr(
        "Your sign-in cannot be kept on this computer: the system could not protect your session for your user "
        "account, so it was not stored. Sign out of Windows and sign in to it again, then sign in here once more.");
}

void LoginView::showReleaseFailing(bool failing) {
    set_trafficNotice(failing ? tr("The VPN service has not turned the kill switch off yet, so your traffic may be "
                                   "held. Retrying…")
                              : QString());
}

void LoginView::showSessionEnded(bool shown) {
    // The flag is stored for the language handler set up in attach, which calls this method again
    // with it.
    sessionEnded = shown;
    set_sessionEndedText(shown ? failureText({RequestFailure::Kind::SessionOver, {}, {}}) : QString());
}

void LoginView::showSignInNotKept(ISettingsRepository::TokenStorage reason) {
    // Set before the signal, so that a handler reading notKeptText finds the reason for this
    // sign-in and not an earlier one.
    set_notKeptText(notKeptSentence(reason));
    emit signInNotKept();
}
