// The API domain and its pre-resolved IPv4 addresses that one request runs against.
#pragma once

#include <string>
#include <vector>

struct DomainInfo {
    std::string domain;
    std::vector<std::string> addresses;
};
