// Internal helpers of the settings repository: checked writes and removals, and typed reads
// with a default for absent keys and the zero value for values that do not convert.
#pragma once

#include <QDebug>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <string>

#include "settings/ProdSettingsRepository.h"

namespace ProdSettings {

// Closing a store opened through ini() drops the held values (see heldValue): whatever it
// wrote is read from the file again.
struct ForgetHeldOnClose {
    void operator()(QSettings* settings) const;
};
using IniStore = std::unique_ptr<QSettings, ForgetHeldOnClose>;

inline IniStore ini() { return IniStore(iniSettingsFactory().release()); }

// The value of `key` in the INI store as last read, read again only when the file changed on
// disk or the program wrote it; `fallback` when the store has none.
QVariant heldValue(const QString& key, const QVariant& fallback);
bool heldContains(const QString& key);
// Whether the INI store has a key in `group`.
bool heldGroup(const QString& group);

// Writes, flushes and reports a bad status; a failed write is logged, never thrown.
template <class T>
QSettings::Status set(const QString& key, const T& value, QSettings& settings) {
    settings.setValue(key, QVariant::fromValue(value));
    settings.sync();
    const QSettings::Status status = settings.status();
    if (status != QSettings::NoError)
        qWarning() << "<< ProdSettings::set - user settings error occured:" << status << ", for the key:" << key;
    return status;
}

inline QSettings::Status remove(const QString& key, QSettings& settings) {
    settings.remove(key);
    settings.sync();
    const QSettings::Status status = settings.status();
    if (status != QSettings::NoError)
        qWarning() << "<< ProdSettings::remove - user settings error occured:" << status << ", for the key:" << key;
    return status;
}

template <class T>
T converted(QVariant v) {
    if (v.userType() == qMetaTypeId<T>()) return v.value<T>();
    if (v.convert(qMetaTypeId<T>())) return v.value<T>();
    return T{};
}

template <class T>
T read(QSettings& settings, const QString& key, const T& defaultValue) {
    return converted<T>(settings.value(key, QVariant::fromValue(defaultValue)));
}

template <class T>
T readHeld(const QString& key, const T& defaultValue) {
    return converted<T>(heldValue(key, QVariant::fromValue(defaultValue)));
}

inline std::string readText(QSettings& settings, const QString& key, const QString& defaultValue) {
    return settings.value(key, defaultValue).toString().toStdString();
}

// The fixed passphrase of the encrypted values (see ProdSettingsRepositoryEncrypted.cpp).
std::string encryptedValuesPassphrase();

}  // namespace ProdSettings
