// A scriptable HTTP(S) server for tests: listens on 127.0.0.1 on an ephemeral
// port in its own threads, answers each (method, path) as scripted, including
// faults (errors, delays, bodies cut off or sent slowly, hangs, endless bodies),
// and records every request it receives. TLS uses the test CA's server
// certificate unless told otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tkxtest {

struct RecordedRequest {
    std::string method, path, target /* path with the query */, body, remoteAddr;
    int remotePort = -1;                              // the client's end of the connection: equal ports, one connection
    std::multimap<std::string, std::string> headers;  // names lower-cased
    struct File {
        std::string name, filename, contentType, content;
    };
    std::vector<File> files;  // every part of a multipart/form-data body

    // The first value of a header (name in any case), or "".
    std::string header(const std::string& name) const;
    const File* file(const std::string& name) const;  // the part of that name, or null
};

struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};  // before the reply starts
    long cutAfter = -1;            // announce the full length, send this many body bytes, then drop the connection
    std::size_t trickleBytes = 0;  // send the body this many bytes at a time ...
    std::chrono::milliseconds trickleInterval{0};  // ... with this pause between them
    bool hang = false;                             // never answer (until the server stops)
    bool endless = false;                          // a chunked body that never ends: `body` (or filler) over and over
};

class HttpsServer {
 public:
    explicit HttpsServer(bool tls = true);
    HttpsServer(const std::string& certPath, const std::string& keyPath);  // TLS with this certificate
    ~HttpsServer();  // stops, releasing hung handlers and cutting open connections
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    uint16_t port() const;
    std::string baseUrl() const;  // "https://127.0.0.1:<port>" (or http)

    // Unscripted paths answer 404 "not scripted". `path` is matched exactly,
    // without the query. A HEAD request uses the GET script when it has none.
    void reply(const std::string& method, const std::string& path, ScriptedReply r);  // every time
    void replySequence(const std::string& method, const std::string& path,
                       std::vector<ScriptedReply> rs);  // in turn, the last one repeats
    void handle(const std::string& method, const std::string& path,
                std::function<ScriptedReply(const RecordedRequest&)> f);  // called on a server thread

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Waits until at least `n` requests have arrived; false at the time-out.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until a request for `path` has arrived; false at the time-out.
    bool waitForRequest(const std::string& path, std::chrono::milliseconds timeout) const;
    void clearRequests();
    // Closes every open connection, as a server that drops its idle connections.
    void dropConnections();
    // TLS handshakes that resumed an earlier session (0 without TLS).
    long resumedSessions() const;

    void stop();  // idempotent

 private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tkxtest
