#include "WebApiSimulator.h"

#include <httplib.h>

#include <stdexcept>

namespace websim {

WebApiSimulator::WebApiSimulator(const std::string& certPath, const std::string& keyPath, uint16_t port)
    : server_(std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str()))
{
    if (!server_->is_valid()) throw std::runtime_error("web API simulator: bad certificate or key");
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        ApiRequest r;
        r.method = req.method;
        r.path = req.path;
        r.body = req.body;
        r.contentType = req.get_header_value("Content-Type");
        r.host = req.get_header_value("Host");
        for (const auto& [name, value] : req.headers) r.headers.emplace(name, value);
        for (const auto& [name, file] : req.files) r.files.emplace_back(name, file.content);
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(r));
        const std::string key = req.path.size() > 1 ? req.path.substr(1) : std::string();
        auto it = replies_.find(key);
        if (it == replies_.end()) {
            res.status = 404;
            res.set_content("not scripted", "text/plain");
        } else {
            res.status = it->second.first;
            res.set_content(it->second.second, "application/json");
        }
    });
    if (port == 0) {
        port_ = uint16_t(server_->bind_to_any_port("127.0.0.1"));
    } else if (server_->bind_to_port("127.0.0.1", port)) {
        port_ = port;
    }
    if (port_ == 0) throw std::runtime_error("web API simulator: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

WebApiSimulator::~WebApiSimulator() { stop(); }

void WebApiSimulator::reply(const std::string& path, int status, std::string body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = {status, std::move(body)};
}

std::vector<ApiRequest> WebApiSimulator::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void WebApiSimulator::stop()
{
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace websim
