// The common error end of the GUI program's pipelines: a LogoutException becomes a forced
// sign-out on the application object (busy overlay hidden unless a sign-out already runs,
// forceLogoutRequested), any other standard exception goes to the caller's handler. Safe on
// any thread: the signals reach the GUI thread through their queued connections.
#pragma once

#include <exception>
#include <functional>

void rethrowLogout(std::exception_ptr error, const std::function<void(std::exception&)>& onError = {});

// Whether the error is a LogoutException.
bool isLogoutException(const std::exception_ptr& error);
