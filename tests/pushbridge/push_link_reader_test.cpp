// The GUI's decoder of the receiver's link: every whole frame, in whatever pieces the
// bytes come, and nothing at all from a connection that does not open with the secret.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QtEndian>

#include "pushbridge/PushLinkReader.h"

namespace {

// Each test builds a byte stream with frame() and lengthField(), feeds it to a fresh
// PushLinkReader in pieces, and checks the frames that feed() hands back together with the state
// reached. The first frame has to be FB_AUTH carrying kSecret. It moves the reader to Accepted and
// is not handed back itself. Bytes that break the format or a size limit end in Rejected.
const QByteArray kSecret = QByteArray(64, 'a');

// Writes two QStrings as QDataStream does: a big-endian 32-bit byte count, then UTF-16 text. The
// key "FB_TOKEN" with the value "tok" takes 4 + 16 + 4 + 6 = 30 bytes.
QByteArray frame(const QString& key, const QString& value) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // A fixed stream version keeps these bytes the same whichever Qt the test is built with.
    out.setVersion(19);
    out << key << value;
    return bytes;
}

// Makes a bare count with no text behind it, for frames that QDataStream would not write: 3
// becomes 00 00 00 03.
QByteArray lengthField(quint32 count) {
    QByteArray bytes(4, '\0');
    qToBigEndian(count, bytes.data());
    return bytes;
}

using Frames = std::vector<std::pair<QString, QString>>;

// The chunk must be above zero or the loop would not advance. Feeding goes on after a rejection,
// so frames wrongly returned later would show up too.
Frames collect(PushLinkReader& reader, const QByteArray& stream, int chunk) {
    Frames out;
    for (int pos = 0; pos < stream.size(); pos += chunk)
        for (const auto& f : reader.feed(stream.mid(pos, chunk))) out.emplace_back(f.key, f.value);
    return out;
}

TEST(PushLinkReader, DecodesEveryWholeFrameWhateverTheCuts) {
    const QString text = QStringLiteral("{\"data\":{\"event\":\"textMessage\",\"title\":\"h\u00e9llo \U0001F600\"}}");
    const QByteArray stream = frame("FB_AUTH", kSecret) + frame("FB_TOKEN", "tok") + frame("FB_MESSAGE", text) +
                              frame("FB_MESSAGE", "") + frame("OTHER", "x");
    // The authentication frame is absent, while an empty value and an unfamiliar key still come
    // through.
    const Frames expected{{"FB_TOKEN", "tok"}, {"FB_MESSAGE", text}, {"FB_MESSAGE", ""}, {"OTHER", "x"}};

    // Chunks of every size, from one byte to all frames in one read.
    for (int chunk = 1; chunk <= stream.size(); ++chunk) {
        PushLinkReader reader(kSecret);
        EXPECT_EQ(collect(reader, stream, chunk), expected) << "chunk " << chunk;
        EXPECT_EQ(reader.state(), PushLinkReader::State::Accepted);
    }
    // One cut at every position.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        PushLinkReader reader(kSecret);
        Frames got;
        // At both ends of the range one part is empty, so an empty read must change nothing.
        for (const auto& part : {stream.left(cut), stream.mid(cut)})
            for (const auto& f : reader.feed(part)) got.emplace_back(f.key, f.value);
        EXPECT_EQ(got, expected) << "cut " << cut;
    }
}

// Frames that came before a malformed one arrive, whether they shared its read or not;
// nothing after it does.
TEST(PushLinkReader, FramesBeforeARefusedOneArriveWhateverTheCuts) {
    const QByteArray good = frame("FB_AUTH", kSecret) + frame("FB_TOKEN", "tok") + frame("FB_MESSAGE", "m");
    // Three bytes cannot hold whole UTF-16 units, which makes this length malformed.
    const QByteArray stream = good + lengthField(3) + "abc" + frame("FB_MESSAGE", "after");
    const Frames expected{{"FB_TOKEN", "tok"}, {"FB_MESSAGE", "m"}};
    // With good.size() the malformed frame opens a read of its own; with stream.size() it shares
    // one with the good frames.
    for (int chunk : {1, 5, good.size(), stream.size()}) {
        PushLinkReader reader(kSecret);
        EXPECT_EQ(collect(reader, stream, chunk), expected) << "chunk " << chunk;
        EXPECT_EQ(reader.state(), PushLinkReader::State::Rejected) << "chunk " << chunk;
    }
}

TEST(PushLinkReader, AnIncompleteFrameWaitsForItsRest) {
    PushLinkReader reader(kSecret);
    const QByteArray message = frame("FB_MESSAGE", "whole");
    EXPECT_TRUE(reader.feed(frame("FB_AUTH", kSecret) + message.left(message.size() - 1)).empty());
    // Acceptance doesn't wait for the message that is still one byte short.
    EXPECT_EQ(reader.state(), PushLinkReader::State::Accepted);
    const auto frames = reader.feed(message.right(1));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].value, "whole");
}

TEST(PushLinkReader, RefusesAConnectionThatDoesNotProveTheSecret) {
    QByteArray wrongByte = kSecret;
    wrongByte[63] = 'b';
    const QByteArray message = frame("FB_MESSAGE", "{}");
    // A null QString is written as the count 0xFFFFFFFF with no text, so it differs on the wire
    // from an empty one.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"wrong secret", frame("FB_AUTH", wrongByte) + message},
        {"a prefix of the secret", frame("FB_AUTH", kSecret.left(32)) + message},
        {"the secret and more", frame("FB_AUTH", kSecret + "a") + message},
        {"empty secret", frame("FB_AUTH", "") + message},
        {"null secret", frame("FB_AUTH", QString()) + message},
        {"no authentication frame", message + frame("FB_AUTH", kSecret)},
        {"authentication under another key", frame("FB_TOKEN", kSecret) + message},
        {"odd byte count", lengthField(3) + "abc" + message},
        {"an authentication frame too large to be one",
         lengthField(PushLinkReader::kMaxAuthBytes) + QByteArray(PushLinkReader::kMaxAuthBytes, 'x')},
    };
    for (const auto& c : cases) {
        PushLinkReader reader(kSecret);
        // Seven-byte pieces cut through length fields and text alike.
        EXPECT_TRUE(collect(reader, c.bytes, 7).empty()) << c.what;
        EXPECT_EQ(reader.state(), PushLinkReader::State::Rejected) << c.what;
        // Nothing afterwards revives it, not even the right secret.
        EXPECT_TRUE(reader.feed(frame("FB_AUTH", kSecret) + message).empty()) << c.what;
    }
}

TEST(PushLinkReader, AReaderWithoutSecretAcceptsNobody) {
    PushLinkReader reader{QByteArray()};
    // The empty value equals the reader's empty secret, so a plain comparison alone would let this
    // connection in.
    EXPECT_TRUE(reader.feed(frame("FB_AUTH", "") + frame("FB_MESSAGE", "{}")).empty());
    EXPECT_EQ(reader.state(), PushLinkReader::State::Rejected);
}

TEST(PushLinkReader, RefusesAnOversizedFrameOfTheAcceptedReceiver) {
    PushLinkReader reader(kSecret);
    reader.feed(frame("FB_AUTH", kSecret));
    // A valid one-character key comes first, then only the value's length: the refusal must come
    // from the declared size, without waiting for the bytes.
    EXPECT_TRUE(reader.feed(lengthField(2) + QByteArray(2, 'k') + lengthField(PushLinkReader::kMaxFrameBytes)).empty());
    EXPECT_EQ(reader.state(), PushLinkReader::State::Rejected);
}

}  // namespace
