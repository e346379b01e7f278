#include "pushbridge/FirebaseImpl.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

#include "common/log_secrets.h"
#include "common/push_link_keys.h"
#include "common/safe_ini.h"
#include "pushbridge/DetachedProcess.h"
#include "pushbridge/PushLinkReader.h"
#include "scheduler/Scheduler.h"

Q_LOGGING_CATEGORY(lcFb, "tkx.fb")

namespace {

constexpr int kSecretBytes = 32;

// Where the bridge remembers which token the service acknowledged: beside the
// receiver's credentials, so that deleting the file at sign-out forgets it too.
// Only a digest is kept: the token itself is the receiver's to store.
const QString kAcknowledgedKey = QStringLiteral("GUI_REGISTERED_TOKEN_SHA256");

QString digestOf(const QString& token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Thrown inside the registration pipeline for a reply that refused the token.
struct RegistrationRefused : std::runtime_error {
    RegistrationRefused() : std::runtime_error("the service did not accept the messaging token") {}
};

}  // namespace

bool pushSettingsReadable(const QString& path) {
    return safe_ini::prepareForReading(path, QStringLiteral("The receiver's settings file"));
}

QString pushSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/tkxfb.ini");
}

class FirebaseImpl::Impl : public QObject {
 public:
    Impl(FirebaseImpl* owner, PushBridgeLinks links, rx::coordination mainThread);
    ~Impl() override;

    void initialize(const std::string& token);
    void stop();
    const QString& settingsPath() const { return links.settingsPath; }

 private:
    void start();
    void restart();
    void teardown();
    void onNewConnection();
    void onReadyRead();
    void onWatchdog();
    void onStopCallEnded();
    void registerToken(const QString& token);
    void handleMessage(const QString& text);
    void registerStoredToken();
    void rememberAcknowledged(const QString& token);

    FirebaseImpl* owner;
    PushBridgeLinks links;
    rx::coordination mainThread;
    std::string sessionToken;
    rx::composite_subscription subscriptions;
    rx::composite_subscription registration;  // the session's token registration, if any
    QString registeringToken;                 // the token it registers
    QTimer restartTimer;
    QTimer watchdogTimer;
    QPointer<QTcpServer> server;
    QPointer<QTcpSocket> socket;
    std::unique_ptr<PushLinkReader> reader;
    std::string linkSecret;  // the current receiver's, masked in log lines while it is in use
    Scheduler<Impl> startScheduler;
    // A daemon stop call, or the start it leads to, is on its way: further
    // restarts only ask for that start instead of stacking calls of their own.
    bool restartBusy = false;
    // The next start should happen; cleared by stop, so a start made stale by a
    // sign-out is dropped.
    bool startWanted = false;
};

FirebaseImpl::Impl::Impl(FirebaseImpl* owner, PushBridgeLinks links, rx::coordination mainThread)
    : owner(owner), links(std::move(links)), mainThread(std::move(mainThread)), startScheduler(this, &Impl::start, 0) {
    restartTimer.setInterval(this->links.restartMs);
    watchdogTimer.setInterval(this->links.watchdogMs);
    connect(&restartTimer, &QTimer::timeout, this, [this] { restart(); });
    connect(&watchdogTimer, &QTimer::timeout, this, [this] { onWatchdog(); });
}

FirebaseImpl::Impl::~Impl() {
    stop();
    subscriptions.unsubscribe();
}

void FirebaseImpl::Impl::initialize(const std::string& token) {
    if (&token != &sessionToken) sessionToken = token;
    restart();
}

void FirebaseImpl::Impl::stop() {
    teardown();
    watchdogTimer.stop();
    restartTimer.stop();
    startWanted = false;
    // The session is over: a registration still retrying would act for it.
    registration.unsubscribe();
    registeringToken.clear();
}

void FirebaseImpl::Impl::teardown() {
    if (socket) {
        socket->disconnect(this);
        // Closing the link is what ends the receiver.
        socket->abort();
        socket->deleteLater();
    }
    if (server) {
        server->close();
        server->deleteLater();
    }
    socket = nullptr;
    server = nullptr;
    reader.reset();
    // A new secret is made for every receiver: the ones of receivers gone would otherwise
    // crowd the values that are still in use out of the masking list.
    if (!linkSecret.empty()) log_secrets::forgetSecret(linkSecret);
    linkSecret.clear();
}

