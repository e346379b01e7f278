// One data message as it arrives, decrypted with the receiver's keys: any crypto-key and
// encryption values and any payload give a text or a clear error, never a write or read
// outside the plaintext buffer.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "PushFuzzSupport.h"

#include <stdexcept>
#include <string>

#include "WebPush.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mcs_proto::DataMessageStanza message;
    if (!message.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
    try {
        const std::string text = decryptMessage(message, pushfuzz::receiverKeys());
        FUZZ_CHECK(text.size() <= message.payload().size());
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    std::vector<Seed> out;
    int n = 0;
    for (const auto& message : pushfuzz::encryptedMessages()) {
        out.push_back({"message-" + std::to_string(n++), message.SerializePartialAsString()});
        // The shape of the short last record after a full one: its bytes cut to 8.
        auto cut = message;
        const std::size_t full = message.payload().size() > 80 ? 80 : 0;
        if (full) {
            cut.set_payload(message.payload().substr(0, full + 8));
            out.push_back({"short-last-record-" + std::to_string(n), cut.SerializePartialAsString()});
        }
    }
    return out;
}
