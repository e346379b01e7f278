/*
 * Accepts TLS connections on loopback and gives each its own thread, which reads one
 * length-prefixed DNS query, applies the script and writes at most one reply. The accept loop and
 * the workers share a mutex over the worker list and the set of open sockets. Shutdown depends on
 * its order: open the gate, end the accept loop, wake the workers, then join them.
 */
#include "DotSimulator.h"

#include "DnsWire.h"
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace websim {
namespace {

// SSL_read may deliver fewer bytes than asked, so the loop goes on until n have arrived; a close
// or error in between gives false.
bool readExact(SSL* ssl, char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const int r = SSL_read(ssl, out + got, int(n - got));
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// The prefix is big-endian: a 300-byte message starts with 1 and 44. Prefix and message go out in
// one write.
void writeFramed(SSL* ssl, const std::string& msg) {
    std::string framed;
    framed.push_back(char((msg.size() >> 8) & 0xFF));
    framed.push_back(char(msg.size() & 0xFF));
    framed += msg;
    SSL_write(ssl, framed.data(), int(framed.size()));
}

}  // namespace

DotSimulator::DotSimulator(const std::string& certPath, const std::string& keyPath, uint16_t port) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certPath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (ctx_) SSL_CTX_free(ctx_);
        throw std::runtime_error("DoT simulator: bad certificate or key");
    }
    try {
        const simnet::Listener listener = simnet::listenOnLoopback(port, "DoT simulator");
        listenFd_ = listener.fd;
        port_ = listener.port;
    } catch (...) {
        // The destructor does not run when a constructor throws, so the context must be freed
        // here.
        SSL_CTX_free(ctx_);
        throw;
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

DotSimulator::~DotSimulator() {
    stop();
    // Only after stop() has joined the workers, which create their sessions from this context.
    SSL_CTX_free(ctx_);
}

void DotSimulator::stop() {
    // Only the first call does the work, so the destructor can follow an explicit stop() without
    // closing the socket twice.
    if (stopping_.exchange(true)) return;
    behaviour_.release();
    ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Wakes workers blocked in a read; the descriptors are left for serve() to close.
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    // Joined without the lock, because serve() takes mutex_ on its way out and would deadlock
    // otherwise.
    for (auto& t : workers) t.join();
}

void DotSimulator::acceptLoop() {
    while (!stopping_) {
        pollfd pfd{listenFd_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stopping_ even when nobody connects.
        if (::poll(&pfd, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_++;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(fd);
            break;
        }
        // Registered under the lock before the worker starts, so its erase cannot come before this
        // insert.
        openFds_.insert(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void DotSimulator::serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        char lenBytes[2];
        if (readExact(ssl, lenBytes, 2)) {
            // The uint8_t casts keep bytes above 127 from turning negative; 1 and 44 give 300.
            const size_t n = (size_t(uint8_t(lenBytes[0])) << 8) | uint8_t(lenBytes[1]);
            std::string query(n, '\0');
            if (readExact(ssl, query.data(), n)) {
                const DnsQuestion q = parseQuestion(query);
                behaviour_.recordQuestion(q.name);
                const ResolverScript script = behaviour_.script();
                bool go = script.delay.count() == 0 || behaviour_.waitFor(script.delay);
                if (go && script.fault == ResolverFault::Hang) {
                    behaviour_.hangUntilReleased();
                    go = false;
                }
                if (go) {
                    if (script.fault == ResolverFault::NoTxt) writeFramed(ssl, buildAReply(q, {"127.0.0.1"}));
                    else if (script.fault == ResolverFault::ServerFailure) writeFramed(ssl, buildEmptyReply(q, 2));
                    else writeFramed(ssl, buildTxtReply(q, {splitCharacterStrings(behaviour_.txtText())}));
                }
            }
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    std::lock_guard<std::mutex> lock(mutex_);
    // Erase and close share one lock, so stop() cannot shut down a descriptor number that has been
    // reused.
    openFds_.erase(fd);
    ::close(fd);
}

}  // namespace websim
