#include "pushbridge/PushLinkReader.h"

#include <QDataStream>
#include <QtEndian>

#include <openssl/crypto.h>

#include <utility>

#include "common/push_link_keys.h"

namespace {

constexpr quint32 kNullString = 0xFFFFFFFFu;

}  // namespace

PushLinkReader::PushLinkReader(QByteArray secret) : secret_(std::move(secret)) {}

qint64 PushLinkReader::frameSize() const {
    const qint64 limit = state_ == State::AwaitingAuth ? kMaxAuthBytes : kMaxFrameBytes;
    qint64 pos = 0;
    for (int field = 0; field < 2; ++field) {
        if (buffer_.size() < pos + 4) return 0;
        const quint32 count = qFromBigEndian<quint32>(buffer_.constData() + pos);
        pos += 4;
        if (count == kNullString) continue;
        // UTF-16 code units: an odd count is no string of this format.
        if (count % 2) return -1;
        pos += count;
        // Judged from the length alone, before the bytes arrive: nobody gets to
        // make the buffer grow past the limit.
        if (pos > limit) return -1;
    }
    return pos;
}

bool PushLinkReader::acceptsSecret(const QString& value) const {
    const QByteArray given = value.toUtf8();
    if (secret_.isEmpty() || given.size() != secret_.size()) return false;
    // Constant time: how much of a guess was right must not show in the timing.
    return CRYPTO_memcmp(given.constData(), secret_.constData(), static_cast<size_t>(secret_.size())) == 0;
}

std::vector<PushLinkFrame> PushLinkReader::feed(const QByteArray& bytes) {
    std::vector<PushLinkFrame> frames;
    if (state_ == State::Rejected) return frames;
    buffer_.append(bytes);
    for (;;) {
        const qint64 size = frameSize();
        if (size < 0) {
            state_ = State::Rejected;
            buffer_.clear();
            return frames;
        }
        if (size == 0 || buffer_.size() < size) break;

        // A transaction decodes the frame whole or not at all: nothing is taken
        // from the buffer unless both strings were read.
        QDataStream in(buffer_);
        in.setVersion(19);
        in.startTransaction();
        PushLinkFrame frame;
        in >> frame.key >> frame.value;
        if (!in.commitTransaction()) {
            state_ = State::Rejected;
            buffer_.clear();
            return frames;
        }
        buffer_.remove(0, static_cast<int>(size));

        if (state_ == State::AwaitingAuth) {
            if (frame.key != push_keys::FB_AUTH || !acceptsSecret(frame.value)) {
                state_ = State::Rejected;
                buffer_.clear();
                return {};
            }
            state_ = State::Accepted;
            continue;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}
