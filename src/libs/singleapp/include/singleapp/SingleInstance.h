// One instance per user and program: the first instance holds a lock file and
// listens on a local socket; later instances find the lock taken and can pass a
// text message to the first one. Shared by QtSingleCoreApplication and
// QtSingleApplication.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT

 public:
    // `appId` names the program: two processes of the same user with the same id
    // are instances of one program. Tries at once to become the primary instance.
    explicit SingleInstance(const QString& appId, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The identity used when a program gives none: its executable's path.
    static QString defaultId();

    QString id() const { return id_; }
    // True when another instance of the program runs for this user. While this
    // instance is not the primary one, every call checks again, so an instance
    // outlives a primary that ended (or crashed) by becoming primary itself.
    bool isRunning();
    bool isPrimary() const { return server_ != nullptr; }

    // Sends `message` to the primary instance and waits until it has been handed
    // to that instance's messageReceived, at most `timeoutMs`. False when this is
    // the primary instance, when none runs, or at the time-out.
    bool sendMessage(const QString& message, int timeoutMs);

    // Where the lock and the socket live: a folder only this user can reach.
    QString lockFilePath() const { return lockPath_; }
    QString serverName() const { return serverPath_; }

 signals:
    void messageReceived(const QString& message);

 private:
    bool tryBecomePrimary();
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    QString id_;
    QString lockPath_;
    QString serverPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};
