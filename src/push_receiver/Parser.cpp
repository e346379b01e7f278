/*
 * Cuts the incoming byte stream into frames and acts on them. receiveData appends to the buffer
 * and starts processBuffer, which loops over the current state: it runs that state's step when
 * enough bytes are held and otherwise stops with waiting set. Steps chain directly where they can,
 * readVersion into readTag into readSize, and readMessage cuts out the payload for handleMessage.
 * Results leave as signals.
 */
#include "Parser.h"

#include "McsFraming.h"
#include "WebPush.h"

#include "mcs.pb.h"

#include <QDebug>
#include <QThread>

#include <exception>

namespace {
// The largest varint size: five bytes of value, five more that are skipped.
constexpr int kLongVarint = 10;
}  // namespace

Parser::Parser(std::shared_ptr<IPersistentIdsStorage> storage, const Credentials& credentials, QObject* parent)
    : QObject(parent), credentials(credentials), storage(std::move(storage)) {}

Parser::~Parser() = default;

void Parser::receiveData(QByteArray data) {
    // Every chunk is kept whole, even one made only of zero bytes: the connection
    // cuts the stream anywhere, so such a chunk may be part of a size or payload.
    if (data.isEmpty()) return;
    buffer.append(data);
    // Only a parked loop is started. A chunk that comes in while processBuffer is running, say
    // from a slot called by one of its signals, is just appended and found by the loop's next
    // available() check.
    if (waiting) {
        waiting = false;
        processBuffer();
    }
}

// The front is dropped only once it is over 4096 bytes and more than half of the buffer, so a
// removal moves fewer bytes than it frees. At readPos 5000 a buffer of 9000 shrinks to 4000, while
// one of 12000 is left as it is.
void Parser::consume(int n) {
    readPos += n;
    if (readPos == buffer.size()) {
        buffer.clear();
        readPos = 0;
    } else if (readPos > 4096 && readPos * 2 > buffer.size()) {
        buffer.remove(0, readPos);
        readPos = 0;
    }
}

void Parser::processBuffer() {
    for (;;) {
        qint64 needed = 0;
        // The steps read head()[0] unchecked, so the minimum is ensured here: version, tag and
        // first size byte for ReadingVersion, tag and first size byte for ReadingTag. A size cut
        // short needs at least one byte more than the last try had.
        switch (state) {
            case ReadingVersion:
                needed = 3;
                break;
            case ReadingTag:
                needed = 2;
                break;
            case ReadingSize:
                needed = heldSizeBytes + 1;
                break;
            default:
                needed = size;
                break;
        }
        if (available() < needed) {
            waiting = true;
            return;
        }
        switch (state) {
            case ReadingVersion:
                readVersion();
                break;
            case ReadingTag:
                readTag();
                break;
            case ReadingSize:
                readSize();
                break;
            default:
                readMessage();
                break;
        }
        if (passPause.count() > 0) QThread::msleep(static_cast<unsigned long>(passPause.count()));
    }
}

void Parser::readVersion() {
    const auto version = static_cast<std::int8_t>(head()[0]);
    consume(1);
    // The byte is read as signed, so 0x80 and above are negative and refused, which leaves 38 and
    // 41 to 127. After a refused byte the state is still ReadingVersion and the next byte is tried
    // as the version.
    if (version == 38 || version >= 41) {
        readTag();
    }
}

void Parser::readTag() {
    tag = static_cast<std::int8_t>(head()[0]);
    consume(1);
    readSize();
}

// Reads without consuming, so an incomplete size is read again from its first byte later. 0xAC
// 0x02 gives 44 + (2 << 7) = 300 with length 2. The fifth byte adds only its low four bits, which
// fills the 32 bits of the result.
Parser::Varint Parser::readVarint(std::uint32_t* value, int* length) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head());
    const qsizetype have = available();
    std::uint32_t result = 0;
    for (int i = 0; i < 5; ++i) {
        if (i >= have) return Varint::Incomplete;
        const std::uint8_t b = bytes[i];
        result |= i < 4 ? std::uint32_t(b & 0x7F) << (7 * i) : std::uint32_t(b & 0x0F) << 28;
        if ((b & 0x80) == 0) {
            *value = result;
            *length = i + 1;
            return Varint::Complete;
        }
    }
    // The fifth byte still had its high bit set, so the size takes up ten bytes; the last five are
    // skipped without being looked at.
    if (have < kLongVarint) return Varint::Incomplete;
    *value = result;
    *length = kLongVarint;
    return Varint::Complete;
}

