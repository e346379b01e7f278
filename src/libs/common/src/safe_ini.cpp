#include "common/safe_ini.h"

#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QThread>
#include <QtGlobal>

#include <mutex>
#include <string>

#include "ini_values.h"
#include "variant_payload.h"

namespace safe_ini {

namespace {

// How long a writer may take between creating a lock and filling it in, generously.
constexpr qint64 kLockSettleMs = 2000;

const std::u16string kVariantPrefix = u"@Variant(";
const std::u16string kDateTimePrefix = u"@DateTime(";

bool startsWith(const std::u16string& text, const std::u16string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether Qt decodes the text from QDataStream, and then in which stream version and from where.
bool isEncoded(const std::u16string& units, int& version, std::size_t& payloadStart) {
    if (units.empty() || units.back() != u')') return false;
    if (startsWith(units, kVariantPrefix)) {
        version = QDataStream::Qt_4_0;
        payloadStart = kVariantPrefix.size();
        return true;
    }
    if (startsWith(units, kDateTimePrefix)) {
        version = QDataStream::Qt_5_6;
        payloadStart = kDateTimePrefix.size();
        return true;
    }
    return false;
}

std::string problemOf(const detail::IniText& text) {
    int version = 0;
    std::size_t start = 0;
    if (text.hasDecodedBytes) {
        // Qt's units are not known exactly here (and it may drop a byte order mark in front):
        // Qt never writes such bytes into an encoded value, so one that has them is refused.
        std::u16string known;
        for (char16_t unit : text.units)
            if (unit != u'\uFFFD') known.push_back(unit);
        return isEncoded(known, version, start) ? "a byte above 0x7F in an encoded value" : std::string();
    }
    if (!isEncoded(text.units, version, start)) return {};
    // Qt hands the decoder the value's characters after the prefix as Latin-1, the closing
    // parenthesis included, and '?' for characters beyond Latin-1.
    std::string payload;
    payload.reserve(text.units.size() - start);
    for (std::size_t k = start; k < text.units.size(); ++k)
        payload.push_back(text.units[k] <= 0xFF ? static_cast<char>(text.units[k]) : '?');
    return detail::unsafeVariantPayload(payload, version);
}

}  // namespace

QString unsafeReason(const QByteArray& contents) {
    if (contents.size() > kMaxFileBytes) return QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes);
    QString reason;
    detail::forEachIniValue(contents, [&reason](int line, const std::vector<detail::IniText>& texts) {
        for (const auto& text : texts) {
            const std::string problem = problemOf(text);
            if (problem.empty()) continue;
            reason = QStringLiteral("line %1: %2").arg(line).arg(QString::fromStdString(problem));
            return false;
        }
        return true;
    });
    return reason;
}

QString unsafeFileReason(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    if (file.size() > kMaxFileBytes) return QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes);
    return unsafeReason(file.readAll());
}

QString moveAside(const QString& path) {
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString target = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(target)) continue;
        // A rename to a free name that fails (no file, a folder that cannot be written, a name
        // too long) fails under any other name too.
        return QFile::rename(path, target) ? target : QString();
    }
    return {};
}

bool prepareForReading(const QString& path, const QString& what) {
    static std::mutex mutex;
    static QSet<QString> stuck;  // damaged files that could not be moved, already logged
    std::lock_guard<std::mutex> lock(mutex);
    const QString reason = unsafeFileReason(path);
    if (reason.isEmpty()) {
        stuck.remove(path);
        return true;
    }
    const QString kept = moveAside(path);
    if (!kept.isEmpty()) {
        qWarning("%s", qUtf8Printable(QStringLiteral("%1 %2 is damaged (%3) and was kept as %4; starting from defaults")
                                          .arg(what, path, reason, kept)));
        stuck.remove(path);
        return true;
    }
    if (!stuck.contains(path)) {
        stuck.insert(path);
        qWarning("%s", qUtf8Printable(QStringLiteral("%1 %2 is damaged (%3) and cannot be moved aside; it is left "
                                                     "unread and defaults are used")
                                          .arg(what, path, reason)));
    }
    return false;
}

void takeOverOwnerlessLock(const QString& path) {
    const QString lockPath = path + QStringLiteral(".lock");
    const auto ownerless = [&lockPath] {
        const QFileInfo info(lockPath);
        if (!info.exists() || !info.isFile()) return false;
        qint64 pid = 0;
        QString host;
        QString application;
        return !QLockFile(lockPath).getLockInfo(&pid, &host, &application);
    };
    if (!ownerless()) return;
    // A writer fills the lock in the call that creates it: one found empty or garbled belongs to
    // a writer that was ended in between, unless it was made a moment ago (another instance of
    // the program starting beside this one may be in that call now): such a lock is looked at
    // again once it is old enough.
    const qint64 ageMs = QFileInfo(lockPath).lastModified().msecsTo(QDateTime::currentDateTime());
    if (ageMs >= 0 && ageMs < kLockSettleMs) {
        QThread::msleep(static_cast<unsigned long>(kLockSettleMs - ageMs));
        if (!ownerless()) return;
    }
    const bool removed = QFile::remove(lockPath);
    qWarning().noquote() << (removed ? "Removed the lock file" : "Cannot remove the lock file") << lockPath
                         << "that names no owner";
}

}  // namespace safe_ini
