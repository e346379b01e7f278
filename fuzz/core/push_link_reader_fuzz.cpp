// The GUI's end of the push receiver's link: bytes from a local connection that any process
// could have opened. Whatever arrives, in whatever pieces, the reader neither crashes nor
// hands out a frame unless the bytes open with the launch's secret; what it hands out is the
// stream's own frames in order, every whole frame up to the first one it refuses; and cutting
// the bytes differently never changes what it decodes. The first byte chooses the size of
// the pieces.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <QDataStream>
#include <QIODevice>

#include <vector>

#include "common/push_link_keys.h"
#include "pushbridge/PushLinkReader.h"

namespace {

const QByteArray kSecret = QByteArray(64, 'a') + QByteArray("0123456789abcdef");

QByteArray frame(const QString& key, const QString& value) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(19);
    out << key << value;
    return bytes;
}

struct Outcome {
    std::vector<std::pair<QString, QString>> frames;
    PushLinkReader::State state;
};

Outcome read(const QByteArray& bytes, int piece) {
    PushLinkReader reader(kSecret);
    Outcome outcome;
    for (int at = 0; at < bytes.size(); at += piece)
        for (const PushLinkFrame& f : reader.feed(bytes.mid(at, piece))) outcome.frames.emplace_back(f.key, f.value);
    outcome.state = reader.state();
    return outcome;
}

// Whether the bytes start with a frame that the stream's own format decodes whole.
bool startsWithWholeFrame(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(19);
    QString key, value;
    in >> key >> value;
    return in.status() == QDataStream::Ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tkxfuzz::Selected input = tkxfuzz::select(data, size);
    const QByteArray bytes(input.rest.data(), static_cast<int>(input.rest.size()));
    const Outcome whole = read(bytes, qMax(1, bytes.size()));
    const Outcome pieces = read(bytes, input.selector % 23 + 1);
    FUZZ_CHECK(whole.state == pieces.state);
    FUZZ_CHECK(whole.frames == pieces.frames);

    const QByteArray proof = frame(push_keys::FB_AUTH, QString::fromLatin1(kSecret));
    if (!bytes.startsWith(proof)) {
        // Nothing passes a connection that has not proven the secret, in any number of frames.
        FUZZ_CHECK(whole.frames.empty());
        FUZZ_CHECK(whole.state != PushLinkReader::State::Accepted);
        return 0;
    }
    // The proof is taken as soon as it is whole.
    FUZZ_CHECK(whole.state != PushLinkReader::State::AwaitingAuth);
    // The frames handed out are the stream's own, in order, with none skipped: written again
    // after the proof they give back the start of the bytes.
    QByteArray taken = proof;
    for (const auto& [key, value] : whole.frames) taken += frame(key, value);
    FUZZ_CHECK(bytes.startsWith(taken));
    // And none is held back: what follows them is not a whole frame, whether the reader waits
    // for its rest or has refused it (the input is far below the largest frame it takes).
    FUZZ_CHECK(!startsWithWholeFrame(bytes.mid(taken.size())));
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const QByteArray auth = frame(push_keys::FB_AUTH, QString::fromLatin1(kSecret));
    const QByteArray token = frame(push_keys::FB_TOKEN, QStringLiteral("fcm-token:APA91b"));
    const QByteArray message =
        frame(push_keys::FB_MESSAGE, QStringLiteral(R"({"data":{"event":"textMessage","title":"T","text":"x"}})"));
    const auto seed = [](const char* name, char piece, const QByteArray& bytes) {
        return Seed{name, std::string(1, piece) + bytes.toStdString()};
    };
    return {
        seed("token-and-message-at-once", 0, auth + token + message),
        seed("in-pieces-of-three", 2, auth + message + message),
        seed("wrong-secret", 5, frame(push_keys::FB_AUTH, QStringLiteral("guess")) + message),
        seed("no-secret", 1, token + message),
        seed("cut-frame", 7, auth + message.left(message.size() / 2)),
        // An odd byte count is no string of the format: the frames before it still arrive.
        seed("frames-then-odd-length", 4, auth + token + message + QByteArray::fromHex("00000003616263") + message),
    };
}
