// The simulator's MCS endpoint: a TLS server on 127.0.0.1 that reads the
// client's login request, answers it (or refuses it, answers with garbage,
// stays silent or hangs up, as told), pings, and delivers data messages until
// their persistent ids come back in a later login. Everything it writes goes
// out in small odd-sized pieces, as a real stream may arrive.
#pragma once

#include "mcs.pb.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace pushsim {

enum class LoginMode {
    Accept,   // a login response without error, then pings and messages
    Refuse,   // a login response with an error; the connection stays open
    Garbage,  // a login-response frame whose bytes are not a login response
    Silent,   // no answer at all; the connection stays open
    Close,    // the connection is closed once the request has been read
    NoTls,    // the connection is accepted, the TLS handshake never answered
};

class McsServer {
 public:
    // Checks a login request; returns an empty text when it is acceptable,
    // otherwise why not (a refused login follows).
    using LoginCheck = std::function<std::string(const mcs_proto::LoginRequest&)>;

    McsServer(const std::string& certPath, const std::string& keyPath, LoginCheck check);
    ~McsServer();
    McsServer(const McsServer&) = delete;
    McsServer& operator=(const McsServer&) = delete;

    std::uint16_t port() const { return port_; }

    void setLoginMode(LoginMode mode);
    // Pings while a connection is established; zero sends none.
    void setPingInterval(std::chrono::milliseconds interval);
    // Stop (or resume) writing anything on established connections.
    void setSilent(bool silent);
    // Ends the current connection, as a server going away would.
    void closeConnection();

    // Queues a data message (the serialized DataMessageStanza). It is sent on the
    // established connection, and again after every later login until a login
    // carries its persistent id.
    void queueMessage(const std::string& persistentId, const std::string& stanza);

    std::vector<mcs_proto::LoginRequest> logins() const;
    int heartbeatAcks() const { return acks_.load(); }
    int connections() const { return connections_.load(); }
    // Messages written to a connection so far (re-deliveries counted again).
    int messagesSent() const { return sent_.load(); }
    bool waitForLogins(std::size_t count, std::chrono::milliseconds timeout) const;
    // Run by the waits above, on the waiting thread and with no lock held, every few
    // milliseconds: a waiter on the client program's event-loop thread keeps that loop
    // turning, so the program can go on doing what the wait is for (replacing a
    // receiver, say). Set it before any wait starts.
    void setWaitPump(std::function<void()> pump) { waitPump_ = std::move(pump); }

 private:
    struct Pending {
        std::string persistentId;
        std::string stanza;
        bool sentOnCurrent = false;
    };

    void run();
    void serve(int fd);

    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    LoginCheck check_;
    std::function<void()> waitPump_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<int> acks_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> sent_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    LoginMode mode_ = LoginMode::Accept;
    std::chrono::milliseconds pingInterval_{0};
    bool silent_ = false;
    std::vector<Pending> pending_;
    std::vector<mcs_proto::LoginRequest> logins_;
    std::thread thread_;
};

}  // namespace pushsim
