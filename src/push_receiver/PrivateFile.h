// The receiver's settings file holds its private key, auth secret and security
// token, so it is kept readable and writable by the user only.
#pragma once

#include <QString>

// Creates the file empty when it does not exist, and limits it to the owner.
// Returns false when neither could be done (the caller's write then fails and
// reports it).
bool restrictToOwner(const QString& path);
