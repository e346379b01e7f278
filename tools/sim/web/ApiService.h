// The simulated service behind the web API's paths: it checks each request's method,
// headers and JSON body, and answers from the account store and the fixtures as the
// service would (sign-in with the device limit, registration, recovery, account data,
// server list and templates, texts, country lists, promo codes, push tokens).
#pragma once

#include <memory>
#include <string>

#include "AccountStore.h"
#include "ServiceFixtures.h"

namespace websim {

struct ServiceReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class ApiService {
public:
    // `domain`: the API domain (host[:port]) that the server list and links name.
    explicit ApiService(const std::string& domain);

    // `path` without the leading "/"; unknown paths answer 404.
    ServiceReply handle(const std::string& method, const std::string& path, const std::string& contentType,
                        const std::string& body);
    // A GET of a flag picture ("/flags/<code>.png"), or 404.
    ServiceReply flag(const std::string& path) const;
    // A GET of an update feed under the account's updates URL
    // ("/updates/win/[beta/]appcast_<en|ru>.xml"), or 404.
    ServiceReply appcast(const std::string& path) const;
    // Whether `path` is one the service answers.
    static bool knows(const std::string& path);

    AccountStore& store() { return store_; }
    const ServiceFixtures& fixtures() const { return fixtures_; }

private:
    ServiceReply signedIn(const std::string& path, const nlohmann::json& body, const SimSession& session);

    std::string domain_;
    ServiceFixtures fixtures_;
    AccountStore store_;
};

}  // namespace websim
