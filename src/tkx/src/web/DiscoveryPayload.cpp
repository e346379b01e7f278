/*
 * Turns a resolver's reply into a domain name: the text is picked out by resolver kind, decoded
 * from Base64, decrypted with the payload passphrase and read as JSON. Each step feeds the next,
 * and an exception in one of them ends the whole decoding.
 */
#include "web/DiscoveryPayload.h"

#include "common/base64.h"
#include "common/mask_host_names.h"
#include "common/string_encryption.h"
#include "web/DnsMessages.h"
#include "web/WebBuildValues.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

SecureBuffer payloadPassphrase() { return webconfig::payloadPassphrase(); }

std::string parseDomainPayload(const std::string& plaintext) {
    try {
        // Exceptions are on and comments are refused, so malformed text, a missing "h" or a value
        // that is not a string reaches the catch below.
        const nlohmann::json doc = nlohmann::json::parse(plaintext, nullptr, true, false);
        return doc.at("h").get<std::string>();
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("Failed to parse domain: {}", maskHostNames(e.what())));
    }
}

std::string decodeDiscoveryPayload(int kind, const std::string& response) {
    std::string text;
    switch (kind) {
        case 0:
            text = parseWireTxtResponse(response);
            break;
        case 1:
            text = response;
            break;
        case 2:
            text = parseJsonTxtResponse(response);
            break;
        default:
            break;
    }
    std::string decoded = base64Decode(text);
    const SecureBuffer bytes(decoded.data(), decoded.size());
    // Wipes the ordinary string only after `bytes` is built from it; wiping earlier would hand
    // zeros to the decryption.
    OPENSSL_cleanse(decoded.data(), decoded.size());
    const SecureBuffer passphrase = payloadPassphrase();
    const SecureBuffer plaintext =
        decryptWithPassphrase(passphrase.data(), passphrase.size(), bytes.data(), bytes.size(), 8, 8, 1);
    std::string domain =
        parseDomainPayload(std::string(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    if (!domain.empty() && domain.back() == '.') domain.pop_back();
    return domain;
}
