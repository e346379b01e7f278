// The errors of the HTTP client: one family under requests::Exception, delivered to the
// subscriber's on_error. The type tells the kind of failure; what() gives the text,
// in which host names are masked so that logs do not carry them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/request.h"

namespace requests {

struct Exception : std::exception {
    explicit Exception(std::string message);
    ~Exception() override;
    const char* what() const noexcept override;

    std::string message;
};

// A transfer failed in libcurl (network, TLS, resolution) or could not be set up.
struct CurlException : Exception {
    using Exception::Exception;
    ~CurlException() override;
    const char* what() const noexcept override;
};

// The time-out, the connect time-out or the low-speed limit ended the transfer.
struct TimeoutException : Exception {
    using Exception::Exception;
    ~TimeoutException() override;
    const char* what() const noexcept override;
};

// The server answered with a status other than 200-299 and 304.
struct HttpException : Exception {
    HttpException(std::string message, std::int32_t statusCode, std::string responseBody, std::string details = {});
    ~HttpException() override;
    const char* what() const noexcept override;

    std::int32_t statusCode;
    std::string responseBody;  // the whole body as received
    std::string details;       // left empty by the client
};

// "HTTP <code> for URL: <url>", a hint for common codes, then "\nResponse: " and the body
// (cut to 500 bytes followed by "...") when there is one; host names masked.
std::string httpErrorText(const Request& request, std::int32_t statusCode, const std::string& body);

}  // namespace requests
