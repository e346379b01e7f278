// The sign-in pages' QML object (LoginView): checks what the user typed, shows the error texts
// under the fields, sends the requests through its presenter and holds the device-limit list.
#pragma once

#include <QColor>
#include <QString>
#include <memory>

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
    TKX_VIEW_PROPERTY(QString, loginErrorString)
    TKX_VIEW_PROPERTY(QString, passwordErrorString)
    TKX_VIEW_PROPERTY(bool, isPasswordHint)
    // Why the last sign-in could not be kept on this computer, in a sentence (signInNotKept).
    TKX_VIEW_PROPERTY(QString, notKeptText)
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
    // ("/pp") as rich text, the links' text in `linkColor` and not underlined (rich text would
    // draw them in its own blue otherwise).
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
    Q_INVOKABLE bool validateLogin(const QString& login) const;
    Q_INVOKABLE bool validatePassword(const QString& password) const;

    void onLoginSucceeded() override;
    void showLoginError(const std::string& text) override;
    void showRegistrationError(const std::string& text) override { showLoginError(text); }
    void showRecoveryError(const std::string& text) override { showLoginError(text); }
    void setDevices(const LoginInfo& info) override;
    void setUserDevicesLink(const std::string& link) override;
    void showSignInNotKept(ISettingsRepository::TokenStorage reason) override;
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

    std::unique_ptr<LoginPresenter> presenter;
    DeviceModel* devices;
    RootContextProperties published;
};
