// The sign-in pages' QML object (LoginView): checks what the user typed, shows the error texts
// under the fields and a failed request apart from them, sends the requests through its
// presenter and holds the device-limit list.
#pragma once

#include <QColor>
#include <QString>
#include <memory>
#include <vector>

#include "RootContextProperties.h"
#include "ScreensView.h"
#include "models/DeviceModel.h"
#include "presenters/ILoginView.h"
#include "presenters/LoginPresenter.h"
#include "ui/ViewProperty.h"

class LoginView : public ScreensView, public ILoginView {
    Q_OBJECT
    TKX_VIEW_PROPERTY(QString, device2Remove)
    TKX_VIEW_PROPERTY(QString, userDevicesLink)
    // What is wrong with the typed address, or the password, shown under its field.
    TKX_VIEW_PROPERTY(QString, loginErrorString)
    TKX_VIEW_PROPERTY(QString, passwordErrorString)
    // Why the last sign-in, sign-up or recovery failed (the service's answer, or what went wrong
    // in the user's words), shown on the form apart from the fields: nothing typed is wrong.
    TKX_VIEW_PROPERTY(QString, serviceErrorString)
    TKX_VIEW_PROPERTY(bool, isPasswordHint)
    // What the sign-in form's e-mail field holds, kept while the page lives: the form is made
    // anew whenever its tab, or "Back" from the password recovery, brings it back.
    TKX_VIEW_PROPERTY(QString, signInEmail)
    // Why the last sign-in could not be kept on this computer, in a sentence (signInNotKept).
    TKX_VIEW_PROPERTY(QString, notKeptText)
    // While the VPN service refuses to release the kill switch's block: that traffic may be held
    // (the home page's notice in the same words); empty otherwise.
    TKX_VIEW_PROPERTY(QString, trafficNotice)
    // After a sign-out the service made: that the session has ended, until the user does
    // something on the page (types, asks for something, changes the form); empty otherwise.
    TKX_VIEW_PROPERTY(QString, sessionEndedText)
    // The service's web site, whose terms and privacy pages the sign-up form links.
    Q_PROPERTY(QString siteUrl READ siteUrl CONSTANT)

 public:
    // For QML: the view takes the screens context of the engine that makes it.
    explicit LoginView(QObject* parent = nullptr);
    // For C++: the view over `context`, which outlives it.
    explicit LoginView(ScreensContext& context, QObject* parent = nullptr);
    ~LoginView() override;

    static QString passwordRuleText();
    QString siteUrl() const;
    // The sign-up form's sentence with its links to the site's terms ("/tos") and privacy policy
    // ("/pp") as rich text, the links' text in `linkColor` (rich text would draw them in its own
    // blue otherwise) and underlined: a colour alone does not tell a link from the text around it.
    Q_INVOKABLE QString termsText(const QColor& linkColor) const { return termsText(siteUrl(), linkColor); }
    static QString termsText(const QString& siteUrl, const QColor& linkColor);
    DeviceModel* deviceModel() { return devices; }

    Q_INVOKABLE void initialize();
    Q_INVOKABLE void loginPageInit();
    Q_INVOKABLE void registrationPageInit();
    Q_INVOKABLE void restorePageInit();
    Q_INVOKABLE void loginRequested(const QString& login, const QString& password);
    Q_INVOKABLE void registrationRequested(const QString& login, const QString& password);
    Q_INVOKABLE void accountRestorationRequested(const QString& login);
    Q_INVOKABLE void removeDeviceRequested();
    Q_INVOKABLE void gotoLogin();
    Q_INVOKABLE void gotoDeviceManagement();
    // The user typed in a field of the page.
    Q_INVOKABLE void edited();
    Q_INVOKABLE bool validateLogin(const QString& login) const;
    Q_INVOKABLE bool validatePassword(const QString& password) const;

    void onLoginSucceeded() override;
    // Each sets serviceErrorString.
    void showLoginError(const std::string& text) override;
    void showRegistrationError(const std::string& text) override { showLoginError(text); }
    void showRecoveryError(const std::string& text) override { showLoginError(text); }
    void setDevices(const LoginInfo& info) override;
    void setUserDevicesLink(const std::string& link) override;
    void showSignInNotKept(ISettingsRepository::TokenStorage reason) override;
    void showReleaseFailing(bool failing) override;
    void showSessionEnded(bool shown) override;
    static QString notKeptSentence(ISettingsRepository::TokenStorage reason);

 signals:
    // These five are also the view interface's operations of the same names.
    void switch2AccountRecoveryPage();
    void showBusyIndicator();
    void hideBusyIndicator();
    void gotoLoginPage();
    void gotoDevicesPage();
    // A sign-in the service granted cannot be kept on this computer: notKeptText says why.
    void signInNotKept();

 protected:
    void attach(ScreensContext& context) override;

 private:
    // Sets the e-mail's error text; true when the address is acceptable.
    bool checkEmail(const QString& login);
    void clearErrors();
    // The user did something on the page: the presenter hears it.
    void userActed();

    std::unique_ptr<LoginPresenter> presenter;
    DeviceModel* devices;
    // The devices shown, drawn again with the other palette's pictures when it changes.
    std::vector<ClientDevice> shownDevices;
    // sessionEndedText shows (in the interface's language, again after a switch).
    bool sessionEnded = false;
    RootContextProperties published;
};
