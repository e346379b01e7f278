/*
 * Runs the MCS side of the simulator on one thread that accepts a client, serves it until it ends
 * and only then accepts the next. serve() takes a connection through the TLS handshake, the login
 * request and the reply chosen by the login mode, then loops over reading acks and writing queued
 * messages and pings. The public methods run on other threads and reach that loop through fields
 * guarded by mutex_ or through atomics. Waits in serve() are cut into short slices, so a stop or a
 * close request is soon noticed.
 */
#include "McsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "LoopbackListener.h"

#include <algorithm>
#include <stdexcept>

namespace pushsim {
namespace {

// Opens each direction of the stream once, before the first frame; later frames start directly
// with their tag.
constexpr char kVersion = 41;
constexpr int kPingTag = 0;
constexpr int kAckTag = 1;
constexpr int kLoginRequestTag = 2;
constexpr int kLoginResponseTag = 3;
constexpr int kDataMessageTag = 8;

// Base-128 number, lowest seven bits first, the high bit set on each byte but the last. 300
// becomes 0xac 0x02: 300 & 0x7f is 0x2c, plus the 0x80 mark, then 300 >> 7 is 2. Zero still yields
// one byte.
std::string varint(std::uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
    return out;
}

// Tag byte, payload size, payload: tag 8 with 300 bytes of payload starts 0x08 0xac 0x02. An empty
// payload still has its size byte, 0.
std::string frame(int tag, const std::string& payload) {
    return std::string(1, static_cast<char>(tag)) + varint(payload.size()) + payload;
}

// Reads a varint at `pos`; returns false when the buffer ends inside it.
bool readVarint(const std::string& buf, std::size_t& pos, std::uint64_t& value) {
    value = 0;
    // On failure `pos` has already moved, so callers start again from a fresh position once more
    // bytes have come. The shift limit ends a number that runs on past ten bytes.
    for (int shift = 0; pos < buf.size() && shift < 64; shift += 7) {
        const auto b = static_cast<unsigned char>(buf[pos++]);
        value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// True also when the peer hung up or the socket failed, so that the caller goes on to read and
// learns it there. A timeout and an interrupted poll both give false.
bool waitFd(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) > 0;
}

// One TLS connection on a non-blocking socket.
class Conn {
 public:
    // Borrows the SSL object and the socket: serve() frees the first and run() closes the second,
    // on each way out.
    Conn(SSL* ssl, int fd, const std::atomic<bool>& stopping) : ssl(ssl), fd(fd), stopping(stopping) {}

    // Writes in pieces of odd sizes, one TLS record each.
    bool write(const std::string& data) {
        static const std::size_t sizes[] = {1, 5, 2, 11, 3, 7, 13};
        std::size_t off = 0;
        while (off < data.size()) {
            // `piece` runs on from call to call, so frames are cut at changing places. A first
            // write of 10 bytes goes out as 1, 5, 2 and 2, and the next write starts with a piece
            // of 3.
            const std::size_t n = std::min(sizes[piece++ % 7], data.size() - off);
            if (!writeAll(data.data() + off, n)) return false;
            off += n;
        }
        return true;
    }

    // Appends what arrives within `ms`; false when the peer closed or failed.
    bool read(std::string& buf, int ms) {
        // Bytes that TLS has already decrypted no longer make the socket readable, so they are
        // asked for first; polling alone would leave them lying until the peer sends more. A
        // timeout returns true with `buf` unchanged.
        if (SSL_pending(ssl) == 0 && !waitFd(fd, POLLIN, ms)) return true;
        char tmp[4096];
        const int r = SSL_read(ssl, tmp, sizeof tmp);
        if (r > 0) {
            buf.append(tmp, static_cast<std::size_t>(r));
            return true;
        }
        const int e = SSL_get_error(ssl, r);
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
    }

 private:
    bool writeAll(const char* p, std::size_t n) {
        while (n > 0) {
            // Checked on each attempt, since a client that stops reading would otherwise keep the
            // server's thread here and block the destructor's join.
            if (stopping) return false;
            const int r = SSL_write(ssl, p, static_cast<int>(n));
            if (r > 0) {
                p += r;
                n -= static_cast<std::size_t>(r);
                continue;
            }
            // After a WANT result `p` and `n` are unchanged, as OpenSSL requires the same write to
            // be repeated. TLS may need to read before it can write, hence the wait for either
            // direction.
            const int e = SSL_get_error(ssl, r);
            if (e == SSL_ERROR_WANT_WRITE) waitFd(fd, POLLOUT, 100);
            else if (e == SSL_ERROR_WANT_READ) waitFd(fd, POLLIN, 100);
            else return false;
        }
        return true;
    }

    SSL* ssl;
    int fd;
    const std::atomic<bool>& stopping;
    std::size_t piece = 0;
};

}  // namespace

McsServer::McsServer(const std::string& certPath, const std::string& keyPath, LoginCheck check)
    : check_(std::move(check)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certPath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("MCS server: cannot load the certificate or key");
    // Port 0 lets the system choose a free port, which port() then reports.
    const simnet::Listener listener = simnet::listenOnLoopback(0, "MCS server", 4);
    listenFd_ = listener.fd;
    port_ = listener.port;
    // Started last, because run() uses the context, the listening socket and the check at once.
    thread_ = std::thread([this] { run(); });
}

McsServer::~McsServer() {
    // The flag must be set before the join, and the join must come before the socket and the
    // context are released, as the thread uses both until it returns.
    stopping_ = true;
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    SSL_CTX_free(ctx_);
}

// Read when a connection is accepted and again when its login has arrived; a connection past its
// login keeps the mode it was answered with.
void McsServer::setLoginMode(LoginMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
}

// The serving loop reads it on each turn, so a change also reaches the connection now established.
void McsServer::setPingInterval(std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(mutex_);
    pingInterval_ = interval;
}

void McsServer::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

// Only sets a flag for the serving loop. A request made between connections has no effect, since
// run() clears the flag after each accept.
void McsServer::closeConnection() { closeRequested_ = true; }

// Needs no connection: the message waits in pending_ until an accepted login. `persistentId` must
// equal the id inside the stanza, because acknowledgements are matched against it and the stanza
// is not parsed here.
void McsServer::queueMessage(const std::string& persistentId, const std::string& stanza) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back({persistentId, stanza, false});
}

std::vector<mcs_proto::LoginRequest> McsServer::logins() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logins_;
}

