/*
 * Runs a scripted HTTP or HTTPS server on a free loopback port for tests. Each constructor builds
 * the library's server and calls start(), which routes the registered methods to one handler,
 * binds, and runs the accept loop on its own thread. serve() records the request, picks the
 * scripted reply for its method and path and plays it, with any delay, hang, cut or endless body.
 * Requests, scripts and the stopping flag share one mutex and condition variable, so tests can
 * wait for a request and stop() can wake sleeping handlers. Stopping is final.
 */
#include "testsupport/HttpsServer.h"

#include "Spawn.h"
#include "testsupport/TestCa.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tkxtest {

namespace {

std::string lower(std::string s) {
    // The unsigned char parameter keeps tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Shuts down every accepted connection of the listener on 127.0.0.1:`port` in
// this process. The server library waits seconds for an idle keep-alive
// connection or a silent client before it notices a stop; cutting the sockets
// lets it finish at once.
void cutConnections(uint16_t port) {
    // Goes through the process's own open descriptors. Matching sockets are shut down and not
    // closed: the library's threads still own the descriptors, and a number closed here could be
    // reused under them.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    const int self = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const int fd = std::atoi(e->d_name);
        if (fd == self) continue;
        sockaddr_storage local{}, peer{};
        socklen_t len = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.ss_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(&local);
        // A client in this process has this port as its peer's and not as its own, so only the
        // server's end of a connection matches.
        if (ntohs(in->sin_port) != port || in->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
        len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;  // the listener
        ::shutdown(fd, SHUT_RDWR);
    }
    closedir(dir);
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    // record() stores names in lower case, so "Content-Type" and "content-type" find the same
    // value. A header that was not sent gives an empty string, as does one sent empty.
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

// The pointer leads into this request's own list and is good only as long as that is. With
// repeated names the first part wins.
const RecordedRequest::File* RecordedRequest::file(const std::string& name) const {
    for (const auto& f : files) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

struct HttpsServer::Impl {
    // Holds a handler or a sequence; replySequence() refuses an empty sequence because serve()
    // indexes it without a check.
    struct Script {
        std::vector<ScriptedReply> sequence;
        std::size_t next = 0;
        std::function<ScriptedReply(const RecordedRequest&)> handler;
    };

    std::unique_ptr<httplib::Server> server;
    bool tls = false;
    uint16_t port = 0;
    std::thread thread;
    // Set by the server thread when its accept loop has returned; atomic because start() and
    // stop() poll it without the mutex.
    std::atomic<bool> finished{false};

    // Guards the fields below. `server`, `tls` and `port` are set before the server thread starts
    // and are read without it.
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    // `stopped` is set first and turns a second stop() away; `stopping` follows only after the
    // connections are cut, and is what the waiting handlers look at.
    bool stopping = false;
    bool stopped = false;
    std::map<std::pair<std::string, std::string>, Script> scripts;
    std::vector<RecordedRequest> requests;

    // Sleeps unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for returns the predicate's value, so the notification for a new request does not
        // end the pause early.
        return !cv.wait_for(lock, d, [this] { return stopping; });
    }
    bool isStopping() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    void start() {
        if (!server->is_valid()) throw std::runtime_error("HttpsServer: cannot load the certificate or key");
        // A kept connection holds one of the library's threads while it waits for the next
        // request: enough threads that parallel clients never queue behind idle connections.
        server->new_task_queue = [] { return new httplib::ThreadPool(64); };
        // A reply goes out in several writes: on a kept connection the later ones would wait for
        // the client's delayed acknowledgement of the first (40 ms) without this.
        server->set_tcp_nodelay(true);
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        // HEAD needs no registration of its own: the library sends it to the GET handlers.
        server->Get(".*", handler);
        server->Post(".*", handler);
        server->Put(".*", handler);
        server->Patch(".*", handler);
        server->Delete(".*", handler);
        server->Options(".*", handler);
        const int p = server->bind_to_any_port("127.0.0.1");
        if (p <= 0) throw std::runtime_error("HttpsServer: cannot bind 127.0.0.1");
        port = static_cast<uint16_t>(p);
        thread = std::thread([this] {
            server->listen_after_bind();
            finished = true;
        });
        // Until it runs, a stop would be ignored by the library and the server would never end.
        while (!server->is_running() && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    static RecordedRequest record(const httplib::Request& req) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        r.body = req.body;
        r.remoteAddr = req.remote_addr;
        r.remotePort = req.remote_port;
        for (const auto& [name, value] : req.headers) {
            // The library adds these for its own bookkeeping; they were not sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            r.headers.emplace(lower(name), value);
        }
        for (const auto& [name, part] : req.files) {
            r.files.push_back({part.name, part.filename, part.content_type, part.content});
        }
        return r;
    }

    // Runs on the library's threads, several at a time. It takes copies of the reply or handler
    // under the mutex, as the test may replace the script meanwhile.
    void serve(const httplib::Request& req, httplib::Response& res) {
        const RecordedRequest rec = record(req);
        ScriptedReply reply;
        std::function<ScriptedReply(const RecordedRequest&)> handler;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Recorded before a reply is chosen, so unscripted requests count too, and
            // waitForRequest() can return while the reply is still to be sent.
            requests.push_back(rec);
            cv.notify_all();
            // The library's path has no query string: a request for /a?x=1 takes the script of /a,
            // while `target` keeps the whole.
            auto it = scripts.find({rec.method, rec.path});
            // A HEAD without a script of its own shares the GET script, and so also uses up a step
            // of its sequence.
            if (it == scripts.end() && rec.method == "HEAD") it = scripts.find({"GET", rec.path});
            if (it != scripts.end()) {
                found = true;
                Script& s = it->second;
                if (s.handler) {
                    handler = s.handler;
                } else {
                    reply = s.sequence[s.next];
                    // With three replies `next` goes 0, 1, 2, 2: the last one is given again from
                    // then on.
                    s.next = std::min(s.next + 1, s.sequence.size() - 1);
                }
            }
        }
        if (!found) {
            res.status = 404;
            res.set_content("not scripted", "text/plain");
            return;
        }
        // Called without the mutex, so that a handler can ask this server for its requests or
        // script another reply without a deadlock.
        if (handler) reply = handler(rec);
        if (reply.hang) {
            std::unique_lock<std::mutex> lock(mutex);
            // A hanging reply ends only with stop(); the check below then answers 503 in place of
            // the scripted reply.
            cv.wait(lock, [this] { return stopping; });
        }
        if (reply.delay.count() > 0) pause(reply.delay);
        if (isStopping()) {
            res.status = 503;
            return;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
        if (reply.endless) {
            serveEndless(reply, res);
        } else if (reply.body.empty()) {
            if (reply.cutAfter < 0) res.set_content("", reply.contentType.c_str());
        } else {
            serveBody(reply, res);
        }
    }

    // The body always goes out through a provider of known length: the library
    // then never compresses it, so tests see exactly the bytes they scripted.
    void serveBody(const ScriptedReply& reply, httplib::Response& res) {
        const std::size_t size = reply.body.size();
        // `size` is what the client is told and `limit` what it gets: a body of 10 bytes with
        // cutAfter 4 announces 10 and drops the connection after 4. A cutAfter beyond the size
        // cuts nothing.
        const std::size_t limit = reply.cutAfter >= 0 ? std::min(size, static_cast<std::size_t>(reply.cutAfter)) : size;
        // The library calls the provider after serve() has returned, hence the lambda's own copy
        // of the reply.
        res.set_content_provider(size, reply.contentType.c_str(),
                                 [this, reply, limit](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset >= limit) return false;  // returning false drops the connection
                                     // No pause before the first piece: 10 bytes with trickleBytes
                                     // 4 go out as 4, 4 and 2, with two pauses between them.
                                     if (offset > 0 && reply.trickleBytes > 0 && !pause(reply.trickleInterval))
                                         return false;
                                     std::size_t n = limit - offset;
                                     if (reply.trickleBytes > 0) n = std::min(n, reply.trickleBytes);
                                     return sink.write(reply.body.data() + offset, n) && !isStopping();
                                 });
    }

    // Chunked framing written by hand over a body without a length: the library's
    // own chunked writer would compress for clients that accept it.
    void serveEndless(const ScriptedReply& reply, httplib::Response& res) {
        const std::string piece = reply.body.empty() ? std::string(1024, 'x') : reply.body;
        // An interval of zero becomes 5 ms, which keeps the endless stream from running flat out.
        const auto interval = reply.trickleInterval.count() > 0 ? reply.trickleInterval : std::chrono::milliseconds(5);
        res.set_header("Transfer-Encoding", "chunked");
        res.set_content_provider(reply.contentType.c_str(),
                                 [this, piece, interval](std::size_t, httplib::DataSink& sink) {
                                     char size[32];
                                     // A chunk starts with its length in hex: the default piece of
                                     // 1024 bytes gives "400".
                                     std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                                     const std::string chunk = size + piece + "\r\n";
                                     if (!sink.write(chunk.data(), chunk.size())) return false;
                                     // No closing empty chunk is sent: the stream ends when a
                                     // write fails or the server stops.
                                     return pause(interval);
                                 });
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The destructor's call after an explicit stop() ends here.
            if (stopped) return;
            stopped = true;
        }
        if (thread.joinable()) {
            // Cut the connections before waking hung and pausing handlers, so that
            // their clients see the connection drop rather than a late reply.
            server->stop();
            cutConnections(port);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            cv.notify_all();
        }
        if (!thread.joinable()) return;
        // Repeated because a connection can still be accepted after the first cut, and would hold
        // up the library's shutdown.
        while (!finished) {
            cutConnections(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        thread.join();
    }
};

HttpsServer::HttpsServer(bool tls) : impl_(std::make_unique<Impl>()) {
    detail::ignoreSigpipe();
    impl_->tls = tls;
    if (tls) {
        const TestCa& ca = TestCa::instance();
        impl_->server = std::make_unique<httplib::SSLServer>(ca.serverCertPath().c_str(), ca.serverKeyPath().c_str());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    impl_->start();
}

HttpsServer::HttpsServer(const std::string& certPath, const std::string& keyPath) : impl_(std::make_unique<Impl>()) {
    detail::ignoreSigpipe();
    impl_->tls = true;
    impl_->server = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
    impl_->start();
}

HttpsServer::~HttpsServer() { stop(); }

uint16_t HttpsServer::port() const { return impl_->port; }

std::string HttpsServer::baseUrl() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void HttpsServer::reply(const std::string& method, const std::string& path, ScriptedReply r) {
    replySequence(method, path, {std::move(r)});
}

void HttpsServer::replySequence(const std::string& method, const std::string& path, std::vector<ScriptedReply> rs) {
    if (rs.empty()) throw std::invalid_argument("HttpsServer::replySequence: no replies");
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Script s;
    s.sequence = std::move(rs);
    // Replaces an earlier script for the same pair together with its position; replies serve() has
    // already picked are copies and go out unchanged.
    impl_->scripts[{method, path}] = std::move(s);
}

void HttpsServer::handle(const std::string& method, const std::string& path,
                         std::function<ScriptedReply(const RecordedRequest&)> f) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::Script s;
    s.handler = std::move(f);
    impl_->scripts[{method, path}] = std::move(s);
}

std::vector<RecordedRequest> HttpsServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HttpsServer::requestCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests.size();
}

bool HttpsServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // Counts everything since the start or the last clearRequests(), so requests that came before
    // this call satisfy it too.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

bool HttpsServer::waitForRequest(const std::string& path, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->cv.wait_for(lock, timeout, [&] {
        return std::any_of(impl_->requests.begin(), impl_->requests.end(),
                           [&](const RecordedRequest& r) { return r.path == path; });
    });
}

void HttpsServer::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Scripts keep their place: a half-used sequence goes on where it was.
    impl_->requests.clear();
}

// The listening socket has no peer and is passed over, so clients can connect again.
void HttpsServer::dropConnections() { cutConnections(impl_->port); }

long HttpsServer::resumedSessions() const {
    if (!impl_->tls) return 0;
    // The cast holds because both constructors that set `tls` create an SSLServer.
    return SSL_CTX_sess_hits(static_cast<httplib::SSLServer*>(impl_->server.get())->ssl_context());
}

void HttpsServer::stop() { impl_->stop(); }

}  // namespace tkxtest
