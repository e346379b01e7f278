#include "singleapp/SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

namespace {

// A message is a 4-byte big-endian length and that many bytes of UTF-8; the
// primary answers with one byte once the message has been delivered.
constexpr char kAck = '\x06';
constexpr quint32 kMaxMessageBytes = 1u << 20;
// A peer that connects and then stays silent is dropped after this long.
constexpr int kPeerIdleMs = 30000;

bool isPrivateFolder(const QString& path) {
    const QFileInfo fi(path);
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return fi.isDir() && !fi.isSymLink() && (fi.permissions() & others) == 0;
}

// The user's runtime folder (Qt refuses one that another user owns), or else a
// folder of our own in the user's home.
QString privateFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) return runtime;
    const QString own = QDir::homePath() + QStringLiteral("/.tkx-instances");
    QDir().mkpath(own);
    QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return isPrivateFolder(own) ? own : QString();
}

}  // namespace

SingleInstance::SingleInstance(const QString& appId, QObject* parent) : QObject(parent), id_(appId) {
    const QString folder = privateFolder();
    if (folder.isEmpty()) {
        qWarning("SingleInstance: no private folder for the instance lock; every instance runs alone");
    } else {
        // The folder is private to the user already; the owner in the name keeps
        // the names of two users apart wherever the folder is shared by mistake.
        const QString key = QCryptographicHash::hash(appId.toUtf8(), QCryptographicHash::Sha1).toHex().left(20);
        const QString base =
            QStringLiteral("%1/tkx-instance-%2-%3").arg(folder).arg(QFileInfo(folder).ownerId()).arg(key);
        lockPath_ = base + QStringLiteral(".lock");
        serverPath_ = base + QStringLiteral(".sock");
    }
    tryBecomePrimary();
}

SingleInstance::~SingleInstance() {
    // Close the socket before the lock goes: a successor takes the lock first and
    // then listens, and must not see its socket removed by us.
    delete server_;
    server_ = nullptr;
    lock_.reset();
}

QString SingleInstance::defaultId() { return QCoreApplication::applicationFilePath(); }

bool SingleInstance::isRunning() { return !tryBecomePrimary(); }

bool SingleInstance::tryBecomePrimary() {
    if (lockPath_.isEmpty() || server_) return true;
    if (!lock_) {
        lock_ = std::make_unique<QLockFile>(lockPath_);
        // Never take the lock of a live primary because of its age; a lock whose
        // process is gone counts as stale at once.
        lock_->setStaleLockTime(0);
    }
    if (!lock_->isLocked()) {
        if (!lock_->tryLock(0)) return false;
        // Qt makes the file as the process's umask lets it (0644 as a rule): owner-only, like the
        // folder it is in and the socket beside it, whatever the folder turns out to be.
        if (!QFile::setPermissions(lockPath_, QFile::ReadOwner | QFile::WriteOwner))
            qWarning("SingleInstance: cannot make %s owner-only", qPrintable(lockPath_));
    }

    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(serverPath_);  // left behind by a primary that crashed
    if (!server->listen(serverPath_)) {
        qWarning("SingleInstance: cannot listen on %s: %s", qPrintable(serverPath_), qPrintable(server->errorString()));
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    server_ = server;
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        QTimer::singleShot(kPeerIdleMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0) onReadyRead(socket);
    }
}

void SingleInstance::onReadyRead(QLocalSocket* socket) {
    if (socket->property("tkxDone").toBool() || socket->bytesAvailable() < 4) return;
    uchar header[4];
    socket->peek(reinterpret_cast<char*>(header), 4);
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length > kMaxMessageBytes) {
        qWarning("SingleInstance: message of %u bytes refused", length);
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return;
    socket->read(4);
    const QString message = QString::fromUtf8(socket->read(length));
    socket->setProperty("tkxDone", true);
    emit messageReceived(message);
    socket->write(&kAck, 1);
    socket->flush();
}

bool SingleInstance::sendMessage(const QString& message, int timeoutMs) {
    if (lockPath_.isEmpty() || server_) return false;
    const QByteArray utf8 = message.toUtf8();
    if (static_cast<quint64>(utf8.size()) > kMaxMessageBytes) return false;

    QElapsedTimer clock;
    clock.start();
    const auto remaining = [&] { return static_cast<int>(qMax<qint64>(0, timeoutMs - clock.elapsed())); };

    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(serverPath_);
        if (socket.waitForConnected(remaining())) break;
        // A primary may hold the lock and not listen yet; without a lock there is
        // nobody to wait for.
        qint64 pid = 0;
        QString host, app;
        if (remaining() == 0 || !QLockFile(lockPath_).getLockInfo(&pid, &host, &app)) return false;
        QThread::msleep(static_cast<unsigned long>(qMin(20, remaining())));
    }

    uchar header[4];
    qToBigEndian<quint32>(static_cast<quint32>(utf8.size()), header);
    socket.write(reinterpret_cast<const char*>(header), 4);
    socket.write(utf8);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining())) return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(remaining())) return false;
    }
    char ack = 0;
    return socket.getChar(&ack) && ack == kAck;
}