// `count` is the total since the server started, refused logins included, not the number of new
// ones.
bool McsServer::waitForLogins(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto done = [&] { return logins_.size() >= count; };
    if (!waitPump_) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, done);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            // Tested before the deadline, so a login that arrived while the pump ran still counts
            // when time is up.
            if (done()) return true;
            if (now >= deadline) return false;
            // With a timeout of 25 ms and a quick pump the slices are 10, 10 and 5 ms, with the
            // pump run after each.
            const auto slice =
                std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(10));
            if (changed_.wait_for(lock, slice, done)) return true;
        }
        // Outside the block above, so the pump may itself call methods that take mutex_.
        waitPump_();
    }
}

void McsServer::run() {
    while (!stopping_) {
        if (!waitFd(listenFd_, POLLIN, 100)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        // A close meant for an earlier connection must not end this one.
        closeRequested_ = false;
        serve(fd);
        ::close(fd);
    }
}

void McsServer::serve(int fd) {
    bool noTls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        noTls = mode_ == LoginMode::NoTls;
    }
    if (noTls) {
        // Holds the connection open and unanswered until told to close or stop.
        while (!stopping_ && !closeRequested_) {
            char sink[512];
            // Reads and drops what the client sends, its TLS hello included, only to notice when
            // it goes away.
            if (waitFd(fd, POLLIN, 50) && ::recv(fd, sink, sizeof sink, 0) <= 0) break;
        }
        return;
    }
    // The handshake runs on a still blocking socket; these limits keep a client that connects and
    // says nothing from holding the only thread for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        // The error queue belongs to the thread and SSL_get_error consults it, so entries left
        // here could spoil the verdict on the next connection's calls.
        ERR_clear_error();
        SSL_free(ssl);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    Conn conn(ssl, fd, stopping_);

    // The login frame: version byte, tag 2, varint size, LoginRequest.
    std::string buf;
    mcs_proto::LoginRequest login;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool haveLogin = false;
    while (!stopping_ && !haveLogin && std::chrono::steady_clock::now() < deadline) {
        if (!conn.read(buf, 50)) break;
        // Version, tag and at least one size byte are needed before anything can be judged.
        if (buf.size() < 3) continue;
        if (buf[0] != kVersion || buf[1] != kLoginRequestTag) break;
        std::size_t pos = 2;
        std::uint64_t size = 0;
        // An incomplete frame is parsed again from its start on the next turn, when `buf` has
        // grown.
        if (!readVarint(buf, pos, size) || buf.size() < pos + size) continue;
        if (!login.ParseFromArray(buf.data() + pos, static_cast<int>(size))) break;
        // Bytes after the login stay in `buf` and are read as frames by the loop below.
        buf.erase(0, pos + size);
        haveLogin = true;
    }
    if (!haveLogin) {
        SSL_free(ssl);
        return;
    }

    LoginMode mode;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the check and the reply, so a waiter may wake before the client has been
        // answered.
        logins_.push_back(login);
        mode = mode_;
    }
    changed_.notify_all();
    // Called without mutex_, as the check is the owner's code and may take locks of its own.
    const std::string why = check_ ? check_(login) : std::string();
    // A failed check only overrides Accept; a mode set on purpose, such as Garbage or Close, still
    // plays out.
    if (!why.empty() && mode == LoginMode::Accept) mode = LoginMode::Refuse;

    mcs_proto::LoginResponse response;
    response.set_id("login-" + std::to_string(connections_.load()));
    bool established = false;
    switch (mode) {
        case LoginMode::Close:
            SSL_shutdown(ssl);
            SSL_free(ssl);
            return;
        case LoginMode::Silent:
        case LoginMode::NoTls:  // answered above, before any TLS
            break;
        case LoginMode::Refuse: {
            response.mutable_error()->set_code(401);
            response.mutable_error()->set_message(why.empty() ? "login refused" : why);
            conn.write(std::string(1, kVersion) + frame(kLoginResponseTag, response.SerializeAsString()));
            break;
        }
        case LoginMode::Garbage:
            // The frame itself is well formed, with a true size of 5; only its payload, a number
            // that never ends, fails to parse as a message.
            conn.write(std::string(1, kVersion) + frame(kLoginResponseTag, std::string("\xff\xff\xff\xff\xff", 5)));
            break;
        case LoginMode::Accept: {
            conn.write(std::string(1, kVersion) + frame(kLoginResponseTag, response.SerializeAsString()));
            established = true;
            // The ids in the login acknowledge those messages: they are not sent again.
            std::lock_guard<std::mutex> lock(mutex_);
            // With A and B pending and a login that names A, A is erased and B loses its mark, so
            // the loop below sends B again. Logins answered in another way leave the queue as it
            // is.
            for (auto it = pending_.begin(); it != pending_.end();) {
                bool acked = false;
                for (const auto& id : login.persistent_ids()) acked = acked || id == it->persistentId;
                if (acked) {
                    it = pending_.erase(it);
                } else {
                    it->sentOnCurrent = false;
                    ++it;
                }
            }
            break;
        }
    }

    // Counts from the login reply, so the first ping is due one full interval after it.
    auto lastPing = std::chrono::steady_clock::now();
    int streamId = 0;
    while (!stopping_ && !closeRequested_) {
        if (!conn.read(buf, 20)) break;
        // Count the client's heartbeat acks; anything else it sends is ignored.
        for (;;) {
            // Skips the tag byte; the size follows it. An incomplete frame stays in `buf` for the
            // next turn.
            std::size_t pos = 1;
            std::uint64_t size = 0;
            if (buf.empty() || !readVarint(buf, pos, size) || buf.size() < pos + size) break;
            if (buf[0] == kAckTag) ++acks_;
            buf.erase(0, pos + size);
        }
        // Without an accepted login the loop still reads, to notice the client leaving, but writes
        // nothing.
        if (!established) continue;
        std::vector<std::string> out;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Acks are still counted while silent. Messages stay unmarked and lastPing stands
            // still, so both go out as soon as writing resumes.
            if (silent_) continue;
            for (auto& p : pending_) {
                if (p.sentOnCurrent) continue;
                // Marked before it is written. If the write fails the message is still in
                // pending_, and the next accepted login clears the mark.
                p.sentOnCurrent = true;
                out.push_back(frame(kDataMessageTag, p.stanza));
            }
            const auto now = std::chrono::steady_clock::now();
            if (pingInterval_.count() > 0 && now - lastPing >= pingInterval_) {
                lastPing = now;
                // Pings carry the stream counters; an empty ping is not answered.
                mcs_proto::HeartbeatPing ping;
                ping.set_stream_id(++streamId);
                ping.set_last_stream_id_received(streamId);
                out.push_back(frame(kPingTag, ping.SerializeAsString()));
            }
        }
        // Written after the lock is released, so a slow client does not block threads that queue
        // messages or change settings.
        for (const auto& f : out) {
            if (!conn.write(f)) break;
            if (static_cast<unsigned char>(f[0]) == kDataMessageTag) ++sent_;
        }
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

}  // namespace pushsim
