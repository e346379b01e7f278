// How the repository hands a failed background refresh to the application object's logout
// handling (rethrowLogout) without depending on the application library: the application
// installs the provider once at construction; tests install their own.
#pragma once

#include <exception>
#include <functional>

using LogoutRethrower = std::function<void(std::exception_ptr, const std::function<void(std::exception&)>&)>;

// Replaces the installed provider (thread-safe); an empty function restores the default.
void setRepositoryLogoutHandler(LogoutRethrower rethrower);

// The installed provider; without one a LogoutException is dropped and any other standard
// exception goes to `handler`.
void repositoryRethrowLogout(std::exception_ptr error, const std::function<void(std::exception&)>& handler);
