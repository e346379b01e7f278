// Names inside the receiver's settings file. The GUI reads "TOKEN_KEY" of the
// credentials group and deletes the file at sign-out, so these never change.
#pragma once

#include <QString>

namespace settings_keys {

inline const QString kCredentialsGroup = QStringLiteral("CREDENTIALS_KEY1");
inline const QString kToken = QStringLiteral("TOKEN_KEY");
inline const QString kPrivateKey = QStringLiteral("PRIV_KEY");
inline const QString kPublicKey = QStringLiteral("PUB_KEY");
inline const QString kAuthSecret = QStringLiteral("AUTH_SECRET_KEY");
inline const QString kAndroidId = QStringLiteral("ANDROID_ID_KEY");
inline const QString kSecurityToken = QStringLiteral("SECRET_TOKEN_KEY");
inline const QString kPersistentIds = QStringLiteral("PERSISTENT_IDS");

}  // namespace settings_keys
