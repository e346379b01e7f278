// An encrypted-DNS resolver over HTTPS on 127.0.0.1: DNS wire format posted to any
// path (DoH) and JSON answers to GET ...?name=&type=TXT (DoJ), driven by a script.
#pragma once

#include "ResolverScript.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace websim {

class DohSimulator {
 public:
    // Listens on 127.0.0.1 at an ephemeral port (or `port` when not 0) with the given
    // certificate and key.
    DohSimulator(const std::string& certPath, const std::string& keyPath, uint16_t port = 0);
    ~DohSimulator();
    DohSimulator(const DohSimulator&) = delete;
    DohSimulator& operator=(const DohSimulator&) = delete;

    uint16_t port() const { return port_; }
    void setScript(ResolverScript script) { behaviour_.setScript(std::move(script)); }
    std::vector<std::string> askedNames() const { return behaviour_.askedNames(); }
    void stop();

 private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;
    ResolverBehaviour behaviour_;
};

}  // namespace websim
