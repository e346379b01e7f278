/*
 * Keeps the ids in a set in memory and mirrors it to one list in the settings file. The
 * constructor loads the list, add rewrites it whole, clear removes it, and contains and all answer
 * from memory alone. When safe_ini::prepareForReading returns false the method leaves the file
 * alone, though add and clear have changed the set by then.
 */
#include "SettingsPersistentIdsStorage.h"

#include "PrivateFile.h"
#include "SettingsKeys.h"
#include "common/safe_ini.h"

#include <QDebug>
#include <QMetaEnum>
#include <QSettings>
#include <QStringList>

SettingsPersistentIdsStorage::SettingsPersistentIdsStorage(const QString& path) : path(path) {
    if (!safe_ini::prepareForReading(path, settings_keys::kSettingsFileLabel)) return;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.contains(settings_keys::kPersistentIds)) {
        const QStringList list = settings.value(settings_keys::kPersistentIds).toStringList();
        for (const QString& id : list) ids.insert(id);
    }
}

void SettingsPersistentIdsStorage::add(const std::string& id) {
    ids.insert(QString::fromStdString(id));
    if (!safe_ini::prepareForReading(path, settings_keys::kSettingsFileLabel)) return;
    // Comes before QSettings writes, so that a new file is already limited to the owner when the
    // ids go in.
    restrictToOwner(path);
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(settings_keys::kPersistentIds, QStringList(ids.begin(), ids.end()));
    // Forces the write now; otherwise status() could not report its outcome.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qInfo().noquote() << "<< SettingsPersistentIdsStorage - user settings error occured:"
                          << QMetaEnum::fromType<QSettings::Status>().valueToKey(settings.status());
    }
}

bool SettingsPersistentIdsStorage::contains(const std::string& id) { return ids.contains(QString::fromStdString(id)); }

std::vector<std::string> SettingsPersistentIdsStorage::all() {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(ids.size()));
    // A QSet has no fixed order, so the ids do not come back in the order they were added.
    for (const QString& id : ids) out.push_back(id.toStdString());
    return out;
}

void SettingsPersistentIdsStorage::clear() {
    ids.clear();
    if (!safe_ini::prepareForReading(path, settings_keys::kSettingsFileLabel)) return;
    QSettings settings(path, QSettings::IniFormat);
    // Written out when settings is destroyed at the end of this method.
    settings.remove(settings_keys::kPersistentIds);
}
