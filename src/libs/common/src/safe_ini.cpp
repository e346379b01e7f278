#include "common/safe_ini.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

#include "encoded_value.h"
#include "ini_values.h"

namespace safe_ini {

namespace {

// A value Qt's reader must not decode, where it stands in the file.
struct Harm {
    int line = 0;
    QString key;
    int start = 0;
    int end = 0;
    std::string problem;
};

std::vector<Harm> harmsOf(const QByteArray& contents, bool firstOnly) {
    std::vector<Harm> harms;
    detail::forEachIniEntry(contents, [&harms, firstOnly](const detail::IniEntry& entry) {
        for (const auto& text : entry.texts) {
            std::string problem = detail::problemOf(text);
            if (problem.empty()) continue;
            harms.push_back(Harm{entry.line, entry.key, entry.start, entry.end, std::move(problem)});
            return !firstOnly;
        }
        return true;
    });
    return harms;
}

QString tooLargeReason() { return QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes); }

QString reasonOf(const Harm& harm) {
    return QStringLiteral("line %1: %2").arg(harm.line).arg(QString::fromStdString(harm.problem));
}

// The first few of `items`, joined, and how many more there are.
QString listed(const QStringList& items, const QString& separator) {
    constexpr int kShown = 5;
    QString text = items.mid(0, kShown).join(separator);
    if (items.size() > kShown) text += QStringLiteral(" and %1 more").arg(items.size() - kShown);
    return text;
}

// A key as the log may show it: printable, and short.
QString shownKey(const QString& key) {
    QString shown;
    for (const QChar c : key.left(64)) shown += c.isPrint() ? c : QChar(u'?');
    if (key.size() > 64) shown += QStringLiteral("...");
    return shown;
}

// The first free name "<path>.damaged-<yyyyMMdd-HHmmss>" (UTC), with "-2", "-3", ... added when
// taken; empty when a hundred are taken.
QString asideName(const QString& path) {
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString target = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (!QFileInfo::exists(target)) return target;
    }
    return {};
}

// Writes `repaired` over the file at `path`, in one step (a new file renamed over it, with the
// file's mode), after a copy of the original is kept aside. Returns the copy's path, or an empty
// text when either could not be made (the file is then as it was).
QString repairInPlace(const QString& path, const QByteArray& repaired) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(repaired) != repaired.size()) return {};
    const QString kept = asideName(path);
    if (kept.isEmpty() || !QFile::copy(path, kept)) return {};
    QFile::setPermissions(kept, QFile::permissions(path));
    if (file.commit()) return kept;
    QFile::remove(kept);
    return {};
}

}  // namespace

QString unsafeReason(const QByteArray& contents) {
    if (contents.size() > kMaxFileBytes) return tooLargeReason();
    const std::vector<Harm> harms = harmsOf(contents, true);
    return harms.empty() ? QString() : reasonOf(harms.front());
}

QString unsafeFileReason(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    if (file.size() > kMaxFileBytes) return tooLargeReason();
    return unsafeReason(file.readAll());
}

QByteArray withoutHarmfulValues(const QByteArray& contents, QStringList* dropped) {
    if (contents.size() > kMaxFileBytes) return {};
    const std::vector<Harm> harms = harmsOf(contents, false);
    if (harms.empty()) return contents;
    QByteArray kept;
    kept.reserve(contents.size());
    int from = 0;
    for (const Harm& harm : harms) {
        kept.append(contents.constData() + from, harm.start - from);
        from = harm.end;
        if (dropped) *dropped << harm.key;
    }
    kept.append(contents.constData() + from, contents.size() - from);
    // What is left is read as it was: each entry ends at its own line's end, and a comment or a
    // line cut off by a removed entry's end still starts a line of its own. Checked all the same.
    if (!harmsOf(kept, true).empty()) return {};
    return kept;
}

QString moveAside(const QString& path) {
    const QString target = asideName(path);
    // A rename to a free name that fails (no file, a folder that cannot be written, a name too
    // long) fails under any other name too.
    if (target.isEmpty() || !QFile::rename(path, target)) return {};
    return target;
}

bool prepareForReading(const QString& path, const QString& what) {
    static std::mutex mutex;
    static QSet<QString> stuck;  // damaged files that could not be moved, already logged
    std::lock_guard<std::mutex> lock(mutex);
    bool tooLarge = false;
    QByteArray contents;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return true;  // QSettings reports it itself
        tooLarge = file.size() > kMaxFileBytes;
        if (!tooLarge) contents = file.readAll();
        tooLarge = tooLarge || contents.size() > kMaxFileBytes;
    }
    const std::vector<Harm> harms = tooLarge ? std::vector<Harm>() : harmsOf(contents, false);
    if (!tooLarge && harms.empty()) {
        stuck.remove(path);
        return true;
    }
    QStringList reasons;
    if (tooLarge) reasons << tooLargeReason();
    for (const Harm& harm : harms) reasons << reasonOf(harm);
    const QString reason = listed(reasons, QStringLiteral("; "));

    // Only the harmful values go: every other value, the session and the user's choices among
    // them, is read as before.
    if (!tooLarge) {
        QStringList dropped;
        const QByteArray repaired = withoutHarmfulValues(contents, &dropped);
        const QString kept = repaired.isNull() ? QString() : repairInPlace(path, repaired);
        if (!kept.isEmpty()) {
            QStringList keys;
            for (const QString& key : dropped) keys << QLatin1Char('"') + shownKey(key) + QLatin1Char('"');
            keys.removeDuplicates();
            qWarning("%s", qUtf8Printable(QStringLiteral("%1 %2 is damaged (%3) and was kept as %4; dropped %5 %6 "
                                                         "and kept every other value")
                                              .arg(what, path, reason, kept,
                                                   keys.size() == 1 ? QStringLiteral("the value of")
                                                                    : QStringLiteral("the values of"),
                                                   listed(keys, QStringLiteral(", ")))));
            stuck.remove(path);
            return true;
        }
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

}  // namespace safe_ini
