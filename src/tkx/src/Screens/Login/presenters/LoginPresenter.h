// The sign-in pages' logic: sends sign-in, registration, recovery and the sign-out of one device
// at the device limit, and turns each answer into the page it leads to. Answers reach the view
// on the GUI thread through mainThread.
#pragma once

#include <memory>
#include <string>

#include "presenters/ILoginView.h"
#include "repository/ILoginRepository.h"
#include "rx/rx.h"
#include "settings/ISettingsRepository.h"

class LoginPresenter {
 public:
    LoginPresenter(ILoginView* view, std::unique_ptr<ILoginRepository> loginRepository,
                   std::shared_ptr<ISettingsRepository> settings, rx::coordination mainThread);
    // Hides the busy overlay and drops every answer still to come.
    ~LoginPresenter();
    LoginPresenter(const LoginPresenter&) = delete;
    LoginPresenter& operator=(const LoginPresenter&) = delete;

    void login(const std::string& email, const std::string& password);
    // Signs in again with the last credentials, signing the device `deviceId` out.
    void kickDevice(const std::string& deviceId);
    void registerAccount(const std::string& email, const std::string& password);
    void recoverPassword(const std::string& email);

 private:
    // `updateLink`: a first sign-in answer brings the device page's address; a kick's does not.
    void handleSignIn(const LoginInfo& info, bool updateLink);

    ILoginView* view;
    std::unique_ptr<ILoginRepository> loginRepository;
    std::shared_ptr<ISettingsRepository> settings;
    rx::coordination mainThread;
    rx::composite_subscription subscriptions;
    // The credentials of the last sign-in or registration, sent again to sign a device out.
    std::string email;
    std::string password;
};
