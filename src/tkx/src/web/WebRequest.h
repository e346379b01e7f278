// One web-API request: the API path (without leading "/"), the body (or, for a file
// upload, the local path of the file) and the request headers.
#pragma once

#include <string>
#include <unordered_map>

struct WebRequest {
    std::string path;
    std::string body;
    std::unordered_map<std::string, std::string> headers;
};
