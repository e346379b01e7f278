/*
 * Carries the sign-in pages' requests to the repository and their answers back to the view. Each
 * request shows the busy overlay, is observed on the main thread and ends either in a step to
 * another page or in showFailure. The credentials of the last sign-in or registration stay in the
 * presenter, because kickDevice repeats the sign-in with them. The subscriptions share one
 * container, which the destructor empties so that no late answer reaches a dead presenter or view.
 */
#include "presenters/LoginPresenter.h"

#include "RequestFailure.h"
#include "repository/SignInNotKept.h"

namespace {

// The failure of a request to the view: a session this computer cannot keep is told in its own
// words, anything else under the address as the service's answer or what happened in the user's
// words (the repository logged the detail).
void showFailure(ILoginView* view, rx::error_ptr error, void (ILoginView::*showError)(const std::string&)) {
    // The overlay goes first, so that whichever message follows is not shown beneath it.
    view->hideBusyIndicator();
    try {
        // An exception pointer reveals its type only when thrown again. SignInNotKept leaves
        // through its own handler; anything else falls out of the empty one and is classified
        // below.
        std::rethrow_exception(error);
    } catch (const SignInNotKept& notKept) {
        return view->showSignInNotKept(notKept.reason);
    } catch (...) {
    }
    (view->*showError)(failureText(classifyFailure(error)).toStdString());
}

}  // namespace

LoginPresenter::LoginPresenter(ILoginView* view, std::unique_ptr<ILoginRepository> loginRepository,
                               std::shared_ptr<ISettingsRepository> settings, rx::coordination mainThread,
                               std::shared_ptr<IVpnController> vpn)
    : view(view),
      loginRepository(std::move(loginRepository)),
      settings(std::move(settings)),
      mainThread(std::move(mainThread)) {
    if (!vpn) return;
    // The constructor's mainThread parameter has already been moved from, so the member has to be
    // named through this. An error on this stream is swallowed and leaves the last notice as it
    // was.
    subscriptions.add(
        vpn->killSwitchReleaseFailing()
            .observe_on(this->mainThread)
            .subscribe([view](bool failing) { view->showReleaseFailing(failing); }, [](rx::error_ptr) {}));
}

LoginPresenter::~LoginPresenter() {
    // The view is called here, so it must still be alive when its presenter is destroyed.
    view->hideBusyIndicator();
    subscriptions.unsubscribe();
}

void LoginPresenter::tellSessionEnded() {
    sessionEndedShown = true;
    view->showSessionEnded(true);
}

void LoginPresenter::userActed() {
    // Runs at every keystroke, so the view is called only when there is a notice to take away.
    if (!sessionEndedShown) return;
    sessionEndedShown = false;
    view->showSessionEnded(false);
}

void LoginPresenter::login(const std::string& email, const std::string& password) {
    // Kept before the request is sent, since an answer at the device limit leads to kickDevice,
    // which needs them.
    this->email = email;
    this->password = password;
    view->showBusyIndicator();
    subscriptions.add(
        loginRepository->login(email, password, "")
            .observe_on(mainThread)
            .subscribe([this](const LoginInfo& info) { handleSignIn(info, true); },
                       [this](rx::error_ptr error) { showFailure(view, error, &ILoginView::showLoginError); }));
}

void LoginPresenter::kickDevice(const std::string& deviceId) {
    // Leaves the devices page before asking, so a failure appears on the sign-in form. If the
    // limit is still reached, handleSignIn opens the devices page again with the new list.
    view->gotoLoginPage();
    view->showBusyIndicator();
    subscriptions.add(
        loginRepository->login(email, password, deviceId)
            .observe_on(mainThread)
            .subscribe([this](const LoginInfo& info) { handleSignIn(info, false); },
                       [this](rx::error_ptr error) { showFailure(view, error, &ILoginView::showLoginError); }));
}

void LoginPresenter::handleSignIn(const LoginInfo& info, bool updateLink) {
    // A successful sign-in keeps the overlay up: the application carries on from here.
    if (!info.max_logins_reached) return view->onLoginSucceeded();
    // Device limit: the user has to choose a device, so the overlay must go. The link and the list
    // are set before the page opens, so it starts with current data.
    view->hideBusyIndicator();
    if (updateLink) view->setUserDevicesLink(info.clients_url);
    view->setDevices(info);
    view->gotoDevicesPage();
}

void LoginPresenter::registerAccount(const std::string& email, const std::string& password) {
    this->email = email;
    this->password = password;
    view->showBusyIndicator();
    subscriptions.add(
        loginRepository->registerAccount(email, password)
            .observe_on(mainThread)
            .subscribe([this](const LoginInfo&) { view->onLoginSucceeded(); },
                       [this](rx::error_ptr error) { showFailure(view, error, &ILoginView::showRegistrationError); }));
}

void LoginPresenter::recoverPassword(const std::string& email) {
    view->showBusyIndicator();
    subscriptions.add(
        loginRepository->recoverPassword(email)
            .observe_on(mainThread)
            .finally([this] { view->hideBusyIndicator(); })
            .subscribe([this](const LoginInfo&) { view->switch2AccountRecoveryPage(); },
                       [this](rx::error_ptr error) { showFailure(view, error, &ILoginView::showRecoveryError); }));
}