void FirebaseImpl::Impl::restart() {
    teardown();
    startWanted = true;
    if (restartBusy) return;
    restartBusy = true;
    auto call = rx::observable<>::defer([stopReceiver = links.stopReceiver] { return stopReceiver(); });
    rx::composite_subscription lifetime;
    subscriptions.add(lifetime);
    call.subscribe_on(rx::serialize_new_thread())
        .observe_on(mainThread)
        .subscribe(
            lifetime, [](bool) {},
            [this](std::exception_ptr error) {
                // The daemon may still end the receiver later (its call failed on its way), and then
                // ends the next one: the watchdog starts another.
                qCWarning(lcFb).noquote() << "FirebaseImpl: the daemon's stop of the receiver failed:"
                                          << QString::fromStdString(rx::what(error));
                onStopCallEnded();
            },
            [this] { onStopCallEnded(); });
}

void FirebaseImpl::Impl::onStopCallEnded() { startScheduler.post(); }

void FirebaseImpl::Impl::start() {
    restartBusy = false;
    if (!startWanted) return;
    startWanted = false;
    teardown();
    // No receiver of ours runs now: a lock beside its file that names no owner was left by one
    // that was ended mid-write, and would hold up this program's and the next receiver's writes.
    safe_ini::takeOverOwnerlessLock(links.settingsPath);
    // A receiver saves a new token before it sends it: a link given up in between
    // (by the watchdog, the six-minute replacement or a new sign-in) took the token's
    // only frame with it, and the next receiver finds the token stored and sends none.
    registerStoredToken();

    QByteArray secret(kSecretBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(secret.data()),
                                         reinterpret_cast<quint32*>(secret.data() + secret.size()));
    const QByteArray secretText = secret.toHex();
    linkSecret = secretText.toStdString();
    log_secrets::registerSecret(linkSecret);
    reader = std::make_unique<PushLinkReader>(secretText);

    server = new QTcpServer(this);
    connect(server, &QTcpServer::newConnection, this, [this] { onNewConnection(); });
    if (!server->listen(QHostAddress::LocalHost, 0))
        qCWarning(lcFb) << "FirebaseImpl: cannot listen for the receiver:" << server->errorString();

    // Program and arguments as a list, each quoted whole on the command line: no shell
    // sees the paths, and the secret travels only in the child's environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(push_keys::LINK_SECRET_VARIABLE), QString::fromLatin1(secretText));
    QString error;
    if (!startDetachedProcess(links.receiverProgram,
                              {QStringLiteral("--logFolder=") + links.logFolder,
                               QStringLiteral("--serverName=") + QString::number(server->serverPort()),
                               QStringLiteral("--settingsIni=") + links.settingsPath},
                              environment, &error))
        qCWarning(lcFb) << "FirebaseImpl: cannot start the receiver:" << error;

    restartTimer.start();
    watchdogTimer.start();
}

void FirebaseImpl::Impl::onNewConnection() {
    if (!server) return;
    while (QTcpSocket* incoming = server->nextPendingConnection()) {
        // One connection per start: the receiver's. Anything after it is refused.
        if (socket) {
            incoming->abort();
            incoming->deleteLater();
            continue;
        }
        socket = incoming;
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    }
    if (socket) server->close();
}

void FirebaseImpl::Impl::onReadyRead() {
    if (!socket || !reader) return;
    const QPointer<QTcpSocket> current = socket;
    const std::vector<PushLinkFrame> frames = reader->feed(socket->readAll());
    // The frames before one the reader refuses count, as they would had they come
    // in an earlier read; the link goes after them.
    const bool rejected = reader->state() == PushLinkReader::State::Rejected;
    for (const PushLinkFrame& frame : frames) {
        if (frame.key == push_keys::FB_TOKEN) {
            log_secrets::registerSecret(frame.value.toStdString());
            registerToken(frame.value);
        } else if (frame.key == push_keys::FB_MESSAGE) {
            handleMessage(frame.value);
        }
        // A handler may have stopped or replaced the link: the rest belongs to it.
        if (socket != current) return;
    }
    if (rejected) {
        qCWarning(lcFb) << "FirebaseImpl: dropped a link that did not prove this launch's secret"
                           " or sent a malformed frame";
        teardown();
    }
}

void FirebaseImpl::Impl::onWatchdog() {
    if (socket && reader && reader->state() == PushLinkReader::State::Accepted &&
        socket->state() == QAbstractSocket::ConnectedState)
        return;
    restart();
}

void FirebaseImpl::Impl::registerStoredToken() {
    if (!pushSettingsReadable(links.settingsPath)) return;
    QSettings stored(links.settingsPath, QSettings::IniFormat);
    const QString token =
        stored.value(push_keys::CREDENTIALS_KEY1 + QLatin1Char('/') + push_keys::TOKEN_KEY).toString();
    if (token.isEmpty()) return;
    if (stored.value(kAcknowledgedKey).toString() == digestOf(token)) return;
    // Registered already in this session: on its way, or over (accepted, or the session ended).
    if (token == registeringToken) return;
    // The receiver will not send a token it already has: whatever went wrong with
    // its registration last time, this start makes it good.
    registerToken(token);
}

