/*
 * Passes a failed background refresh to the installed logout function, or to routeSessionError
 * while none is installed.
 */
#include "repository/RepositoryLink.h"

#include "repository/LogoutException.h"

#include <mutex>

namespace {

std::mutex& linkMutex() {
    static std::mutex m;
    return m;
}

LogoutRethrower& installed() {
    static LogoutRethrower r;
    return r;
}

}  // namespace

void setRepositoryLogoutHandler(LogoutRethrower rethrower) {
    std::lock_guard<std::mutex> lock(linkMutex());
    installed() = std::move(rethrower);
}

void repositoryRethrowLogout(std::exception_ptr error, const std::function<void(std::exception&)>& handler) {
    LogoutRethrower r;
    {
        // Only the copy is made under the lock, so the provider may install another one without
        // deadlocking.
        std::lock_guard<std::mutex> lock(linkMutex());
        r = installed();
    }
    if (r) {
        r(error, handler);
        return;
    }
    routeSessionError(error, {}, handler);
}
