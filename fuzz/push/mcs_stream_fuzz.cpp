// The push connection's byte stream as the server (or anyone in its place) sends it: the
// parser never crashes, and it does the same whether the bytes come whole or in chunks.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "PushFuzzSupport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "IPersistentIdsStorage.h"
#include "McsFraming.h"
#include "Parser.h"

namespace {

// Keeps ids in the order they were added and keeps repeats, so an id stored twice in one run and
// once in the other makes the comparison fail.
class MemoryIds : public IPersistentIdsStorage {
 public:
    void add(const std::string& id) override { ids.push_back(id); }
    bool contains(const std::string& id) override {
        for (const auto& i : ids)
            if (i == id) return true;
        return false;
    }
    std::vector<std::string> all() override { return ids; }
    void clear() override { ids.clear(); }
    std::vector<std::string> ids;
};

// Everything the parser tells its owner, in order.
struct Outcome {
    std::vector<std::string> events;
    std::vector<std::string> ids;
};

// Each call gets a new storage and a new parser, so nothing carries over from one run to the next.
// The chunk must be at least 1, or the feeding loop would not advance.
Outcome parse(const QByteArray& stream, int chunk) {
    auto storage = std::make_shared<MemoryIds>();
    Outcome outcome;
    {
        // The inner block ends the parser before the ids are read. The handlers hold outcome by
        // reference, so it is declared outside and outlives the parser.
        Parser parser(storage, pushfuzz::receiverCredentials());
        parser.setPassPause(std::chrono::milliseconds(0));
        // Connected without a receiver object, the handlers run directly inside the emit, so
        // events stand in the order the parser sent them.
        QObject::connect(&parser, &Parser::sendDataRequested,
                         [&](const QByteArray& data) { outcome.events.push_back("send:" + data.toHex().toStdString()); });
        QObject::connect(&parser, &Parser::loginResponseReceived,
                         [&](bool ok) { outcome.events.push_back(ok ? "login:ok" : "login:error"); });
        QObject::connect(&parser, &Parser::messageReceived,
                         [&](const QString& text) { outcome.events.push_back("message:" + text.toStdString()); });
        // mid() shortens the last piece: 10 bytes in chunks of 4 arrive as 4, 4 and 2. An empty
        // stream makes no call.
        for (int at = 0; at < stream.size(); at += chunk) parser.receiveData(stream.mid(at, chunk));
    }
    outcome.ids = storage->ids;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::useQtApplication();
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = tkxfuzz::select(data, size);
    const QByteArray stream(rest.data(), static_cast<int>(rest.size()));
    const Outcome whole = parse(stream, std::max(1, stream.size()));
    // A selector of 5 gives chunks of 6 bytes, and 17 wraps round to single bytes.
    const Outcome chunked = parse(stream, 1 + selector % 17);
    FUZZ_CHECK(whole.events == chunked.events);
    FUZZ_CHECK(whole.ids == chunked.ids);
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const std::string version(1, char(mcs::kVersion));
    mcs_proto::LoginResponse ok;
    ok.set_id("login");
    mcs_proto::LoginResponse refused = ok;
    refused.mutable_error()->set_code(401);
    refused.mutable_error()->set_message("unauthorized");
    mcs_proto::HeartbeatPing ping;
    ping.set_stream_id(3);
    // The version byte goes once, before the first frame; the frames then follow with nothing
    // between them.
    std::string stream = version + mcs::frame(mcs::LoginResponseTag, ok) + mcs::frame(mcs::HeartbeatPingTag, ping);
    for (const auto& message : pushfuzz::encryptedMessages()) stream += mcs::frame(mcs::DataMessageStanzaTag, message);
    // The first byte of each seed is the selector, not part of the stream. The empty frames are
    // written by hand as a tag and a zero length; '\0' is added as a char because a "\0" literal
    // would add nothing.
    return {
        {"login-ping-messages", std::string(1, '\x05') + stream},
        {"refused-login", std::string(1, '\x00') + version + mcs::frame(mcs::LoginResponseTag, refused)},
        {"empty-frames", std::string(1, '\x02') + version + std::string(1, char(mcs::HeartbeatPingTag)) + '\0' +
                             std::string(1, char(mcs::HeartbeatAckTag)) + '\0'},
    };
}
