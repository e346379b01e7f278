/*
 * Carries a failed request's message through a small family of exceptions and builds the text for
 * a failed HTTP status. The message is stored once, and what() hands it out. The text joins the
 * status, URL, a short hint and the start of the response body, then goes through host name
 * masking as a whole.
 */
#include "common/requests_exception.h"

#include "common/mask_host_names.h"

namespace requests {

Exception::Exception(std::string message) : message(std::move(message)) {}
Exception::~Exception() = default;
// The pointer is into the stored message, so it is valid only while this exception lives and its
// message is unchanged.
const char* Exception::what() const noexcept { return message.c_str(); }

CurlException::~CurlException() = default;
const char* CurlException::what() const noexcept { return message.c_str(); }

TimeoutException::~TimeoutException() = default;
const char* TimeoutException::what() const noexcept { return message.c_str(); }

// Only the message reaches what(); a handler that wants the status, body or details must catch
// this type and read its fields.
HttpException::HttpException(std::string message, std::int32_t statusCode, std::string responseBody,
                             std::string details)
    : Exception(std::move(message)),
      statusCode(statusCode),
      responseBody(std::move(responseBody)),
      details(std::move(details)) {}
HttpException::~HttpException() = default;
const char* HttpException::what() const noexcept { return message.c_str(); }

namespace {

// Each hint starts with a space because it is appended straight after the URL; a status not
// listed, such as 418, adds nothing.
const char* hintFor(std::int32_t statusCode) {
    switch (statusCode) {
        case 400:
            return " (Bad Request - check request parameters)";
        case 401:
            return " (Unauthorized - check authentication)";
        case 403:
            return " (Forbidden - check permissions)";
        case 404:
            return " (Not Found - check URL)";
        case 429:
            return " (Rate Limited - too many requests)";
        case 500:
            return " (Internal Server Error)";
        case 502:
            return " (Bad Gateway)";
        case 503:
            return " (Service Unavailable)";
        case 504:
            return " (Gateway Timeout)";
        default:
            return "";
    }
}

}  // namespace

std::string httpErrorText(const Request& request, std::int32_t statusCode, const std::string& body) {
    constexpr size_t kBodyShown = 500;
    std::string text = "HTTP " + std::to_string(statusCode) + " for URL: " + request.url + hintFor(statusCode);
    if (!body.empty()) {
        text += "\nResponse: ";
        // The limit counts bytes: a body of 500 is shown whole, one of 501 as its first 500 and
        // "...".
        if (body.size() > kBodyShown) text.append(body, 0, kBodyShown).append("...");
        else text += body;
    }
    // Masking comes last so that it covers the body excerpt as well as the URL.
    return maskHostNames(text);
}

}  // namespace requests
