// The requests a user makes before being signed in: sign-in (optionally signing out one
// device at the device limit), registration and password recovery. Each answer's token and
// the e-mail are stored in the settings before the caller sees the answer. Errors keep their
// type: the service's answer (ReplyError), a reply that cannot be read (ReplyNotUnderstood),
// the HTTP client's errors, SignInNotKept; never LogoutException.
#pragma once

#include <string>

#include "repository/LoginInfo.h"
#include "rx/rx.h"

class ILoginRepository {
 public:
    virtual ~ILoginRepository() = default;
    virtual rx::observable<LoginInfo> login(const std::string& email, const std::string& password,
                                            const std::string& clientToKick) = 0;
    virtual rx::observable<LoginInfo> registerAccount(const std::string& email, const std::string& password) = 0;
    virtual rx::observable<LoginInfo> recoverPassword(const std::string& email) = 0;
};
