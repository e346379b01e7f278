#include "settings/FlatIniCache.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include "common/safe_ini.h"
#include "settings/IniFiles.h"

namespace {

const QString kWhat = QStringLiteral("The web cache");

void report(QSettings& settings, const char* what) {
    settings.sync();
    if (settings.status() != QSettings::NoError) qWarning() << what << settings.status();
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
        if (ini_files::openable(file, kWhat) != file) continue;
        // It holds private keys and the web token.
        ini_files::restrictToOwner(file);
        QSettings settings(file, QSettings::IniFormat);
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
}

FlatIniCache::~FlatIniCache() { delete path_; }

rx::observable<std::string> FlatIniCache::readData(std::string group, std::string key) {
    const QString path = *path_;
    return rx::observable<>::create<std::string>([path, group, key](rx::subscriber<std::string> subscriber) {
        try {
            std::string text;
            if (!path.isEmpty()) {
                QSettings settings(ini_files::openable(path, kWhat), QSettings::IniFormat);
                settings.beginGroup(QString::fromStdString(group));
                text = settings.value(QString::fromStdString(key), QVariant()).toString().toStdString();
                settings.endGroup();
            }
            if (subscriber.is_subscribed()) subscriber.on_next(text);
            if (subscriber.is_subscribed()) subscriber.on_completed();
        } catch (...) {
            subscriber.on_error(std::current_exception());
        }
    });
}

void FlatIniCache::writeData(std::string group, std::string key, std::string value) {
    if (path_->isEmpty()) return;
    ini_files::restrictToOwner(*path_);
    QSettings settings(ini_files::openable(*path_, kWhat), QSettings::IniFormat);
    settings.beginGroup(QString::fromStdString(group));
    settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
    settings.endGroup();
    report(settings, "<< FlatInitCache::writeData - user settings error occured:");
}

void FlatIniCache::removeData(std::string group, std::string key) {
    if (path_->isEmpty()) return;
    QSettings settings(ini_files::openable(*path_, kWhat), QSettings::IniFormat);
    settings.beginGroup(QString::fromStdString(group));
    settings.remove(QString::fromStdString(key));
    settings.endGroup();
    report(settings, "<< FlatInitCache::removeData - user settings error occured:");
}

void FlatIniCache::removeGroup(std::string group) {
    if (path_->isEmpty()) return;
    QSettings settings(ini_files::openable(*path_, kWhat), QSettings::IniFormat);
    settings.remove(QString::fromStdString(group));
    report(settings, "<< FlatInitCache::removeGroup - user settings error occured:");
}

void FlatIniCache::clearAll() {
    if (path_->isEmpty()) return;
    QSettings settings(ini_files::openable(*path_, kWhat), QSettings::IniFormat);
    settings.clear();
    report(settings, "<< FlatInitCache::clearAll - user settings error occured:");
}
