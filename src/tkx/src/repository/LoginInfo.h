// The answer to a sign-in, registration or recovery request: the session token and, when
// the account is at its device limit, the devices signed in to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ClientDevice {
    std::string id;
    std::string platform;
    std::string name;
    bool is_tv = false;
    std::uint64_t last_activity = 0;  // seconds since the Unix epoch; 0: unknown
    std::string platform_code;
};

struct LoginInfo {
    std::string env;
    std::string token;
    bool logged = false;
    std::vector<ClientDevice> clients;
    bool max_logins_reached = false;
    std::string clients_url;
};
