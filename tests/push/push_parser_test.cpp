// The stream parser against streams the server could send, cut into chunks
// at every position (inside a varint, inside a payload, zero bytes alone), and
// on its own thread as the connection client runs it.
#include "McsFraming.h"
#include "Parser.h"
#include "PushTestSupport.h"
#include "testsupport/SpinUntil.h"

#include "mcs.pb.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

using pushtest::fromHex;
using pushtest::toHex;

namespace {

// Checks that the parser reports the same events however the incoming bytes are split. A stream
// with valid, unknown, damaged and oddly sized frames is built once for the suite, and each run
// feeds it to a fresh parser while a recorder turns the signals into text to compare with one
// expected list. Ids land in an in-memory storage that outlives the parser and can be inspected
// afterwards. The last case moves the parser to its own thread, which is why storage and recorder
// lock around their containers.
class MemoryIdsStorage : public IPersistentIdsStorage {
 public:
    void add(const std::string& id) override {
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(id);
    }
    bool contains(const std::string& id) override {
        std::lock_guard<std::mutex> lock(mutex);
        return ids.count(id) != 0;
    }
    std::vector<std::string> all() override {
        std::lock_guard<std::mutex> lock(mutex);
        return {ids.begin(), ids.end()};
    }
    void clear() override {
        std::lock_guard<std::mutex> lock(mutex);
        ids.clear();
    }

 private:
    std::mutex mutex;
    std::set<std::string> ids;
};

// What the parser reported, in order, as text: "login:1", "send:01 00", "msg:<text>".
class Recorder {
 public:
    // Logins and messages are recorded directly on the thread that emits them, while sends follow
    // the given context and connection type. The lambdas keep a plain pointer to this recorder, so
    // it must stay alive as long as the parser can emit.
    void attach(Parser* parser, QObject* sendContext, Qt::ConnectionType sendType) {
        QObject::connect(
            parser, &Parser::loginResponseReceived, parser, [this](bool ok) { push(ok ? "login:1" : "login:0"); },
            Qt::DirectConnection);
        QObject::connect(
            parser, &Parser::messageReceived, parser, [this](const QString& m) { push("msg:" + m.toStdString()); },
            Qt::DirectConnection);
        QObject::connect(
            parser, &Parser::sendDataRequested, sendContext,
            [this](const QByteArray& d) { push("send:" + toHex(d.toStdString())); }, sendType);
    }
    // Returns a copy taken under the lock, so a caller can poll it while the parser's thread is
    // still pushing.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }

 private:
    void push(std::string e) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(std::move(e));
    }
    mutable std::mutex mutex;
    std::vector<std::string> list;
};

// With an error the response still parses, as the id and the error's code are both set; the parser
// then reports login:0 instead of login:1.
std::string loginResponse(bool withError) {
    mcs_proto::LoginResponse response;
    response.set_id("login-1");
    if (withError) {
        response.mutable_error()->set_code(401);
        response.mutable_error()->set_message("denied");
    }
    return mcs::frame(mcs::LoginResponseTag, response);
}

