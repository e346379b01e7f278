/*
 * Runs a login-and-listen session that is split over two threads. Subscribing wires the socket and
 * parser signals and asks for a connection; the finished handshake triggers the login frame, and
 * received bytes then travel by queued signal to the parser's thread, which publishes messages
 * straight to the subscriber. Because both threads change the state and end the stream, the state
 * is atomic and the subscriber sits behind a mutex. A single-shot watchdog limits the handshake,
 * the login and later silence, and failures end the stream through fail().
 */
#include "Client.h"

#include "DecimalId.h"
#include "McsFraming.h"
#include "Parser.h"
#include "PushConfig.h"
#include "mcs.pb.h"

#include <openssl/crypto.h>
#include <QDebug>
#include <QMetaObject>
#include <QSslSocket>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace {

constexpr char kClientBuild[] = "chrome-63.0.3234.0";

}  // namespace

Client::Client(const Credentials& credentials, std::shared_ptr<IPersistentIdsStorage> storageIn, QSslSocket* socketIn,
               std::chrono::milliseconds silence)
    : QObject(nullptr), storage(std::move(storageIn)), silenceLimit(silence) {
    // No parent is passed, because moveToThread() refuses an object that has one; the finished
    // signal connected below deletes the parser instead.
    parser = new Parser(storage, credentials);
    socket = socketIn;
    thread = new QThread(this);
    parser->moveToThread(thread);
    connect(thread, &QThread::finished, parser, &QObject::deleteLater);
    // The parser's thread decrypts with OpenSSL, which keeps per-thread state.
    // QThread::wait() returns before the thread's own exit handlers have freed
    // it, so at the end of the program that state could outlive the library:
    // free it from the thread itself while it finishes.
    connect(
        thread, &QThread::finished, thread, [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);
    connect(this, &Client::dataReceived, parser, &Parser::receiveData);
    thread->start();
}

Client::~Client() {
    // The socket is not owned and may outlive this object, while these handlers capture `this`, so
    // they are cut before anything is torn down.
    for (const auto& c : socketConnections) QObject::disconnect(c);
    // The parser's thread may still touch the watchdog: stop it first.
    thread->quit();
    thread->wait();
    delete watchdog;
    std::lock_guard<std::mutex> lock(subscriberMutex);
    // Destroying the client completes a stream that is still open; after a failure the subscriber
    // is already unsubscribed and nothing more is sent.
    if (subscriber && subscriber->is_subscribed()) {
        subscriber->on_completed();
        subscriber->unsubscribe();
    }
}

void Client::setState(State next) {
    // exchange() returns the previous value in the same atomic step, so the logged transition is
    // right even when the other thread changes the state too.
    const int old = state.exchange(next);
    if (old != next) qDebug() << "Client state change:" << old << "->" << static_cast<int>(next);
}

rx::observable<std::string> Client::start(const Credentials& credentials) {
    // These credentials serve the login; the ones the parser uses were given to the constructor.
    // Both are copies, but `this` is captured raw, so the Client must be alive when the
    // subscription happens.
    return rx::observable<>::create<std::string>([this, credentials](rx::subscriber<std::string> s) {
        {
            std::lock_guard<std::mutex> lock(subscriberMutex);
            subscriber = s;
        }
        setState(Connecting);
        if (!watchdog) {
            // A QTimer belongs to the thread that creates it, so the first subscription has to run
            // on the main thread, where the socket is.
            watchdog = new QTimer();
            watchdog->setSingleShot(true);
            connect(watchdog, &QTimer::timeout, watchdog, [this] { onSilence(); });
        }
        // The direct connection runs this on the parser's thread, and on_next is called with the
        // mutex held. Whatever the subscriber does there must not lead back into fail() or the
        // destructor on the same thread, as the mutex is not recursive.
        connect(
            parser, &Parser::messageReceived, parser,
            [this](const QString& text) {
                qDebug() << "Message received:" << text.size() << "characters";
                std::lock_guard<std::mutex> lock(subscriberMutex);
                if (subscriber && subscriber->is_subscribed()) subscriber->on_next(text.toStdString());
            },
            Qt::DirectConnection);
        // Keeps the default connection type, unlike its neighbours: the parser emits from its own
        // thread and a socket may be used only from the thread it lives in, so the write is queued
        // to that thread.
        connect(parser, &Parser::sendDataRequested, socket, [this](const QByteArray& data) { sendData(data); });
        socketConnections.push_back(connect(
            socket, &QSslSocket::encrypted, socket, [this, credentials] { onEncrypted(credentials); },
            Qt::DirectConnection));
        socketConnections.push_back(connect(
            socket, &QSslSocket::readyRead, socket, [this] { onReadyRead(); }, Qt::DirectConnection));
        // Runs on the parser's thread, so onLoginResponse must not touch the socket directly.
        connect(
            parser, &Parser::loginResponseReceived, parser, [this](bool ok) { onLoginResponse(ok); },
            Qt::DirectConnection);
        socketConnections.push_back(connect(
            socket, &QAbstractSocket::errorOccurred, socket,
            [this](QAbstractSocket::SocketError e) { onSocketError(e); }, Qt::DirectConnection));
        socketConnections.push_back(connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors),
                                            socket, [this](const QList<QSslError>& e) { onSslErrors(e); }));
        socketConnections.push_back(connect(
            socket, &QAbstractSocket::connected, socket, [this] { onConnected(); }, Qt::DirectConnection));
        socketConnections.push_back(connect(
            socket, &QAbstractSocket::disconnected, socket, [this] { onDisconnected(); }, Qt::DirectConnection));
        socketConnections.push_back(connect(
            socket, &QAbstractSocket::stateChanged, socket,
            [this](QAbstractSocket::SocketState st) { onStateChanged(st); }, Qt::DirectConnection));
        // Connected after the publishing handler above, and Qt calls slots in connection order, so
        // the first message is delivered before the state becomes Established.
        connect(
            parser, &Parser::messageReceived, parser, [this] { onMessageReceived(); }, Qt::DirectConnection);
        // A server that accepts the connection but never completes the handshake
        // would otherwise leave the receiver waiting without an error.
        restartWatchdog();
        // Comes last, so the handlers and the time limit are already in place when the first
        // socket event arrives.
        emit connectSocketRequested();
    });
}

