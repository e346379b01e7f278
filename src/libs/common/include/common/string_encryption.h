// Symmetric encryption of short texts: AES-256-CBC with key and IV derived by OpenSSL's
// EVP_BytesToKey over SHA-256 from a passphrase and an 8-byte salt, the salt stored in
// front of the ciphertext. decryptWithPassphrase reads OpenSSL's "enc" file layout
// ("Salted__", salt, ciphertext) with saltOffset 8 and saltLength 8.
#pragma once

#include <cstddef>
#include <string>

#include "common/secure_buffer.h"

// The salt followed by the ciphertext (salt length + a multiple of 16 bytes).
// EVP_BytesToKey reads the first 8 bytes of the salt: a shorter salt throws
// std::invalid_argument, as do iterations below 1. std::runtime_error when OpenSSL fails.
std::string encryptString(const std::string& passphrase, const std::string& plaintext, const std::string& salt,
                          int iterations);

// The plaintext of `data`, whose salt is the saltLength bytes at saltOffset and whose
// ciphertext is everything after them. Throws std::out_of_range when `data` is shorter
// than saltOffset + saltLength, and std::runtime_error "EVP_DecryptFinal_ex failed" when
// the data does not decrypt (wrong passphrase, damaged data): callers treat the value
// as absent rather than use garbage. Other errors as decryptWithPassphrase.
std::string decryptString(const std::string& passphrase, const std::string& data, unsigned saltOffset,
                          unsigned saltLength, int iterations);

// The plaintext of `payload` in a SecureBuffer; key and IV never outlive the call.
// Throws std::invalid_argument "iterations must be > 0", std::out_of_range "invalid salt
// range", and std::runtime_error "EVP_BytesToKey failed", "EVP_CIPHER_CTX_new failed",
// "EVP_DecryptInit_ex failed", "EVP_DecryptUpdate failed" or "EVP_DecryptFinal_ex failed"
// (the last for a wrong passphrase or damaged data); std::invalid_argument for a salt of
// 1 to 7 bytes (the key derivation would read beyond it).
SecureBuffer decryptWithPassphrase(const void* passphrase, std::size_t passphraseLength, const void* payload,
                                   std::size_t payloadLength, unsigned saltOffset, unsigned saltLength, int iterations);
