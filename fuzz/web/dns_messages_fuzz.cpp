// Resolvers' answers to the discovery query (DNS wire over HTTPS or TLS, JSON DNS): each
// reader gives the TXT text or a clear error. The first byte picks the reader.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>

#include "DnsWire.h"
#include "web/DnsMessages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

// The reader is the first byte modulo 4, so 7 picks the same one as 3. Empty input selects 0 with
// an empty body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = tkxfuzz::select(data, size);
    const std::string body(rest);
    // Refusals arrive as exceptions and are a normal result. A failed FUZZ_CHECK aborts instead of
    // throwing, so the catch below cannot hide it.
    try {
        switch (selector % 4) {
            case 0: {
                const std::string text = parseWireTxtResponse(body);
                FUZZ_CHECK(text.size() <= body.size());
                break;
            }
            case 1:
                parseJsonTxtResponse(body);
                break;
            case 2:
                parseDotTxtReply(QByteArray(body.data(), static_cast<int>(body.size())));
                break;
            default: {
                const std::string text =
                    concatTxtStrings(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
                // Each character-string spends one length byte, so the joined text must be
                // strictly shorter than its input: the 4 bytes 0x03 and "abc" hold 3 characters.
                // For an empty body the comparison is 0 < 0, which is false, hence the second
                // condition.
                FUZZ_CHECK(text.size() < body.size() || body.empty());
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const auto query = buildDnsQuery("_api.discovery.example.test", 16);
    const websim::DnsQuestion question = websim::parseQuestion(std::string(query.begin(), query.end()));
    // These 311 characters exceed the 255 that one TXT character-string can hold, so the payload
    // has to be split.
    const std::string payload = "U2FsdGVkX1+" + std::string(300, 'A');
    const std::string wire = websim::buildTxtReply(question, {websim::splitCharacterStrings(payload)});
    const std::string twoAnswers = websim::buildTxtReply(question, {{""}, {"first", "second"}});
    const nlohmann::json json = {
        {"Status", 0}, {"Answer", {{{"name", question.name}, {"type", 16}, {"data", "\"" + payload + "\""}}}}};
    // A DoT reply is the wire message after its two-byte length.
    const std::string dot = std::string(1, char(wire.size() >> 8)) + char(wire.size() & 0xff) + wire;
    // The selector is added as a one-character string because the literal "\0" would end at its
    // NUL and add nothing. The rdata literal is broken after \x03 because a, b and c are hex
    // digits and would extend the escape.
    return {
        {"wire-txt", std::string(1, '\0') + wire},
        {"wire-two-answers", std::string(1, '\0') + twoAnswers},
        {"wire-name-error", std::string(1, '\0') + websim::buildEmptyReply(question, 3)},
        {"json", std::string(1, '\1') + json.dump()},
        {"dot", std::string(1, '\2') + wire},
        {"dot-framed", std::string(1, '\2') + dot},
        {"rdata", std::string(1, '\3') + "\x05hello\x03"
                                         "abc\x09truncated"},
    };
}
