/*
 * Checks how a failed HTTP request is put into words: URL, status and body go into
 * httpErrorText(), which returns one string with an optional hint and an optional response part.
 * That finished text is then handed to HttpException, which carries it beside the status and the
 * untouched body.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/requests_exception.h"

namespace {

requests::Request requestFor(const std::string& url) {
    requests::Request request;
    request.url = url;
    return request;
}

TEST(HttpErrorText, StatusHintAndBody) {
    const auto request = requestFor("http://127.0.0.1:8080/x");
    struct Case {
        int status;
        std::string body, text;
    };
    // A status without a hint gets no parentheses, and an empty body gets no "Response:" line.
    const Case cases[] = {
        {418, "", "HTTP 418 for URL: http://127.0.0.1:8080/x"},
        {401, R"({"error":"x"})",
         "HTTP 401 for URL: http://127.0.0.1:8080/x (Unauthorized - check authentication)\nResponse: "
         "{\"error\":\"x\"}"},
        {404, "", "HTTP 404 for URL: http://127.0.0.1:8080/x (Not Found - check URL)"},
        {429, "", "HTTP 429 for URL: http://127.0.0.1:8080/x (Rate Limited - too many requests)"},
        {503, "", "HTTP 503 for URL: http://127.0.0.1:8080/x (Service Unavailable)"},
        {-1, "", "HTTP -1 for URL: http://127.0.0.1:8080/x"},
        {100, "", "HTTP 100 for URL: http://127.0.0.1:8080/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(requests::httpErrorText(request, c.status, c.body), c.text);
}

TEST(HttpErrorText, LongBodiesAreCutAndHostsMasked) {
    const auto request = requestFor("https://api.example.com/v1/account");
    const std::string body600(600, 'b');
    const std::string text = requests::httpErrorText(request, 500, body600);
    // The host keeps its first five characters and the other ten become stars; the body stops
    // after 500 characters, marked by "...".
    EXPECT_EQ(text, "HTTP 500 for URL: https://api.e**********/v1/account (Internal Server Error)\nResponse: " +
                        std::string(500, 'b') + "...");
    // Exactly at the limit: 500 characters are shown whole, without the dots.
    const std::string body500(500, 'c');
    const std::string whole = requests::httpErrorText(request, 502, body500);
    EXPECT_EQ(whole.substr(whole.find("Response: ")), "Response: " + body500);

    const requests::HttpException error(text, 500, body600);
    EXPECT_EQ(error.responseBody, body600);  // whole, not masked
    EXPECT_EQ(error.statusCode, 500);
    EXPECT_TRUE(error.details.empty());
    // Handlers that catch the base type must see the same text.
    const requests::Exception& base = error;
    EXPECT_EQ(std::string(base.what()), text);
}

}  // namespace
