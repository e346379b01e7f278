#include "web/WebDataSource.h"

#include "web/WebAppLink.h"
#include "web/WebExecuter.h"

#include <stdexcept>

rx::observable<std::string> WebDataSource::read(std::string /*group*/, std::string key, std::string body) {
    WebRequest request;
    request.path = std::move(key);
    request.body = std::move(body);
    request.headers = {{"Content-Type", "text/html; charset=UTF-8"}};
    const auto executer = appWebExecuter();
    if (!executer)
        return rx::observable<>::error<std::string>(
            std::make_exception_ptr(std::runtime_error("web executer is not available")));
    return executer->request(std::move(request));
}

void WebDataSource::write(std::string, std::string, std::string) {}

void WebDataSource::remove(std::string, std::string) {}

void WebDataSource::removeGroup(std::string) {}
