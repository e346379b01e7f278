// Internal: a QVariant in QDataStream's form walked without decoding it, to tell whether Qt's
// decoder may be given it: every count within the bytes that follow it, a bounded nesting, and
// only types whose decoding reads no more than that (Qt's core value types).
#pragma once

#include <string>

namespace safe_ini::detail {

// Why QDataStream must not decode `payload` as a QVariant in the stream version `version`
// (a QDataStream::Version), or an empty text when it may. Bytes after the value are allowed.
std::string unsafeVariantPayload(const std::string& payload, int version);

}  // namespace safe_ini::detail
