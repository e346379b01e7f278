// The service's web API on 127.0.0.1 over HTTPS, for the transport: every POST is
// recorded and answered from a per-path script (status, body), 404 when unscripted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace websim {

struct ApiRequest {
    std::string method, path, body, contentType, host;
    std::multimap<std::string, std::string> headers;
    std::vector<std::pair<std::string, std::string>> files;  // part name -> content
};

class WebApiSimulator {
public:
    WebApiSimulator(const std::string& certPath, const std::string& keyPath, uint16_t port = 0);
    ~WebApiSimulator();
    WebApiSimulator(const WebApiSimulator&) = delete;
    WebApiSimulator& operator=(const WebApiSimulator&) = delete;

    uint16_t port() const { return port_; }
    void reply(const std::string& path, int status, std::string body);
    std::vector<ApiRequest> requests() const;
    void stop();

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<int, std::string>> replies_;
    std::vector<ApiRequest> requests_;
};

}  // namespace websim
