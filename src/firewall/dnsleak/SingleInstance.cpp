#include "SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>

SingleInstance::SingleInstance(const QString& id) {
    const QString key = id.isEmpty() ? QCoreApplication::applicationFilePath() : id;
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    lock_ = std::make_unique<QLockFile>(QDir::tempPath() + QStringLiteral("/") + QCoreApplication::applicationName() +
                                        QStringLiteral("-") + hash + QStringLiteral(".lock"));
    // A running holder keeps the lock however long it runs; only a dead one loses it.
    lock_->setStaleLockTime(0);
    owner_ = lock_->tryLock(0);
}
