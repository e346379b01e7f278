// What the sign-in pages' presenter calls on its view.
#pragma once

#include <string>

#include "repository/LoginInfo.h"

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
};
