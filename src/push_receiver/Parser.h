// Stream parser of the push connection. It frames the bytes the server sends
// (one version byte, then tag, varint size and payload per frame), answers
// heartbeat pings, reports login responses, stores the persistent id of each
// data message and emits its decrypted text. It runs on a thread of its own.
#pragma once

#include "Credentials.h"
#include "IPersistentIdsStorage.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class Parser : public QObject {
    Q_OBJECT

 public:
    Parser(std::shared_ptr<IPersistentIdsStorage> storage, const Credentials& credentials, QObject* parent = nullptr);
    ~Parser() override;

    // The pause that ends every pass of the parse loop. It blocks the parser's
    // thread and so paces the server; tests and benchmarks set it to zero.
    void setPassPause(std::chrono::milliseconds pause) { passPause = pause; }

 public slots:
    // One chunk of received bytes, as the connection delivered it.
    void receiveData(QByteArray data);

 signals:
    void sendDataRequested(QByteArray data);
    void loginResponseReceived(bool success);
    void messageReceived(QString message);

 private:
    enum State { ReadingVersion = 0, ReadingTag = 1, ReadingSize = 2, ReadingPayload = 3 };
    enum class Varint { Incomplete, Complete };

    void processBuffer();
    void readVersion();
    void readTag();
    void readSize();
    void readMessage();
    void handleMessage(int tag, const QByteArray& payload);
    void handleDataMessage(const QByteArray& payload);
    Varint readVarint(std::uint32_t* value, int* length) const;

    qsizetype available() const { return buffer.size() - readPos; }
    const char* head() const { return buffer.constData() + readPos; }
    void consume(int n);

    int state = ReadingVersion;
    int heldSizeBytes = 0;
    int tag = 0;
    std::uint32_t size = 0;
    bool waiting = true;
    // Received bytes not yet consumed start at readPos; the consumed front is
    // dropped now and then instead of on every step.
    QByteArray buffer;
    int readPos = 0;
    Credentials credentials;
    std::shared_ptr<IPersistentIdsStorage> storage;
    std::chrono::milliseconds passPause{100};
};
