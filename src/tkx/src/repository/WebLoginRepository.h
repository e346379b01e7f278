// Sign-in, registration and recovery against the web API. The login page makes one for its
// own lifetime; it must outlive every subscription to what it returns. A sign-in or registration
// whose session this computer cannot keep ends with SignInNotKept, and none is asked for while
// the session token cannot be protected.
#pragma once

#include <memory>

#include "repository/ILoginRepository.h"

class ISettingsRepository;
class WebExecuter;

class WebLoginRepository : public ILoginRepository {
 public:
    WebLoginRepository(std::shared_ptr<WebExecuter> executer, std::shared_ptr<ISettingsRepository> settings);

    rx::observable<LoginInfo> login(const std::string& email, const std::string& password,
                                    const std::string& clientToKick) override;
    rx::observable<LoginInfo> registerAccount(const std::string& email, const std::string& password) override;
    rx::observable<LoginInfo> recoverPassword(const std::string& email) override;

 private:
    // `opensSession`: a sign-in or a registration, whose session token must be kept (see
    // SignInNotKept); a session that could not be kept is not asked for.
    rx::observable<LoginInfo> exchange(const std::string& path, std::string body, const std::string& email,
                                       bool opensSession);

    std::shared_ptr<WebExecuter> executer;
    std::shared_ptr<ISettingsRepository> settings;
};
