// What the sign-in pages' presenter calls on its view.
#pragma once

#include <string>

#include "repository/LoginInfo.h"
#include "settings/ISettingsRepository.h"

class ILoginView {
 public:
    virtual ~ILoginView() = default;
    virtual void onLoginSucceeded() = 0;
    virtual void showLoginError(const std::string& text) = 0;
    virtual void showRegistrationError(const std::string& text) = 0;
    virtual void switch2AccountRecoveryPage() = 0;
    virtual void showRecoveryError(const std::string& text) = 0;
    virtual void gotoLoginPage() = 0;
    virtual void gotoDevicesPage() = 0;
    // The account's signed-in devices, for the device-limit page.
    virtual void setDevices(const LoginInfo& info) = 0;
    virtual void showBusyIndicator() = 0;
    virtual void hideBusyIndicator() = 0;
    virtual void setUserDevicesLink(const std::string& link) = 0;
    // The service would sign the user in, but this computer cannot keep the session (`reason`):
    // the user is told why, and stays signed out on the page as it was.
    virtual void showSignInNotKept(ISettingsRepository::TokenStorage reason) = 0;
    // The VPN service refuses to let go of the kill switch's block a sign-out released (the
    // release is asked again meanwhile): the user is told that traffic may be held, until it goes.
    virtual void showReleaseFailing(bool failing) = 0;
    // The service ended the session that signed the user out (not the user): the page says so
    // while `shown`.
    virtual void showSessionEnded(bool shown) = 0;
};