void Client::onConnected() { qDebug() << "TCP connected, waiting for TLS handshake..."; }

void Client::onStateChanged(QAbstractSocket::SocketState socketState) {
    qDebug() << "Socket state changed to:" << socketState;
}

void Client::onEncrypted(const Credentials& credentials) {
    setState(TlsReady);
    qInfo() << "SSL connection established, sending login request...";
    // The stored ids go into the login; they stay stored until the server has
    // accepted it, so a failed login does not make it deliver them all again.
    sentIds = storage->all();
    QByteArray frame;
    try {
        frame = createLoginRequest(credentials, sentIds);
    } catch (const std::exception& e) {
        setState(Failed);
        fail(e.what());
        // The abort has to follow fail(): it makes the socket emit disconnected, and
        // onDisconnected would otherwise report its generic text in place of the real cause.
        socket->abort();
        return;
    }
    setState(LoginPrepared);
    socket->write(frame);
    socket->flush();
    setState(LoginSent);
    // Gives the login answer a full time limit of its own, whatever the handshake used up. The
    // timer is started directly because this handler already runs on the socket's thread.
    watchdog->start(static_cast<int>(silenceLimit.count()));
}

QByteArray Client::createLoginRequest(const Credentials& credentials, const std::vector<std::string>& ids) {
    const auto id = parseDecimalId(credentials.androidId);
    if (!id) throw std::runtime_error("cannot build the login request: the android id is not a 64-bit number");
    mcs_proto::LoginRequest request;
    request.set_client_build(kClientBuild);
    request.set_login_domain(push_config::kMcsLoginDomain);
    request.set_android_id(credentials.androidId);
    request.set_android_id_copy(credentials.androidId);
    request.set_security_token(credentials.securityToken);
    std::ostringstream label;
    // The label holds the id in hexadecimal while the id fields hold the decimal text: id 255
    // gives "android-ff".
    label << "android-" << std::hex << *id;
    request.set_device_label(label.str());
    qDebug() << "Creating login request with" << ids.size() << "persistent IDs";
    for (const auto& pid : ids) request.add_persistent_ids(pid);
    auto* setting = request.add_settings();
    setting->set_name("new_vc");
    setting->set_value("1");
    setting = request.add_settings();
    setting->set_name("gcm.heartbeat.adaptive");
    setting->set_value("true");
    request.set_adaptive_heartbeat(false);
    request.set_use_rmq2(true);
    request.set_id_kind(mcs_proto::LoginRequest::ANDROID_ID);
    request.set_network_type(1);
    const std::string body = mcs::serializeDelimited(request);
    QByteArray frame;
    frame.append(static_cast<char>(mcs::kVersion));
    frame.append(static_cast<char>(mcs::LoginRequestTag));
    frame.append(body.data(), static_cast<int>(body.size()));
    return frame;
}

void Client::onReadyRead() {
    const QByteArray data = socket->readAll();
    if (data.isEmpty()) return;
    qDebug() << "Received" << data.size() << "bytes in state" << state.load();
    // Before the login is accepted, received bytes do not extend the limit, so a server that
    // trickles data without ever answering the login still runs into the watchdog.
    if (state.load() == Established) restartWatchdog();
    emit dataReceived(data);
}