class StreamParser : public ::testing::Test {
 protected:
    // Runs once for the suite because key generation and encryption need not be repeated for the
    // many runs. The frames are appended in the order their events appear in the expected list, so
    // a new frame needs its event at the matching place there.
    static void SetUpTestSuite() {
        const WebPushKeys keys = generateKeys();
        credentials = new Credentials{keys.privateKey, keys.publicKey, keys.authSecret, "17", "99", "token"};
        const auto messages = pushtest::encryptWithPeer(
            keys, {{"first", 4096, {0}}, {std::string(300, 'y'), 64, {9}}, {"lost", 4096, {0}}});

        auto second = pushtest::dataMessage(messages[1], "0:2", 64);
        auto broken = pushtest::dataMessage(messages[2], "0:3");
        // Only the salt in the second app data entry is replaced; the stanza itself stays well
        // formed, so the parser gets as far as its persistent id and fails at decrypting.
        broken.mutable_app_data(1)->set_value("salt=AAAA");
        mcs_proto::HeartbeatPing ping;
        // Setting fields gives this ping a non-empty payload, unlike the 00 00 frame further down,
        // and it is the non-empty one that is answered with the ack 01 00.
        ping.set_stream_id(4);
        ping.set_status(1);

        std::string s(1, char(mcs::kVersion));
        s += loginResponse(false);
        s += mcs::frame(mcs::HeartbeatPingTag, ping);
        s += fromHex("00 00");           // an empty ping is not answered
        s += fromHex("07 03 01 02 03");  // an unknown tag is read past
        s += mcs::frame(mcs::DataMessageStanzaTag, pushtest::dataMessage(messages[0], "0:1"));
        s += fromHex("07 00");        // an unknown frame of size 0
        // The tag is one plain byte: 88 is the tag, 02 the size, 00 00 the payload. Read as a
        // varint, 88 02 would be the tag and the next 00 the size, leaving a stray zero that
        // shifts the frames after it.
        s += fromHex("88 02 00 00");  // a tag byte of 128 or more
        s += loginResponse(true);
        s += mcs::frame(mcs::DataMessageStanzaTag, second);         // a two-byte size
        s += mcs::frame(mcs::DataMessageStanzaTag, broken);         // fails to decrypt, id still stored
        // The first five size bytes give 3, and the other five only touch bits 35 and up. The size
        // is 3 only if those bits are dropped and reading ends at the tenth byte, although its
        // continuation bit is set.
        s += fromHex("07 83 80 80 80 80 ff ff ff ff ff 0a 0b 0c");  // a ten-byte size of 3
        s += fromHex("03 02 12 00");                                // a login response without its id
        s += mcs::frame(mcs::HeartbeatPingTag, ping);
        stream = new std::string(s);
        // Thirteen frames give six events. The unknown tags, the empty ping, the undecryptable
        // message and the response without an id are silent; the ack at the end shows that the
        // parser is still in step after them.
        expected = new std::vector<std::string>{
            "login:1", "send:01 00", "msg:first", "login:0", "msg:" + std::string(300, 'y'), "send:01 00"};
    }
    static void TearDownTestSuite() {
        delete credentials;
        delete stream;
        delete expected;
    }

    // Feeds the chunks on this thread, without pauses.
    static std::vector<std::string> run(const std::vector<std::string>& chunks,
                                        std::shared_ptr<MemoryIdsStorage> storage = nullptr) {
        if (!storage) storage = std::make_shared<MemoryIdsStorage>();
        Parser parser(storage, *credentials);
        // Must be set before the first chunk. No event loop runs here, so the events can be
        // returned right after the loop only because receiveData finishes its work before it
        // returns.
        parser.setPassPause(std::chrono::milliseconds(0));
        Recorder recorder;
        recorder.attach(&parser, &parser, Qt::DirectConnection);
        for (const std::string& chunk : chunks) parser.receiveData(QByteArray::fromStdString(chunk));
        return recorder.events();
    }

    // The last chunk may be shorter: 10 bytes by 7 give 7 and 3. The size must not be 0, or the
    // loop would never advance.
    static std::vector<std::string> chunksOf(const std::string& s, std::size_t size) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < s.size(); i += size) out.push_back(s.substr(i, size));
        return out;
    }

    static Credentials* credentials;
    static std::string* stream;
    static std::vector<std::string>* expected;
};
Credentials* StreamParser::credentials = nullptr;
std::string* StreamParser::stream = nullptr;
std::vector<std::string>* StreamParser::expected = nullptr;

TEST_F(StreamParser, WholeStreamAndStoredIds) {
    auto storage = std::make_shared<MemoryIdsStorage>();
    EXPECT_EQ(run({*stream}, storage), *expected);
    auto ids = storage->all();
    std::sort(ids.begin(), ids.end());
    // "0:3" belongs to the message that fails to decrypt, so an id is stored whether or not its
    // text could be delivered.
    EXPECT_EQ(ids, (std::vector<std::string>{"0:1", "0:2", "0:3"}));
}

