// The end of a sign-in (or registration) that the service would grant but that this computer
// cannot keep: the session token cannot be stored, so the user would be signed out at once. The
// sign-in pages tell the user why instead of going on; `reason` says what failed.
#pragma once

#include <stdexcept>

#include "settings/ISettingsRepository.h"

class SignInNotKept : public std::runtime_error {
 public:
    explicit SignInNotKept(ISettingsRepository::TokenStorage reason)
        : std::runtime_error(reason == ISettingsRepository::TokenStorage::NotWritten
                                 ? "the session could not be stored: the settings file cannot be written"
                                 : "the session could not be stored: the token could not be protected for this user"),
          reason(reason) {}

    ISettingsRepository::TokenStorage reason;
};
