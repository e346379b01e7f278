/*
 * Drives the receiver from start to quit. Outside standalone mode start() opens the loopback
 * socket, and its connected signal sends the secret and then runs the same initialize() that
 * standalone mode calls directly. From there stored credentials lead straight to listening, while
 * a new registration saves its result first and then listens. Each pipeline is subscribed on a
 * worker thread, but its values and errors come back on the main thread, where the frames are
 * written.
 */
#include "FBManager.h"

#include "Application.h"
#include "CredentialsFile.h"
#include "FirebaseMessaging.h"
#include "LinkFrame.h"
#include "SettingsPersistentIdsStorage.h"
#include "common/safe_ini.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTcpSocket>

#include <optional>
#include <thread>
#include <vector>

class FBManager::Impl : public QObject {
 public:
    Impl(FBManager* owner, const QString& settingsIni) : owner(owner), settingsIni(settingsIni) {}
    ~Impl() override {
        // Unsubscribing comes before the joins: a worker still busy in its pipeline could
        // otherwise hold join() up.
        subscriptions.clear();
        // A worker may still be inside an HTTPS request: it ends within the
        // client's poll step once unsubscribed, and must be gone before the
        // process tears down the TLS library it uses.
        for (auto& worker : workers) worker.join();
    }

    // Runs the pipeline on a worker thread of its own and delivers its values
    // and error on the main thread.
    template <class T, class OnNext, class OnError>
    void subscribeOnWorker(rx::observable<T> pipeline, OnNext onNext, OnError onError) {
        // The same lifetime goes into the shared set and into subscribe(), so clearing the set in
        // the destructor ends this pipeline too.
        rx::composite_subscription lifetime;
        subscriptions.add(lifetime);
        const rx::coordination mainThread = Application::instance()->observeOnMainThread();
        // The captures are copies because the thread outlives this call.
        workers.emplace_back([pipeline, lifetime, mainThread, onNext, onError] {
            pipeline.observe_on(mainThread).subscribe(lifetime, onNext, onError, [] {});
        });
    }

    void initialize();
    void listen(const Credentials& credentials);
    void onRegistered(const Credentials& credentials);
    void onMessage(const std::string& text);
    void onRegisterError(const std::exception_ptr& error);
    void onListenError(const std::exception_ptr& error);
    std::optional<Credentials> loadCredentials() { return ::loadCredentials(settingsIni); }
    bool saveCredentials(const Credentials& credentials) { return ::saveCredentials(settingsIni, credentials); }
    void writeFrame(const QString& key, const std::string& value);

    // The pipelines hold raw pointers into this object; the destructor joins the workers in its
    // body, before the members are destroyed.
    FirebaseMessaging messaging;
    rx::composite_subscription subscriptions;
    std::vector<std::thread> workers;
    FBManager* owner;
    QString settingsIni;
};

// Impl gets this while the later members are still unset, which works because its constructor only
// stores the pointer.
FBManager::FBManager(int port, const QString& settingsIniPath, bool standaloneRun, const QString& secret,
                     QObject* parent)
    : QObject(parent),
      impl(new Impl(this, settingsIniPath)),
      guiPort(port),
      standalone(standaloneRun),
      linkSecret(secret) {
    // One receiver runs at a time: a lock beside its file that names no owner is a killed
    // writer's, and Qt would make every save wait out its stale time.
    safe_ini::takeOverOwnerlessLock(settingsIniPath);
    // The Client created for listening is given this storage, so it is set before start() can run.
    impl->messaging.setPersistentIdsStorage(std::make_shared<SettingsPersistentIdsStorage>(settingsIniPath));
    socket = new QTcpSocket(this);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        qWarning() << "error occured" << error << (socket ? socket->errorString() : QString());
        QCoreApplication::quit();
    });
    connect(socket, &QAbstractSocket::disconnected, QCoreApplication::instance(), &QCoreApplication::quit);
    // With impl as context the connection ends when impl is deleted. The secret is sent before
    // initialize(), which can lead to a token frame.
    connect(socket, &QAbstractSocket::connected, impl, [this] {
        // The GUI drops a connection whose first frame is not this launch's secret.
        impl->writeFrame(link_frame::kAuth, linkSecret.toStdString());
        impl->initialize();
    });
}

FBManager::~FBManager() {
    delete impl;
    impl = nullptr;
}

void FBManager::start() {
    qInfo() << "<< tkxfb: start initialization";
    if (standalone) {
        impl->initialize();
        return;
    }
    // Only the low 16 bits of the port are used: 70000 would become 4464.
    socket->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(guiPort & 0xFFFF), QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void FBManager::Impl::initialize() {
    if (const auto stored = loadCredentials()) {
        listen(*stored);
        return;
    }
    subscribeOnWorker(
        messaging.registerApp(), [this](const Credentials& c) { onRegistered(c); },
        [this](std::exception_ptr e) { onRegisterError(e); });
}

void FBManager::Impl::onRegistered(const Credentials& credentials) {
    qInfo() << "Firebase initialized and registered!";
    // Listening goes on with the credentials in memory, whatever the save returned.
    saveCredentials(credentials);
    if (!owner->standalone) writeFrame(link_frame::kToken, credentials.token);
    listen(credentials);
}

void FBManager::Impl::listen(const Credentials& credentials) {
    qInfo() << "<<<<<<<<<<<<<<< Firebase initialized, now listening!";
    subscribeOnWorker(
        messaging.listen(credentials), [this](const std::string& text) { onMessage(text); },
        [this](std::exception_ptr e) { onListenError(e); });
}

void FBManager::Impl::onMessage(const std::string& text) {
    if (!owner->standalone) writeFrame(link_frame::kMessage, text);
}

void FBManager::Impl::onRegisterError(const std::exception_ptr& error) {
    qWarning() << "Firebase Error occured : " << QString::fromStdString(rx::what(error));
    QCoreApplication::quit();
}

void FBManager::Impl::onListenError(const std::exception_ptr& error) {
    qWarning() << "FirebaseImpl::listen subscribe error occured : " << QString::fromStdString(rx::what(error));
    QCoreApplication::quit();
}

void FBManager::Impl::writeFrame(const QString& key, const std::string& value) {
    QTcpSocket* link = owner->socket;
    // The QPointer is null once the socket has been destroyed.
    if (!link) return;
    link->write(link_frame::encode(key, QString::fromUtf8(value.data(), static_cast<int>(value.size()))));
    link->flush();
    // Blocks the main thread for up to 30 seconds while the frame goes out, without needing the
    // event loop.
    link->waitForBytesWritten(30000);
}
