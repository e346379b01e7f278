// Random identifiers (device codes, resolver labels, tunnel names) from OpenSSL's generator.
#pragma once

#include <string>

// `length` characters from "0123456789abcdefghijklmnopqrstuvwxyz", character i chosen by
// random byte i modulo 36. Throws std::runtime_error when the generator cannot deliver
// (never a predictable string), std::invalid_argument for a negative length.
std::string randomString(int length);
