// One web-API request: the API path (without leading "/"), the body (or, for a file
// upload, the local path of the file), the request headers, and whether the service may
// receive it twice without harm (a read: it may go on a kept connection, see
// requests::Request::repeatable).
#pragma once

#include <string>
#include <unordered_map>

struct WebRequest {
    std::string path;
    std::string body;
    std::unordered_map<std::string, std::string> headers;
    bool repeatable = false;
};
