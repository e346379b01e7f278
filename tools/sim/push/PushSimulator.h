// A stand-in for the push services on 127.0.0.1, for tests and the demo: the
// device check-in and GCM registration, the installations and FCM
// registrations endpoints (one HTTPS port), and the MCS endpoint (its own TLS
// port). It checks what the receiver sends against the deployment values,
// answers as the service would, can be told to fail in the ways the receiver
// must survive, and pushes messages encrypted for the registered receiver.
#pragma once

#include "McsServer.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace pushsim {

enum class Endpoint { Checkin, Gcm, Installation, Fcm };

enum class Fault {
    None,
    HttpError,     // status 500
    Garbage,       // a body that is not what the endpoint returns
    MissingIds,    // check-in: a response without android id and security token
    ErrorReply,    // GCM: "Error=PHONE_REGISTRATION_ERROR"
    EmptyToken,    // GCM "token=", installation / FCM: "" as the token
    NonTextToken,  // installation / FCM: a number as the token
    Slow,          // the normal reply, after three seconds
};

class PushSimulator {
 public:
    PushSimulator(const std::string& certPath, const std::string& keyPath);
    // The MCS endpoint with a certificate of its own.
    PushSimulator(const std::string& certPath, const std::string& keyPath, const std::string& mcsCertPath,
                  const std::string& mcsKeyPath);
    ~PushSimulator();

    std::uint16_t httpsPort() const { return httpsPort_; }
    McsServer& mcs() { return *mcs_; }

    void setFault(Endpoint endpoint, Fault fault);

    // Encrypts `text` for the last registered receiver and queues it on the MCS
    // endpoint. Returns the message's persistent id; throws when no receiver has
    // registered with this simulator.
    std::string push(const std::string& text);

    // "checkin", "register", "installation", "fcm", in the order received.
    std::vector<std::string> requestLog() const;
    // Every way a request differed from what the service expects.
    std::vector<std::string> violations() const;

 private:
    struct Device {
        std::string securityToken;
    };
    struct Subscription {
        std::string publicKey;  // raw bytes
        std::string authSecret;
    };

    // One handler per path of the HTTPS port (all POST); installRoutes enters each row.
    using Handler = void (PushSimulator::*)(const httplib::Request&, httplib::Response&);
    struct Route {
        std::string path;
        Handler handler;
    };
    static const std::vector<Route>& routes();
    void installRoutes();
    void checkin(const httplib::Request& req, httplib::Response& res);
    void registerGcm(const httplib::Request& req, httplib::Response& res);
    void installation(const httplib::Request& req, httplib::Response& res);
    void registerFcm(const httplib::Request& req, httplib::Response& res);
    void checkCommonHeaders(const httplib::Request& req, const std::string& what);
    void tokenReply(httplib::Response& res, Endpoint e, const std::string& member, const std::string& token);

    void record(const std::string& what);
    void violation(const std::string& what);
    Fault fault(Endpoint e) const;
    std::string checkLogin(const mcs_proto::LoginRequest& login) const;

    std::unique_ptr<httplib::SSLServer> https_;
    std::unique_ptr<McsServer> mcs_;
    std::uint16_t httpsPort_ = 0;
    std::thread httpsThread_;

    mutable std::mutex mutex_;
    std::map<Endpoint, Fault> faults_;
    std::map<std::string, Device> devices_;              // by android id
    std::map<std::string, std::string> gcmTokens_;       // GCM token -> android id
    std::map<std::string, bool> authTokens_;             // issued installation auth tokens
    std::map<std::string, Subscription> subscriptions_;  // by FCM token
    std::string lastFcmToken_;
    std::vector<std::string> log_;
    std::vector<std::string> violations_;
    std::uint64_t counter_ = 0;
};

}  // namespace pushsim
