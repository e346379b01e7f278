#include "app/RethrowLogout.h"

#include <spdlog/spdlog.h>

#include "app/TKXApplication.h"
#include "repository/LogoutException.h"

void rethrowLogout(std::exception_ptr error, const std::function<void(std::exception&)>& onError) {
    routeSessionError(
        error,
        [] {
            // Only here does a sign-out start: other failures leave the session as it is.
            spdlog::warn("logout requested");
            if (TKXApplication* app = TKXApplication::instance()) {
                // A sign-out under way keeps its overlay until it ends; the request joins it.
                if (!app->isSigningOut()) emit app->hideBusy();
                emit app->forceLogoutRequested();
            }
        },
        onError);
}
