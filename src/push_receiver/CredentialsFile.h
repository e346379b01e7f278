// Reads and writes the receiver's Credentials in the group "CREDENTIALS_KEY1"
// of its INI settings file (keys base64url without padding, ids and token as
// text). Values are never logged.
#pragma once

#include "Credentials.h"

#include <QString>

#include <optional>

// The stored credentials, or nothing when the group is absent, incomplete
// (a key missing or empty) or damaged (a key that is not strict base64url, of
// the wrong length, a public key that does not belong to the private key, or an
// id that is not a 64-bit decimal number). The receiver then registers anew.
std::optional<Credentials> loadCredentials(const QString& path);

// Overwrites the six keys of the group and writes the file at once, readable
// by the user only; other groups and keys keep their values. A failure is
// logged and returned as false.
bool saveCredentials(const QString& path, const Credentials& credentials);
