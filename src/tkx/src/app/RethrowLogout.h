// The error funnel of the GUI program's pipelines: a sign-out reply becomes a forced sign-out
// on the application object (logged, busy overlay hidden unless a sign-out already runs,
// forceLogoutRequested), any other standard exception goes to the caller's handler. Safe on
// any thread: the signals reach the GUI thread through their queued connections.
#pragma once

#include <exception>
#include <functional>

void rethrowLogout(std::exception_ptr error, const std::function<void(std::exception&)>& onError = {});
