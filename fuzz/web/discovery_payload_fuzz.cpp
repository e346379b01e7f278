// A resolver's whole answer to the discovery query, decoded into the API domain with the
// build's passphrase: a domain or an exception, whatever the resolver sends. The first byte
// picks the resolver kind (DoH wire, DoT text, JSON DNS).
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <nlohmann/json.hpp>

#include <string>

#include "DnsWire.h"
#include "PayloadMaker.h"
#include "web/DiscoveryPayload.h"
#include "web/DnsMessages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = tkxfuzz::select(data, size);
    try {
        decodeDiscoveryPayload(selector % 3, std::string(rest));
    } catch (const std::exception&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const SecureBuffer secret = payloadPassphrase();
    const std::string passphrase(reinterpret_cast<const char*>(secret.data()), secret.size());
    const std::string payload = websim::makeDiscoveryPayload("api.example.test.", passphrase);
    const auto query = buildDnsQuery("_api.discovery.example.test", 16);
    const websim::DnsQuestion question = websim::parseQuestion(std::string(query.begin(), query.end()));
    const nlohmann::json json = {
        {"Status", 0}, {"Answer", {{{"name", question.name}, {"type", 16}, {"data", "\"" + payload + "\""}}}}};
    return {
        {"doh", std::string(1, '\0') + websim::buildTxtReply(question, {websim::splitCharacterStrings(payload)})},
        {"dot", std::string(1, '\1') + payload},
        {"json", std::string(1, '\2') + json.dump()},
        {"not-json-inside", std::string(1, '\1') + websim::encryptPayloadText("{\"h\":", passphrase)},
        {"number-inside", std::string(1, '\1') + websim::encryptPayloadText("{\"h\":1e400}", passphrase)},
    };
}
