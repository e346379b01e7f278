#include "app/RethrowLogout.h"

#include <spdlog/spdlog.h>

#include "app/TKXApplication.h"
#include "repository/LogoutException.h"

void rethrowLogout(std::exception_ptr error, const std::function<void(std::exception&)>& onError) {
    spdlog::warn("logout requested");
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const LogoutException&) {
        if (TKXApplication* app = TKXApplication::instance()) {
            // A sign-out under way keeps its overlay until it ends; the request joins it.
            if (!app->isSigningOut()) emit app->hideBusy();
            emit app->forceLogoutRequested();
        }
    } catch (std::exception& e) {
        if (onError) onError(e);
    } catch (...) {
    }
}

bool isLogoutException(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const LogoutException&) {
        return true;
    } catch (...) {
        return false;
    }
}
