#include "repository/WebLoginRepository.h"

#include "common/mask_host_names.h"
#include "repository/LoginInfoParser.h"
#include "repository/SignInNotKept.h"
#include "settings/ISettingsRepository.h"
#include "web/RequestParams.h"
#include "web/WebExecuter.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

WebLoginRepository::WebLoginRepository(std::shared_ptr<WebExecuter> e, std::shared_ptr<ISettingsRepository> s)
    : executer(std::move(e)), settings(std::move(s)) {}

rx::observable<LoginInfo> WebLoginRepository::login(const std::string& email, const std::string& password,
                                                    const std::string& clientToKick) {
    RequestParams params;
    params.addClientInfo(*executer).setEmail(email).setPassword(password);
    if (!clientToKick.empty()) params.set("client_to_kick", clientToKick);
    return exchange("auth", params.toJson(), email, true);
}

rx::observable<LoginInfo> WebLoginRepository::registerAccount(const std::string& email, const std::string& password) {
    RequestParams params;
    params.addClientInfo(*executer).setEmail(email).set("pw", password);
    return exchange("register-pw", params.toJson(), email, true);
}

rx::observable<LoginInfo> WebLoginRepository::recoverPassword(const std::string& email) {
    RequestParams params;
    params.addClientInfo(*executer).setEmail(email);
    return exchange("recover", params.toJson(), email, false);
}

rx::observable<LoginInfo> WebLoginRepository::exchange(const std::string& path, std::string body,
                                                       const std::string& email, bool opensSession) {
    WebRequest request;
    request.path = path;
    request.body = std::move(body);  // holds the password: never logged
    request.headers = {{"Content-Type", "text/html; charset=UTF-8"}};
    auto e = executer;
    auto s = settings;
    rx::observable<LoginInfo> exchanged =
        e->discoverDomain()
            .flat_map([e, request](const std::string&) { return e->request(request); })
            .map([e, s, path, email](const std::string& reply) {
                spdlog::info("[tkx.auth] {}", fmt::format("/{} ok, to {}", path, maskHostNames(e->currentDomain())));
                LoginInfo info = parseLoginInfo(reply);
                const auto stored = s->setToken(info.token);
                s->setLogin(email);
                // A session this computer cannot keep would sign the user out at once: the page
                // says so instead of going on.
                if (!info.token.empty() && stored != ISettingsRepository::TokenStorage::Stored)
                    throw SignInNotKept(stored);
                return info;
            });
    if (opensSession) {
        // Nor is a session asked for that could not be kept: each try would leave one more
        // session at the service.
        exchanged = rx::observable<>::defer([s, exchanged] {
            return s->canProtectToken() ? exchanged
                                        : rx::observable<>::error<LoginInfo>(
                                              SignInNotKept(ISettingsRepository::TokenStorage::NotProtected));
        });
    }
    // The error goes on as it is: the pages tell its kind in the user's words.
    return exchanged.on_error_resume_next([path](rx::error_ptr error) {
        spdlog::warn("[tkx.auth] {}", fmt::format("/{} error occured: {}", path, maskHostNames(rx::what(error))));
        return rx::observable<>::error<LoginInfo>(error);
    });
}
