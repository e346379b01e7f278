// The sign-in pages' logic: sends sign-in, registration, recovery and the sign-out of one device
// at the device limit, and turns each answer into the page it leads to; tells the page while the
// VPN service refuses to release the kill switch's block (after a sign-out it may still hold the
// user's traffic), and, after a sign-out the service made, why the user is signed out, until the
// user does something on the page. Answers reach the view on the GUI thread through mainThread.
#pragma once

#include <memory>
#include <string>

#include "presenters/ILoginView.h"
#include "repository/ILoginRepository.h"
#include "rx/rx.h"
#include "settings/ISettingsRepository.h"
#include "vpn/IVpnController.h"

class LoginPresenter {
 public:
    // `vpn`: whose refused release is told (none: nothing is).
    LoginPresenter(ILoginView* view, std::unique_ptr<ILoginRepository> loginRepository,
                   std::shared_ptr<ISettingsRepository> settings, rx::coordination mainThread,
                   std::shared_ptr<IVpnController> vpn = nullptr);
    // Hides the busy overlay and drops every answer still to come.
    ~LoginPresenter();
    LoginPresenter(const LoginPresenter&) = delete;
    LoginPresenter& operator=(const LoginPresenter&) = delete;

    void login(const std::string& email, const std::string& password);
    // Signs in again with the last credentials, signing the device `deviceId` out.
    void kickDevice(const std::string& deviceId);
    void registerAccount(const std::string& email, const std::string& password);
    void recoverPassword(const std::string& email);
    // The service ended the session the page follows: the page says so until userActed.
    void tellSessionEnded();
    // The user typed, asked for something or changed the form: what was told of the ended
    // session has been read.
    void userActed();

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
    // The page says that the service ended the session.
    bool sessionEndedShown = false;
};