void FirebaseImpl::Impl::rememberAcknowledged(const QString& token) {
    if (!pushSettingsReadable(links.settingsPath)) return;
    QSettings stored(links.settingsPath, QSettings::IniFormat);
    stored.setValue(kAcknowledgedKey, digestOf(token));
    stored.sync();
}

void FirebaseImpl::Impl::registerToken(const QString& token) {
    qCInfo(lcFb) << "FirebaseImpl registerToken!";
    registration.unsubscribe();
    registration = rx::composite_subscription();
    registeringToken = token;
    subscriptions.add(registration);

    enum Outcome { Registered, SessionEnded };
    const auto registerPush = links.registerPush;
    const auto endsSession = links.endsSession;
    const std::string session = sessionToken;
    const std::string messagingToken = token.toStdString();
    const auto retryDelay = std::chrono::milliseconds(links.registerRetryMs);
    // The error that ended the session, handed from the worker to the GUI thread
    // together with the SessionEnded value that carries it.
    auto sessionError = std::make_shared<std::exception_ptr>();

    auto attempt = rx::observable<>::defer(
                       [registerPush, session, messagingToken] { return registerPush(session, messagingToken); })
                       .map([](bool accepted) {
                           if (!accepted) throw RegistrationRefused();
                           return static_cast<int>(Registered);
                       })
                       .on_error_resume_next([endsSession, sessionError, retryDelay](std::exception_ptr error) {
                           if (endsSession && endsSession(error)) {
                               // Not retried: the session is gone.
                               *sessionError = error;
                               return rx::observable<>::just(static_cast<int>(SessionEnded));
                           }
                           qCWarning(lcFb).noquote() << "FirebaseImpl::initialize error occured : "
                                                     << QString::fromStdString(rx::what(error));
                           return rx::observable<>::timer(retryDelay).map([](long) -> int {
                               throw std::runtime_error("Error from source");
                           });
                       })
                       .retry();

    attempt.subscribe_on(rx::serialize_new_thread())
        .observe_on(mainThread)
        .subscribe(
            registration,
            [this, token, sessionError](int outcome) {
                if (outcome == SessionEnded) {
                    if (links.sessionEnded) links.sessionEnded(*sessionError);
                    return;
                }
                qCInfo(lcFb) << "Firebase initialized and registered!";
                rememberAcknowledged(token);
            },
            [](std::exception_ptr error) {
                qCWarning(lcFb).noquote() << "Firebase Error occured : " << QString::fromStdString(rx::what(error));
            });
}

void FirebaseImpl::Impl::handleMessage(const QString& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        qCWarning(lcFb).noquote() << "Firebase messaging: token handle error occured: " << text;
        return;
    }
    const QJsonObject data = document.object().value(QStringLiteral("data")).toObject();
    if (data.isEmpty()) {
        qCWarning(lcFb) << "Firebase notification is empty, can't parse data";
        return;
    }
    const QString event = data.value(QStringLiteral("event")).toString();
    const auto member = [&data](const char* name) { return data.value(QLatin1String(name)).toString(); };
    if (event == QLatin1String("logout")) {
        emit owner->logout();
    } else if (event == QLatin1String("refresh_locations")) {
        emit owner->refreshLocations();
    } else if (event == QLatin1String("refresh_subscription")) {
        emit owner->refreshSubscription();
    } else if (event == QLatin1String("update_domain")) {
        emit owner->updateDomain(member("domain"));
    } else if (event == QLatin1String("update_urls")) {
        emit owner->updateUrls();
    } else if (event == QLatin1String("refresh_templates")) {
        emit owner->updateTemplates();
    } else if (event == QLatin1String("textMessage")) {
        emit owner->handleTextMessage(member("title"), member("text"));
    } else if (event == QLatin1String("supportMessage")) {
        emit owner->handleSupportMessage(member("title"), member("text"), data.value(QStringLiteral("id")).toInt(0));
    } else if (event == QLatin1String("open_payments")) {
        emit owner->handleOpenPaymentPage(member("title"), member("text"));
    } else if (event == QLatin1String("stop_vpn")) {
        emit owner->stopVpn();
    }
}

FirebaseImpl::FirebaseImpl(PushBridgeLinks links, rx::coordination mainThread, QObject* parent)
    : QObject(parent), impl(new Impl(this, std::move(links), std::move(mainThread))) {}

FirebaseImpl::~FirebaseImpl() {
    delete impl;
    impl = nullptr;
}

void FirebaseImpl::initialize(const std::string& sessionToken) { impl->initialize(sessionToken); }

void FirebaseImpl::stop() {
    impl->stop();
    QFile::remove(impl->settingsPath());
}
