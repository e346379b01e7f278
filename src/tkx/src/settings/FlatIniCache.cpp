/*
 * Keeps texts in an INI file: reads are answered from a HeldIniValues shared by the caches on the
 * same path, while writes go through a short-lived QSettings. The constructor settles the path and
 * the holder that the other methods rely on. Each change then takes the same course: make the file
 * fit to open, edit, sync, and make the holder forget its values.
 */
#include "settings/FlatIniCache.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <map>
#include <mutex>

#include "common/safe_ini.h"
#include "settings/HeldIniValues.h"
#include "settings/IniFiles.h"

namespace {

const QString kWhat = QStringLiteral("The web cache");

// The sync puts the pending change on disk now, so that status() speaks of this change and the
// forget() that follows in the callers comes after the file was written.
void report(QSettings& settings, const char* what) {
    settings.sync();
    if (settings.status() != QSettings::NoError) qWarning() << what << settings.status();
}

// One holder per file for all caches on it, so that a write through one is seen by the others.
std::shared_ptr<HeldIniValues> heldValuesOf(const QString& path) {
    static std::mutex mutex;
    // Weak pointers let a holder go with its last user; an expired entry is replaced at the next
    // request for that path.
    static std::map<QString, std::weak_ptr<HeldIniValues>> holders;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto held = holders[path].lock()) return held;
    auto held = std::make_shared<HeldIniValues>(path, [path](QByteArray* contents) {
        // With an empty path no file is read, so every lookup finds nothing.
        return path.isEmpty() ? QString() : ini_files::readOnce(path, kWhat, contents);
    });
    holders[path] = held;
    return held;
}

}  // namespace

FlatIniCache::FlatIniCache() : path_(new QString) {
    const QStringList candidates{QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)};
    for (const QString& location : candidates) {
        const QString file = QString("%1/ini/%2.ini").arg(location).arg(QCoreApplication::applicationName());
        const QString folder = QFileInfo(file).absolutePath();
        if (!QDir(folder).exists() && !QDir().mkpath(folder))
            qWarning() << "FlatIniCache::Failed to create directory:" << folder;
        safe_ini::takeOverOwnerlessLock(file);
        // A different path back means a damaged file is still in the way, so this location is
        // passed over.
        if (ini_files::openable(file, kWhat) != file) continue;
        // It holds private keys and the web token.
        ini_files::restrictToOwner(file);
        QSettings settings(file, QSettings::IniFormat);
        // A trial entry is written, synced and looked up; the location is taken only if the status
        // stays NoError, and the entry is then removed.
        settings.setValue("test", "test");
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            qDebug() << "FlatIniCache failed trying locations for writing:" << file;
            continue;
        }
        settings.value("test");
        if (settings.status() != QSettings::NoError) {
            qDebug() << "FlatIniCache failed trying locations for reading:" << file;
            continue;
        }
        settings.remove("test");
        settings.sync();
        qDebug() << "FlatIniCache selected location:" << file;
        *path_ = file;
        break;
    }
    // Reached even when no location worked: path_ is then empty, reads give empty texts and the
    // writing methods return at once.
    held_ = heldValuesOf(*path_);
}

FlatIniCache::~FlatIniCache() { delete path_; }

rx::observable<std::string> FlatIniCache::readData(std::string group, std::string key) {
    // The observable captures the holder rather than `this`, so it can still be subscribed to
    // after the cache is destroyed.
    const std::shared_ptr<HeldIniValues> held = held_;
    return rx::observable<>::create<std::string>([held, group, key](rx::subscriber<std::string> subscriber) {
        try {
            // Group "a" and key "b" give "a/b", the name under which writeData files the value
            // through beginGroup.
            const QString name = QString::fromStdString(group) + QLatin1Char('/') + QString::fromStdString(key);
            // A missing key becomes an empty text, so a reader cannot tell it from a stored empty
            // one.
            const std::string text = held->value(name).value_or(QVariant()).toString().toStdString();
            if (subscriber.is_subscribed()) subscriber.on_next(text);
            // Checked again because the subscriber may have unsubscribed while handling the text.
            if (subscriber.is_subscribed()) subscriber.on_completed();
        } catch (...) {
            subscriber.on_error(std::current_exception());
        }
    });
}

namespace {

// The path a writer opens: a damaged file is first moved aside, then the file (new or kept) is
// made owner-only before QSettings writes keys into it.
QString writable(const QString& path) {
    const QString openable = ini_files::openable(path, kWhat);
    if (openable == path) ini_files::restrictToOwner(path);
    return openable;
}

}  // namespace

void FlatIniCache::writeData(std::string group, std::string key, std::string value) {
    if (path_->isEmpty()) return;
    QSettings settings(writable(*path_), QSettings::IniFormat);
    settings.beginGroup(QString::fromStdString(group));
    settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
    settings.endGroup();
    report(settings, "<< FlatInitCache::writeData - user settings error occured:");
    // Needed even though the file's stamp is compared at each read: a rewrite of the same size
    // within one clock tick could leave the stamp equal.
    held_->forget();
}

void FlatIniCache::removeData(std::string group, std::string key) {
    if (path_->isEmpty()) return;
    QSettings settings(writable(*path_), QSettings::IniFormat);
    settings.beginGroup(QString::fromStdString(group));
    // An empty key removes every key of the group, as QSettings::remove does inside a group.
    settings.remove(QString::fromStdString(key));
    settings.endGroup();
    report(settings, "<< FlatInitCache::removeData - user settings error occured:");
    held_->forget();
}

void FlatIniCache::removeGroup(std::string group) {
    if (path_->isEmpty()) return;
    QSettings settings(writable(*path_), QSettings::IniFormat);
    // Removing the group's name takes all keys below it too; an empty name would empty the whole
    // file.
    settings.remove(QString::fromStdString(group));
    report(settings, "<< FlatInitCache::removeGroup - user settings error occured:");
    held_->forget();
}

void FlatIniCache::clearAll() {
    if (path_->isEmpty()) return;
    QSettings settings(writable(*path_), QSettings::IniFormat);
    settings.clear();
    report(settings, "<< FlatInitCache::clearAll - user settings error occured:");
    held_->forget();
}
