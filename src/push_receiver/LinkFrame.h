// Frames of the link from the receiver to the GUI: a key and a value, each a
// QDataStream (version 19) string, written one after the other. The first
// frame of a launch is "FB_AUTH" with the launch's secret.
#pragma once

#include <QByteArray>
#include <QString>

namespace link_frame {

inline const QString kAuth = QStringLiteral("FB_AUTH");
inline const QString kToken = QStringLiteral("FB_TOKEN");
inline const QString kMessage = QStringLiteral("FB_MESSAGE");
// The environment variable in which the GUI hands the receiver its secret.
inline constexpr char kSecretVariable[] = "TKXFB_LINK_SECRET";

QByteArray encode(const QString& key, const QString& value);

}  // namespace link_frame