void Parser::readSize() {
    std::uint32_t value = 0;
    int length = 0;
    if (readVarint(&value, &length) == Varint::Incomplete) {
        heldSizeBytes = static_cast<int>(available());
        state = ReadingSize;
        return;
    }
    consume(length);
    size = value;
    heldSizeBytes = 0;
    // With no payload to wait for, the frame ends at once: readMessage goes back to ReadingTag
    // without calling handleMessage.
    if (size == 0) {
        readMessage();
    } else {
        state = ReadingPayload;
    }
}

void Parser::readMessage() {
    if (size == 0) {
        tag = 0;
        state = ReadingTag;
        return;
    }
    if (available() < qint64(size)) {
        state = ReadingPayload;
        return;
    }
    // The payload must be a copy taken before consume, which may clear or shift the buffer that
    // head() points into.
    const QByteArray payload(head(), static_cast<int>(size));
    consume(static_cast<int>(size));
    qDebug() << "=== Received message ===";
    qDebug() << "Tag:" << tag << "Size:" << size;
    qDebug() << "Raw data (hex):";
    qDebug() << "=======================";
    handleMessage(tag, payload);
    tag = 0;
    size = 0;
    state = ReadingTag;
}

void Parser::handleMessage(int messageTag, const QByteArray& payload) {
    switch (messageTag) {
        case mcs::HeartbeatPingTag: {
            qDebug() << "Received HeartbeatPing, sending HeartbeatAck...";
            mcs_proto::HeartbeatPing ping;
            ping.ParsePartialFromArray(payload.constData(), payload.size());
            // The ping's parse result is not examined, so the reply does not depend on its
            // content. An empty HeartbeatAck makes the two bytes 0x01 0x00; the zero byte is why
            // the QByteArray below is given an explicit length.
            const std::string ack = mcs::frame(mcs::HeartbeatAckTag, mcs_proto::HeartbeatAck());
            emit sendDataRequested(QByteArray(ack.data(), static_cast<int>(ack.size())));
            break;
        }
        case mcs::LoginResponseTag: {
            mcs_proto::LoginResponse response;
            // Unlike the partial parses, this one also fails when a required field is missing;
            // then no loginResponseReceived is emitted at all.
            if (!response.ParseFromArray(payload.constData(), payload.size())) return;
            const bool hasError = response.has_error();
            qDebug() << "Login response received, has error:" << hasError;
            if (hasError) {
                qWarning() << "Error code:" << response.error().code();
                qWarning() << "Error message:" << QString::fromStdString(response.error().message());
            }
            emit loginResponseReceived(!hasError);
            break;
        }
        case mcs::DataMessageStanzaTag:
            handleDataMessage(payload);
            break;
        default:
            break;
    }
}

void Parser::handleDataMessage(const QByteArray& payload) {
    qDebug() << "=== DATA MESSAGE RECEIVED ===";
    // decryptMessage reports its failures by throwing. They end here as a debug line, so one
    // unreadable message does not stop the parse loop; its id stays stored and no messageReceived
    // is emitted.
    try {
        mcs_proto::DataMessageStanza message;
        if (!message.ParsePartialFromArray(payload.constData(), payload.size())) {
            qDebug() << "Failed to parse DataMessageStanza";
            return;
        }
        qDebug() << "From:" << QString::fromStdString(message.from());
        qDebug() << "Category:" << QString::fromStdString(message.category());
        qDebug() << "Persistent ID:" << QString::fromStdString(message.persistent_id());
        // Stored before decryption: the server counts the message as delivered once
        // its id comes back, whether or not it could be read.
        storage->add(message.persistent_id());
        const std::string text =
            decryptMessage(message, WebPushKeys{credentials.privateKey, credentials.publicKey, credentials.authSecret});
        emit messageReceived(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    } catch (const std::exception& e) {
        qDebug() << "Exception in DataMessageStanza processing:" << e.what();
    }
}
