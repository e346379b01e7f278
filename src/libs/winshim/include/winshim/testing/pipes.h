// Test control of named pipes: the server side of a pipe (a listener that hands each
// client connection to a handler on a thread of its own), where a pipe lives, and how
// many pipe handles this process still holds. The daemon simulator serves its pipe
// through it too.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "winshim/pipes.h"

namespace winshim::testing {

// The socket file that stands for a pipe name ("\\.\pipe\<name>" or the bare name).
std::string pipeSocketPath(const std::wstring& pipeName);

// One client connection, as the serving side sees it.
class PipeConnection {
 public:
    explicit PipeConnection(int fd);
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Up to `max` bytes, waiting at most `timeout` for the first; nullopt when the client
    // closed the pipe or nothing came in time.
    std::optional<std::string> read(std::size_t max, std::chrono::milliseconds timeout);
    bool write(const std::string& bytes);
    // Blocks until the client closes its end or `timeout` passes (true when it closed).
    bool waitForClose(std::chrono::milliseconds timeout);
    void close();
    // The process id of the client.
    int clientPid() const;

 private:
    int fd_;
};

class PipeServer {
 public:
    // Serves one client; the connection ends when it returns.
    using Handler = std::function<void(PipeConnection&)>;

    // Starts serving at once; throws std::runtime_error when the pipe is served already
    // by a live server or cannot be created.
    PipeServer(const std::wstring& pipeName, Handler handler);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Stops taking clients, removes the pipe, ends open connections and waits for the
    // handlers (a handler blocked in a read sees the client gone).
    void stop();
    // Connections accepted so far.
    long connections() const;

 private:
    struct State;
    std::shared_ptr<State> state_;
};

// Live pipe handles opened by this process (CreateFileW on a pipe name, not yet closed).
long openPipeHandles();

}  // namespace winshim::testing
