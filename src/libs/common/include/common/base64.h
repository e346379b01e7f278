// Base64 decoding of one-line payloads (standard alphabet, '=' padding).
#pragma once

#include <string>

// The decoded bytes. The whole text is one line: a line break or a NUL ends it.
// Throws std::runtime_error "Base64 decode error - invalid or empty data" when nothing decodes.
std::string base64Decode(const std::string& text);