TEST_F(StreamParser, CutInTwoAtEveryPosition) {
    // Starting at 1 and stopping before the size keeps both halves non-empty.
    for (std::size_t cut = 1; cut < stream->size(); ++cut) {
        ASSERT_EQ(run({stream->substr(0, cut), stream->substr(cut)}), *expected) << "cut at " << cut;
    }
}

TEST_F(StreamParser, CutIntoEqualChunksOfEverySize) {
    // Size 1 hands every zero byte over as a chunk of its own.
    for (std::size_t size = 1; size <= 80; ++size) {
        ASSERT_EQ(run(chunksOf(*stream, size)), *expected) << "chunks of " << size;
    }
}

TEST_F(StreamParser, ChunkOfOnlyZeroBytesInsideAPayloadIsKept) {
    // A login response whose id is two zero bytes, cut so that they arrive alone.
    EXPECT_EQ(run({fromHex("29 03 04 0a 02"), fromHex("00 00"), fromHex("00 00"), fromHex("03 03 0a 01 78")}),
              (std::vector<std::string>{"login:1", "login:1"}));
}

// Bytes in front of the version are dropped one at a time until 38, 41 or a value such as 127
// arrives. The byte-by-byte run shows that this search carries over from one chunk to the next.
TEST_F(StreamParser, VersionByte) {
    struct Case {
        const char* name;
        std::string hex;
        std::vector<std::string> events;
    } cases[] = {
        {"41 accepted", "29 03 03 0a 01 78", {"login:1"}},
        {"38 accepted", "26 03 03 0a 01 78", {"login:1"}},
        {"127 accepted", "7f 03 03 0a 01 78", {"login:1"}},
        {"39, 40 and 128 skipped", "27 28 80 29 03 03 0a 01 78", {"login:1"}},
        {"leading zero bytes skipped", "00 00 00 29 03 03 0a 01 78", {"login:1"}},
        {"no version at all", "01 02 03 04 05 06 07", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run({fromHex(c.hex)}), c.events) << c.name;
        EXPECT_EQ(run(chunksOf(fromHex(c.hex), 1)), c.events) << c.name << ", byte by byte";
    }
}

TEST_F(StreamParser, OnItsOwnThreadWithQueuedChunks) {
    auto storage = std::make_shared<MemoryIdsStorage>();
    // Created without a parent, since moveToThread refuses an object that has one. Deletion is
    // tied to the thread's finished signal, so it does not happen while the parser is still
    // working.
    auto* parser = new Parser(storage, *credentials);
    parser->setPassPause(std::chrono::milliseconds(1));
    QThread thread;
    parser->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, parser, &QObject::deleteLater);
    QObject mainContext;
    Recorder recorder;
    // Writes go back to the main thread, as they do to the socket.
    recorder.attach(parser, &mainContext, Qt::AutoConnection);
    thread.start();

    for (const std::string& chunk : chunksOf(*stream, 7)) {
        // Queued calls from one thread to one object run in the order they were posted, so the
        // chunks reach the parser in stream order.
        QMetaObject::invokeMethod(parser, "receiveData", Qt::QueuedConnection,
                                  Q_ARG(QByteArray, QByteArray::fromStdString(chunk)));
    }
    // The wait has to process events on this thread, because the queued sends are recorded only
    // when mainContext receives them. On a time-out the comparisons below show what is missing.
    tkxtest::spinUntil([&] { return recorder.events().size() >= expected->size(); }, std::chrono::seconds(20));
    thread.quit();
    thread.wait();
    // Handles deferred deletions still posted to the calling thread; sendPostedEvents does not
    // reach into another thread's queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Writes and texts travel different ways, so only their own orders are fixed.
    auto only = [](const std::vector<std::string>& events, const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
        }
        return out;
    };
    const auto events = recorder.events();
    EXPECT_EQ(only(events, "send:"), only(*expected, "send:"));
    EXPECT_EQ(only(events, "msg:"), only(*expected, "msg:"));
    EXPECT_EQ(only(events, "login:"), only(*expected, "login:"));
    EXPECT_EQ(storage->all().size(), 3u);
}

}  // namespace
