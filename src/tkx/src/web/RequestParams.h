// The text parameters of one web-API request, turned into its JSON body: the session
// token, the five facts about the client, and the operation's own fields. The first
// value stored under a name stays.
#pragma once

#include <string>
#include <unordered_map>

class WebExecuter;

class RequestParams {
 public:
    RequestParams() = default;
    explicit RequestParams(std::string token);

    // "platform", "device_id", "build", "subdomain" and "lang" (the executer's lookup label
    // and interface language).
    RequestParams& addClientInfo(const WebExecuter& executer);
    RequestParams& setEmail(std::string email);
    RequestParams& setPassword(std::string password);
    RequestParams& set(std::string name, std::string value);

    // Qt's indented JSON of the pairs, sorted by name, every value a string.
    std::string toJson() const;

    const std::unordered_map<std::string, std::string>& values() const { return values_; }

 private:
    std::unordered_map<std::string, std::string> values_;
};

// The program's build text sent as "build".
inline constexpr const char kClientBuild[] = "4.1.24";
