#include "FirebaseMessaging.h"

#include "Application.h"
#include "Client.h"
#include "FirebaseMessagingImpl.h"
#include "PushConfig.h"
#include "WebPush.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <stdexcept>

FirebaseMessaging::Impl::Impl() : QObject(nullptr) {
    const WebPushKeys keys = generateKeys();
    privateKey = keys.privateKey;
    publicKey = keys.publicKey;
    authSecret = keys.authSecret;
    socket = new QSslSocket(this);
    // Extra trust anchors replace the system's only where the deployment names
    // them (the loopback build's test CA); the peer is verified either way.
    const std::string& bundle = push_config::endpoints().caBundlePath;
    if (!bundle.empty()) {
        QSslConfiguration conf = socket->sslConfiguration();
        conf.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(bundle)));
        socket->setSslConfiguration(conf);
    }
}

FirebaseMessaging::Impl::~Impl() {
    storage.reset();
    delete client;
    client = nullptr;
}

void FirebaseMessaging::Impl::connectSocket() {
    const auto& e = push_config::endpoints();
    socket->connectToHostEncrypted(QString::fromStdString(e.mcsHost), static_cast<quint16>(e.mcsPort),
                                   QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void FirebaseMessaging::Impl::abortSocket() {
    socket->abort();
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
}

rx::observable<std::string> FirebaseMessaging::Impl::startMcs(const Credentials& credentials) {
    Application* app = Application::instance();
    if (!app) throw std::runtime_error("listening needs the receiver's application object");
    delete client;
    client = new Client(credentials, storage, socket, push_config::endpoints().mcsSilenceLimit);
    // The Client's socket handlers and its watchdog belong with the socket.
    client->moveToThread(thread());
    connect(client, &Client::disconnectSocketRequested, this, &Impl::abortSocket);
    connect(client, &Client::connectSocketRequested, this, &Impl::connectSocket);
    Client* current = client;
    Impl* self = this;
    // The old connection is dropped on the socket's thread, in the same run of
    // work as the check-in that leads to the new one. Asked for from here (a
    // worker thread) it was a queued call that could land after the new
    // connection had started, aborting it and cutting its signals: the receiver
    // then waited forever on a socket that was no longer connecting.
    return rx::observable<>::defer([self, current, credentials] {
               emit current->disconnectSocketRequested();
               return self->checkin(credentials.androidId, credentials.securityToken);
           })
        .subscribe_on(app->observeOnMainThread())
        .flat_map(
            [current, credentials](const std::pair<std::string, std::string>&) { return current->start(credentials); });
}

FirebaseMessaging::FirebaseMessaging() : impl(std::make_unique<Impl>()) {}

FirebaseMessaging::~FirebaseMessaging() = default;

void FirebaseMessaging::setPersistentIdsStorage(std::shared_ptr<IPersistentIdsStorage> storage) {
    impl->storage = std::move(storage);
}

rx::observable<Credentials> FirebaseMessaging::registerApp() {
    Impl* d = impl.get();
    return d->checkin(std::string(), std::string())
        .flat_map([d](const std::pair<std::string, std::string>& ids) { return d->registerGcm(ids.first, ids.second); })
        .flat_map([d](const std::string& gcm) {
            d->gcmToken = gcm;
            return d->createInstallation().map(
                [](const std::string& body) { return Impl::parseInstallationResponse(body); });
        })
        .flat_map([d](const std::string& authToken) {
            return d->registerFcm(authToken).map(
                [](const std::string& body) { return Impl::parseFcmRegistrationResponse(body); });
        })
        .map([d](const std::string& token) {
            Credentials c;
            c.privateKey = d->privateKey;
            c.publicKey = d->publicKey;
            c.authSecret = d->authSecret;
            c.androidId = d->androidId;
            c.securityToken = d->securityToken;
            c.token = token;
            return c;
        });
}

rx::observable<std::string> FirebaseMessaging::listen(const Credentials& credentials) {
    Impl* d = impl.get();
    return rx::observable<>::just(0).flat_map([d, credentials](int) { return d->startMcs(credentials); });
}
