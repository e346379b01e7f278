// A DNS-over-TLS resolver on 127.0.0.1: length-framed DNS messages over TLS, each
// connection answered by the script (TXT payload, no TXT, hang, wrong payload key).
#pragma once

#include "ResolverScript.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace websim {

class DotSimulator {
 public:
    DotSimulator(const std::string& certPath, const std::string& keyPath, uint16_t port = 0);
    ~DotSimulator();
    DotSimulator(const DotSimulator&) = delete;
    DotSimulator& operator=(const DotSimulator&) = delete;

    uint16_t port() const { return port_; }
    void setScript(ResolverScript script) { behaviour_.setScript(std::move(script)); }
    std::vector<std::string> askedNames() const { return behaviour_.askedNames(); }
    int connectionCount() const { return connections_.load(); }
    void stop();

 private:
    void acceptLoop();
    void serve(int fd);

    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::set<int> openFds_;
    ResolverBehaviour behaviour_;
};

}  // namespace websim
