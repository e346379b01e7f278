// The simulated service behind the web API's paths: it checks each request's method,
// headers and JSON body, and answers from the account store and the fixtures as the
// service would (sign-in with the device limit, registration, recovery, account data,
// server list and templates, texts, country lists, promo codes, push tokens, the support
// chat with its log upload).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AccountStore.h"
#include "ServiceFixtures.h"
#include "SupportDesk.h"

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
    // The log upload ("support-file"): a multipart form with the session in the headers.
    ServiceReply upload(const std::string& method, const std::string& contentType,
                        const std::multimap<std::string, std::string>& headers, const std::vector<UploadPart>& parts);
    // A GET of a flag picture ("/flags/<code>.png"), or 404.
    ServiceReply flag(const std::string& path) const;
    // A GET of an update feed under the account's updates URL
    // ("/updates/win/[beta/]appcast_<en|ru>.xml"), or 404.
    ServiceReply appcast(const std::string& path) const;
    // Whether `path` is one the service answers.
    static bool knows(const std::string& path);

    AccountStore& store() { return store_; }
    const ServiceFixtures& fixtures() const { return fixtures_; }
    SupportDesk& support() { return support_; }

 private:
    ServiceReply signedIn(const std::string& path, const nlohmann::json& body, const SimSession& session);

    std::string domain_;
    ServiceFixtures fixtures_;
    AccountStore store_;
    SupportDesk support_;
};

}  // namespace websim
