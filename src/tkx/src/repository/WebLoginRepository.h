// Sign-in, registration and recovery against the web API. The login page makes one for its
// own lifetime; it must outlive every subscription to what it returns.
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
    rx::observable<LoginInfo> exchange(const std::string& path, std::string body, const std::string& email);

    std::shared_ptr<WebExecuter> executer;
    std::shared_ptr<ISettingsRepository> settings;
};
