// State and steps of FirebaseMessaging: the web-push keys, the ids written by a
// registration, the TLS socket to the MCS endpoint and the current Client. The
// request builders and reply parsers are plain functions so they can be checked
// on their own.
#pragma once

#include "FirebaseMessaging.h"

#include <QObject>

#include <string>
#include <utility>

class Client;
class QSslSocket;

class FirebaseMessaging::Impl : public QObject {
 public:
    Impl();
    ~Impl() override;

    // Device check-in and GCM registration.
    rx::observable<std::pair<std::string, std::string>> checkin(const std::string& androidId,
                                                                const std::string& securityToken);
    rx::observable<std::string> registerGcm(std::string androidId, std::string securityToken);
    static rx::observable<std::string> postCheckin(const std::string& request);
    // Throws "checkin failed" for a reply that does not parse or lacks either id.
    static std::pair<std::string, std::string> parseCheckinResponse(const std::string& body);
    // Throws "error occured: <reply>" for an error reply, and an error for any
    // reply that is not "token=<non-empty token>".
    static std::string parseRegisterResponse(const std::string& body);

    // Firebase installation and FCM registration.
    rx::observable<std::string> createInstallation();
    rx::observable<std::string> registerFcm(const std::string& authToken);
    static std::string parseInstallationResponse(const std::string& body);
    static std::string parseFcmRegistrationResponse(const std::string& body);
    static std::string makeInstallationId();
    static std::string installationBody(const std::string& fid);
    static std::string fcmBody(const std::string& gcmToken, const std::string& publicKey,
                               const std::string& authSecret);

    // Listening.
    rx::observable<std::string> startMcs(const Credentials& credentials);
    void connectSocket();
    void abortSocket();

    std::string privateKey;
    std::string publicKey;
    std::string authSecret;
    Client* client = nullptr;
    std::string androidId;
    std::string securityToken;
    std::string gcmToken;
    std::shared_ptr<IPersistentIdsStorage> storage;
    QSslSocket* socket = nullptr;
};
