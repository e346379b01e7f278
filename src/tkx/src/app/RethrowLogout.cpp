// The application's sign-out funnel (TKXApplication::rethrowLogout, logoutFunnel, forcedSignOut,
// askForcedSignOut).
#include <spdlog/spdlog.h>

#include "app/TKXApplication.h"
#include "repository/LogoutException.h"

namespace {

// Only here does a sign-out start: other failures leave the session as it is.
void forceSignOut(TKXApplication* app) {
    spdlog::warn("logout requested");
    if (!app) return;
    // A sign-out under way keeps its overlay until it ends; the request joins it.
    if (!app->isSigningOut()) emit app->hideBusy();
    app->askForcedSignOut();
}

}  // namespace

void TKXApplication::askForcedSignOut() {
    forcedSignOutAsked = true;
    emit forceLogoutRequested();
}

void TKXApplication::rethrowLogout(std::exception_ptr error, const ErrorHandler& onError) {
    routeSessionError(
        error, [this] { forceSignOut(this); }, onError);
}

ForcedSignOut TKXApplication::forcedSignOut() {
    return [funnel = logoutFunnel()](std::exception_ptr error) { funnel(error, {}); };
}

LogoutRethrower TKXApplication::logoutFunnel() {
    return [app = QPointer<TKXApplication>(this)](std::exception_ptr error, const ErrorHandler& onError) {
        routeSessionError(
            error, [app] { forceSignOut(app.data()); }, onError);
    };
}
