/*
 * Keeps the registration credentials as one group of an INI file, with the binary keys as
 * base64url text. Loading is all or nothing: a missing, misshapen or mismatched value discards the
 * whole set, so that the caller registers anew. Saving restricts the file to its owner both before
 * and after the write. Both directions register the secret values for masking in the logs.
 */
#include "CredentialsFile.h"

#include "AesgcmDecrypt.h"
#include "Base64Url.h"
#include "DecimalId.h"
#include "PrivateFile.h"
#include "SettingsKeys.h"
#include "common/log_secrets.h"
#include "common/safe_ini.h"

#include <QDebug>
#include <QMetaEnum>
#include <QSettings>
#include <QStringList>

namespace {

// Accepts text with or without '=' padding, then insists on the exact size: a 16-byte secret is 22
// characters as saved here, or 24 with "==".
std::optional<std::string> decodeKey(const QString& text, std::size_t size) {
    const QByteArray utf8 = text.toUtf8();
    auto bytes =
        base64UrlDecode(std::string_view(utf8.constData(), std::size_t(utf8.size())), Base64UrlPadding::Optional);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

bool publicKeyMatches(const std::string& privateKey, const std::string& publicKey) {
    // Stays uninitialized when the derivation fails, so it is compared only after Ok. The private
    // key must already be known to hold 32 bytes, because only its pointer is passed on.
    std::uint8_t derived[aesgcm::kPublicKeySize];
    // compare() takes the lengths into account too, so a public key that is not 65 bytes long
    // never matches.
    return aesgcm::p256PublicKeyOf(reinterpret_cast<const std::uint8_t*>(privateKey.data()), derived) == aesgcm::Ok &&
           publicKey.compare(0, publicKey.size(), reinterpret_cast<const char*>(derived), sizeof derived) == 0;
}

// The values that must never reach the log, whoever would write them there.
void maskInLogs(const Credentials& credentials) {
    // The two binary secrets are registered in their base64url form, the one in which they are
    // saved as text. The public key is not secret and is left out.
    for (const std::string& value :
         {credentials.token, base64UrlEncode(credentials.privateKey), base64UrlEncode(credentials.authSecret),
          credentials.androidId, credentials.securityToken})
        log_secrets::registerSecret(value);
}

const char* statusName(QSettings::Status status) { return QMetaEnum::fromType<QSettings::Status>().valueToKey(status); }

}  // namespace

std::optional<Credentials> loadCredentials(const QString& path) {
    using namespace settings_keys;
    if (!safe_ini::prepareForReading(path, kSettingsFileLabel)) return std::nullopt;
    QSettings settings(path, QSettings::IniFormat);
    // A file without the group simply holds no registration yet, so this returns without the log
    // line that incomplete or damaged values get.
    if (!settings.childGroups().contains(kCredentialsGroup, Qt::CaseSensitive)) return std::nullopt;

    settings.beginGroup(kCredentialsGroup);
    const QString token = settings.value(kToken).toString();
    const QString privateKey = settings.value(kPrivateKey).toString();
    const QString publicKey = settings.value(kPublicKey).toString();
    const QString authSecret = settings.value(kAuthSecret).toString();
    const QString androidId = settings.value(kAndroidId).toString();
    const QString securityToken = settings.value(kSecurityToken).toString();
    settings.endGroup();

    for (const QString* value : {&token, &privateKey, &publicKey, &authSecret, &androidId, &securityToken}) {
        if (value->isEmpty()) {
            qInfo() << "Stored push credentials are incomplete, registering anew";
            return std::nullopt;
        }
    }

    Credentials credentials;
    credentials.token = token.toStdString();
    credentials.androidId = androidId.toStdString();
    credentials.securityToken = securityToken.toStdString();
    auto priv = decodeKey(privateKey, aesgcm::kPrivateKeySize);
    auto pub = decodeKey(publicKey, aesgcm::kPublicKeySize);
    auto auth = decodeKey(authSecret, aesgcm::kAuthSecretSize);
    // The order matters: the three decoded values are tested first, so publicKeyMatches is reached
    // only with keys that are present and of the right size. Deriving the public key again catches
    // a pair whose halves come from different registrations.
    if (!priv || !pub || !auth || !publicKeyMatches(*priv, *pub) || !parseDecimalId(credentials.androidId) ||
        !parseDecimalId(credentials.securityToken)) {
        qInfo() << "Stored push credentials are damaged, registering anew";
        return std::nullopt;
    }
    credentials.privateKey = std::move(*priv);
    credentials.publicKey = std::move(*pub);
    credentials.authSecret = std::move(*auth);
    maskInLogs(credentials);
    return credentials;
}

bool saveCredentials(const QString& path, const Credentials& credentials) {
    using namespace settings_keys;
    // Done before the first step that can fail, so the values are masked even when saving returns
    // false.
    maskInLogs(credentials);
    if (!safe_ini::prepareForReading(path, kSettingsFileLabel)) return false;
    // Restricted before the write too, so that the secrets do not go into an existing file that
    // others can still read.
    restrictToOwner(path);
    QSettings settings(path, QSettings::IniFormat);
    // Only the keys of this group are replaced; QSettings keeps the other groups of the file.
    settings.beginGroup(kCredentialsGroup);
    settings.setValue(kToken, QString::fromStdString(credentials.token));
    settings.setValue(kPrivateKey, QString::fromStdString(base64UrlEncode(credentials.privateKey)));
    settings.setValue(kPublicKey, QString::fromStdString(base64UrlEncode(credentials.publicKey)));
    settings.setValue(kAuthSecret, QString::fromStdString(base64UrlEncode(credentials.authSecret)));
    settings.setValue(kAndroidId, QString::fromStdString(credentials.androidId));
    settings.setValue(kSecurityToken, QString::fromStdString(credentials.securityToken));
    settings.endGroup();
    // setValue() changes only the copy in memory. sync() writes the file and updates status(), so
    // the check below means something only after it.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning().noquote() << "<< Tkxfb - user settings error occured:" << statusName(settings.status());
        return false;
    }
    // The file may have been replaced by the write; keep it private either way.
    restrictToOwner(path);
    return true;
}
