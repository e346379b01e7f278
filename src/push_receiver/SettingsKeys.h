// Names inside the receiver's settings file. The GUI reads "TOKEN_KEY" of the
// credentials group and deletes the file at sign-out: the names come from the
// header both programs share, so these never change on one side only.
#pragma once

#include "common/push_link_keys.h"

namespace settings_keys {

inline const QString kCredentialsGroup = push_keys::CREDENTIALS_KEY1;
inline const QString kToken = push_keys::TOKEN_KEY;
inline const QString kPrivateKey = push_keys::PRIV_KEY;
inline const QString kPublicKey = push_keys::PUB_KEY;
inline const QString kAuthSecret = push_keys::AUTH_SECRET_KEY;
inline const QString kAndroidId = push_keys::ANDROID_ID_KEY;
inline const QString kSecurityToken = push_keys::SECRET_TOKEN_KEY;
inline const QString kPersistentIds = push_keys::PERSISTENT_IDS;

// How the log names the file when it finds it damaged.
inline const QString kSettingsFileLabel = QStringLiteral("tkxfb: the settings file");

}  // namespace settings_keys
