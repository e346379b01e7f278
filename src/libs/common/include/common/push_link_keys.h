// Names shared by the GUI and the push receiver `tkxfb`: the keys of the frames on
// the link between them, the names inside the receiver's settings file (the GUI
// reads the stored token back and deletes the file at sign-out), and the
// environment variable that carries a launch's link secret. Both ends include this
// one header, so they cannot drift apart.
#pragma once

#include <QString>

namespace push_keys {

// Frame keys. "FB_AUTH" opens every connection with the launch's secret;
// "FB_OK" is defined and used by neither side.
inline const QString FB_MESSAGE = QStringLiteral("FB_MESSAGE");
inline const QString FB_TOKEN = QStringLiteral("FB_TOKEN");
inline const QString FB_OK = QStringLiteral("FB_OK");
inline const QString FB_AUTH = QStringLiteral("FB_AUTH");

// The receiver's settings file: the credentials group and its keys, and the
// top-level list of acknowledged message ids.
inline const QString CREDENTIALS_KEY1 = QStringLiteral("CREDENTIALS_KEY1");
inline const QString TOKEN_KEY = QStringLiteral("TOKEN_KEY");
inline const QString PUB_KEY = QStringLiteral("PUB_KEY");
inline const QString PRIV_KEY = QStringLiteral("PRIV_KEY");
inline const QString AUTH_SECRET_KEY = QStringLiteral("AUTH_SECRET_KEY");
inline const QString ANDROID_ID_KEY = QStringLiteral("ANDROID_ID_KEY");
inline const QString SECRET_TOKEN_KEY = QStringLiteral("SECRET_TOKEN_KEY");
inline const QString PERSISTENT_IDS = QStringLiteral("PERSISTENT_IDS");

// The environment variable in which the GUI hands a receiver launch its secret
// (never on the command line, where other local users could read it).
inline constexpr char LINK_SECRET_VARIABLE[] = "TKXFB_LINK_SECRET";

}  // namespace push_keys
