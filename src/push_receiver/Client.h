// Drives one MCS connection over a TLS socket it does not own: logs in once the
// handshake is done, hands the received bytes to the stream parser on the
// parser's own thread, writes what the parser asks it to (heartbeat answers)
// and publishes the text of each push message. A socket or TLS error, a
// refused or unanswered login, a connection that goes silent and the end of
// the connection all end the stream with an error; it never reconnects.
#pragma once

#include "Credentials.h"
#include "IPersistentIdsStorage.h"

#include "rx/rx.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Parser;
class QSslSocket;
class QThread;
class QTimer;

class Client : public QObject {
    Q_OBJECT

 public:
    enum State {
        Idle = 0,
        Connecting = 1,
        TlsReady = 2,
        LoginPrepared = 3,
        LoginSent = 4,
        Established = 5,
        Failed = 6
    };

    // `silenceLimit`: how long the connection and TLS handshake may take, how
    // long the login may go unanswered, and how long an established connection
    // may stay without a byte from the server.
    Client(const Credentials& credentials, std::shared_ptr<IPersistentIdsStorage> storage, QSslSocket* socket,
           std::chrono::milliseconds silenceLimit);
    ~Client() override;

    // Cold: each subscription wires the Client to the socket and asks for a connection.
    rx::observable<std::string> start(const Credentials& credentials);

    // The login frame: version byte, tag, varint size and the LoginRequest.
    // Throws std::runtime_error when the android id is not a 64-bit decimal number.
    static QByteArray createLoginRequest(const Credentials& credentials, const std::vector<std::string>& ids);

    State currentState() const { return static_cast<State>(state.load()); }

 signals:
    void connectSocketRequested();
    void disconnectSocketRequested();
    void dataReceived(QByteArray data);

 private:
    void setState(State next);
    void onConnected();
    void onEncrypted(const Credentials& credentials);
    void onReadyRead();
    void sendData(const QByteArray& data);
    void onLoginResponse(bool success);
    void onMessageReceived();
    void onSocketError(QAbstractSocket::SocketError error);
    void onSslErrors(const QList<QSslError>& errors);
    void onDisconnected();
    void onStateChanged(QAbstractSocket::SocketState socketState);
    void onSilence();
    void restartWatchdog();
    // Ends the subscriber's stream with an error (first failure only).
    void fail(const std::string& text);

    std::shared_ptr<IPersistentIdsStorage> storage;
    Parser* parser;
    QSslSocket* socket;
    QThread* thread;
    std::atomic<int> state{Idle};
    std::chrono::milliseconds silenceLimit;
    QTimer* watchdog = nullptr;  // main thread; made by the first subscription
    // The ids sent in the login: forgotten only once the server accepted it.
    std::vector<std::string> sentIds;
    std::mutex subscriberMutex;
    std::optional<rx::subscriber<std::string>> subscriber;
    std::vector<QMetaObject::Connection> socketConnections;
};
