// What the push receiver's fuzz targets share: one fixed receiver key pair (for fuzzing
// only), and seed messages encrypted to it by the independent sender of the push tests.
#pragma once

#include <string>
#include <vector>

#include "Credentials.h"
#include "WebPush.h"
#include "mcs.pb.h"

namespace pushfuzz {

// The receiver's keys and credentials every push target decrypts with.
const WebPushKeys& receiverKeys();
Credentials receiverCredentials();

// Data messages as the push server sends them, encrypted to receiverKeys(): one short,
// one of several records with padding, one at the smallest record size.
std::vector<mcs_proto::DataMessageStanza> encryptedMessages();

}  // namespace pushfuzz
