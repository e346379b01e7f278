// Reads the push receiver's connection: decodes every whole frame (a QDataStream
// version 19 key string, then a value string) from bytes that arrive in any
// pieces, and accepts the connection only when its first frame is "FB_AUTH"
// with this launch's secret. Pure: no socket, so it can be fed any bytes.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

struct PushLinkFrame {
    QString key;
    QString value;
};

class PushLinkReader {
 public:
    enum class State { AwaitingAuth, Accepted, Rejected };

    // Before the secret has been proven, a connection gets no more than this many bytes.
    static constexpr int kMaxAuthBytes = 4096;
    // A frame of the accepted receiver is at most this large (a push message is a few KiB).
    static constexpr int kMaxFrameBytes = 8 * 1024 * 1024;

    explicit PushLinkReader(QByteArray secret);

    // Adds the bytes and returns the frames completed by them that follow the
    // authentication frame, up to a frame it refuses: what comes before that frame
    // does not depend on how the bytes were cut. Once rejected, the reader returns
    // nothing for ever.
    std::vector<PushLinkFrame> feed(const QByteArray& bytes);

    State state() const { return state_; }

 private:
    // The byte size of the whole frame at the buffer's start, 0 while its length
    // fields have not arrived, or -1 when they cannot belong to an acceptable frame.
    qint64 frameSize() const;
    bool acceptsSecret(const QString& value) const;

    QByteArray secret_;
    QByteArray buffer_;
    State state_ = State::AwaitingAuth;
};
