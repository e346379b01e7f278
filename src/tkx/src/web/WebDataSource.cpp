/*
 * Turns a read into a web request, with the key as its path, and leaves the sending to the
 * executer.
 */
#include "web/WebDataSource.h"

#include "web/WebExecuter.h"

#include <stdexcept>

WebDataSource::WebDataSource(std::shared_ptr<WebExecuter> executer) : executer_(std::move(executer)) {
    // Tests the member, because the parameter has already been moved from.
    if (!executer_) throw std::invalid_argument("the web data source needs the web executer");
}

// The group plays no part in the request.
rx::observable<std::string> WebDataSource::read(std::string /*group*/, std::string key, std::string body) {
    WebRequest request;
    request.path = std::move(key);
    request.body = std::move(body);
    request.headers = {{"Content-Type", "text/html; charset=UTF-8"}};
    // The service's data: asking twice changes nothing.
    request.repeatable = true;
    return executer_->request(std::move(request));
}

void WebDataSource::write(std::string, std::string, std::string) {}

void WebDataSource::remove(std::string, std::string) {}

void WebDataSource::removeGroup(std::string) {}
