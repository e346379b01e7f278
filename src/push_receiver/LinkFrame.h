// Frames of the link from the receiver to the GUI: a key and a value, each a
// QDataStream (version 19) string, written one after the other. The first
// frame of a launch is "FB_AUTH" with the launch's secret.
#pragma once

#include <QByteArray>
#include <QString>

#include "common/push_link_keys.h"

namespace link_frame {

inline const QString kAuth = push_keys::FB_AUTH;
inline const QString kToken = push_keys::FB_TOKEN;
inline const QString kMessage = push_keys::FB_MESSAGE;
// The environment variable in which the GUI hands the receiver its secret.
inline constexpr const char* kSecretVariable = push_keys::LINK_SECRET_VARIABLE;

QByteArray encode(const QString& key, const QString& value);

}  // namespace link_frame