void Client::sendData(const QByteArray& data) {
    // The call was queued from the parser's thread, so the socket may have closed in the meantime;
    // the data is then dropped.
    if (socket->state() != QAbstractSocket::ConnectedState) return;
    qDebug() << "Sending data to socket:" << data.size() << "bytes";
    socket->write(data);
    socket->flush();
}

void Client::onLoginResponse(bool success) {
    if (!success) {
        setState(Failed);
        qWarning() << "Login failed!";
        fail("MCS login refused");
        // The socket belongs to another thread, so the abort is queued to it. The lambda captures
        // the socket pointer rather than `this`, so it does not need the Client when it runs.
        QMetaObject::invokeMethod(
            socket, [s = socket] { s->abort(); }, Qt::QueuedConnection);
        return;
    }
    // onMessageReceived may have made this transition already, in which case the timer is not
    // restarted a second time.
    if (state.load() != Established) {
        setState(Established);
        restartWatchdog();
    }
    qInfo() << "Login successful, connection established!";
    // The server has the acknowledged ids now; keep only those that arrived since.
    std::vector<std::string> keep;
    // With a and b sent in the login and c stored since, the store is emptied and only c is put
    // back. sentIds is filled before the login goes out and read after its answer.
    for (const auto& id : storage->all())
        if (std::find(sentIds.begin(), sentIds.end(), id) == sentIds.end()) keep.push_back(id);
    storage->clear();
    for (const auto& id : keep) storage->add(id);
}

void Client::onMessageReceived() {
    int expected = LoginSent;
    // Changes the state only if it is still LoginSent, in one atomic step. Later messages
    // therefore skip the block, and a Failed set meanwhile by the main thread is not overwritten.
    if (state.compare_exchange_strong(expected, Established)) {
        qDebug() << "Client state change:" << static_cast<int>(LoginSent) << "->" << static_cast<int>(Established);
        qInfo() << "Connection fully established!";
        restartWatchdog();
    }
}

// Any thread: the timer lives on the main thread with the socket.
void Client::restartWatchdog() {
    // A QTimer may be started only from its own thread: AutoConnection calls directly when already
    // there and queues otherwise. Starting a running timer begins its interval again. The timer
    // must exist, which holds once a subscription has been made.
    QMetaObject::invokeMethod(
        watchdog, [this] { watchdog->start(static_cast<int>(silenceLimit.count())); }, Qt::AutoConnection);
}

void Client::onSilence() {
    // Read before the state becomes Failed, because the error text depends on how far the
    // connection had come.
    const int was = state.load();
    setState(Failed);
    // Established (5) would also pass the test against LoginSent (4), so it has to be checked
    // first.
    fail(was == Established ? "MCS connection silent for longer than the heartbeat interval"
         : was >= LoginSent ? "MCS login response missing or unreadable"
                            : "MCS connection or TLS handshake not completed in time");
    socket->abort();
}

// When the server closes the connection, Qt reports this error before it emits disconnected, so
// the subscriber gets the socket's own text and the later call to fail() finds the stream ended.
void Client::onSocketError(QAbstractSocket::SocketError error) {
    setState(Failed);
    qWarning() << "Socket error:" << error << socket->errorString();
    fail(socket->errorString().toStdString());
}

// Without a call to ignoreSslErrors() Qt abandons the handshake by itself. The socket error and
// disconnect that follow change the state again but no longer reach the subscriber.
void Client::onSslErrors(const QList<QSslError>& errors) {
    setState(Failed);
    QStringList texts;
    for (const auto& e : errors) texts << e.errorString();
    qInfo() << "SSL errors occurred:" << ("(" + texts.join(", ") + ")");
    fail(socket->errorString().toStdString());
}

void Client::onDisconnected() {
    qInfo() << "Socket disconnected in state" << state.load();
    // Replaces Failed as well, so after an error Idle tells only that the socket has closed, not
    // that all went well.
    setState(Idle);
    fail("ssl socket disconnected");
}

void Client::fail(const std::string& text) {
    // Stopped even when no subscriber is left; a timer still running would later fire onSilence
    // and abort the socket again.
    if (watchdog) QMetaObject::invokeMethod(watchdog, &QTimer::stop, Qt::AutoConnection);
    std::lock_guard<std::mutex> lock(subscriberMutex);
    if (subscriber && subscriber->is_subscribed()) {
        subscriber->on_error(std::make_exception_ptr(std::runtime_error(text)));
        // Unsubscribing under the same lock is what lets only the first of several failures
        // through, whichever thread reports it.
        subscriber->unsubscribe();
    }
}
