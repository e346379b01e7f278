// Serving side of a named pipe for tests and simulators: a listening socket in the pipe
// folder, one thread per client connection.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "pipes_socket.h"
#include "winshim/testing/pipes.h"

namespace winshim::testing {

// Takes a full pipe name or a bare one. pipeNameOf gives an empty string for a name without the
// prefix, and the name is then used as it stands, so "\\.\pipe\Demo" and "Demo" lead to the same
// socket file.
std::string pipeSocketPath(const std::wstring& pipeName) {
    std::wstring bare = winshim::detail::pipeNameOf(pipeName);
    return winshim::detail::pipeSocketFile(bare.empty() ? pipeName : bare);
}

// Takes ownership of the descriptor, which the destructor closes.
PipeConnection::PipeConnection(int fd) : fd_(fd) {}

PipeConnection::~PipeConnection() { ::close(fd_); }

// Waits for data, then makes one receive of at most `max` bytes, so a message may arrive in
// pieces. Timeout, error and end of stream all give nullopt; a caller that must tell them apart
// can use waitForClose.
std::optional<std::string> PipeConnection::read(std::size_t max, std::chrono::milliseconds timeout) {
    pollfd pfd{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    std::string buffer(max, '\0');
    ssize_t n;
    do {
        // Non-blocking, so the call cannot hang past the timeout if the data poll reported is
        // gone.
        n = ::recv(fd_, buffer.data(), max, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a vanished client into a
// false result instead of a SIGPIPE that would end the process.
bool PipeConnection::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads and drops whatever the client still sends, because end of stream shows up only after the
// pending bytes are consumed. Returns true on end of stream or a hard error, false when time runs
// out.
bool PipeConnection::waitForClose(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Worked out afresh each round, so a client that keeps sending cannot stretch the wait
        // beyond the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd_, POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char sink[256];
        ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

// Shuts the stream down but keeps the descriptor until the destructor. A thread blocked on it
// wakes up, and the number cannot be reused for another file while that thread still holds it.
void PipeConnection::close() { ::shutdown(fd_, SHUT_RDWR); }

// The kernel recorded these credentials when the connection was made; -1 means they could not be
// read.
int PipeConnection::clientPid() const {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return cred.pid;
}

// Shared by the owner, the accept thread and the client threads' bookkeeping. `mutex` guards
// `clients` and `stopped`; the path, handler and descriptors are set before the accept thread
// starts.
struct PipeServer::State {
    std::string path;
    Handler handler;
    int listenFd = -1;
    int wakeFd = -1;
    std::thread acceptor;
    std::mutex mutex;
    struct Client {
        std::shared_ptr<PipeConnection> connection;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Client> clients;
    std::atomic<long> accepted{0};
    bool stopped = false;

    // Joins client threads that have finished, so a long-lived server does not pile them up. They
    // are moved out under the lock and joined after it is released.
    void reapFinished() {
        std::list<Client> finished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = clients.begin(); it != clients.end();) {
                // The iterator steps on before splice moves its node; otherwise the loop would go
                // on inside `finished`.
                if (it->done->load()) finished.splice(finished.end(), clients, it++);
                else ++it;
            }
        }
        for (auto& c : finished) c.thread.join();
    }

    // Runs on the accept thread until stop() writes to wakeFd. Each new client first triggers a
    // clean-up of finished ones, then gets a thread of its own.
    void acceptLoop() {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || (fds[1].revents & POLLIN)) return;
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            reapFinished();
            ++accepted;
            auto connection = std::make_shared<PipeConnection>(fd);
            auto done = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard<std::mutex> lock(mutex);
            // stop() sets this flag under the same mutex, so a client accepted while stopping is
            // hung up on and gets no thread.
            if (stopped) {
                connection->close();
                return;
            }
            Handler h = handler;
            // The thread holds its own references to the connection and the flag, so both outlive
            // the list entry if need be. Exceptions end here because one leaving a thread function
            // would terminate the process.
            clients.push_back(Client{connection, std::thread([h, connection, done] {
                                         try {
                                             h(*connection);
                                         } catch (...) {
                                         }
                                         connection->close();  // the handler is done with this client
                                         // Set last, so the join in reapFinished waits only for
                                         // the thread's final return.
                                         done->store(true);
                                     }),
                                     done});
        }
    }
};

PipeServer::PipeServer(const std::wstring& pipeName, Handler handler) : state_(std::make_shared<State>()) {
    state_->path = pipeSocketPath(pipeName);
    state_->handler = std::move(handler);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("winshim: cannot create a pipe socket");
    auto bindTo = [fd](const sockaddr_un& addr) {
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    };
    if (winshim::detail::withSocketAddress(state_->path, bindTo) != 0) {
        if (errno != EADDRINUSE) {
            ::close(fd);
            throw std::runtime_error("winshim: cannot create the pipe " + state_->path);
        }
        // A socket file is there: refuse when someone serves it, replace it when not.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket file outlives the process that bound it, so only a connection attempt shows
        // whether somebody still listens.
        int live = winshim::detail::withSocketAddress(state_->path, [probe](const sockaddr_un& addr) {
            return ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        });
        ::close(probe);
        if (live == 0) {
            ::close(fd);
            throw std::runtime_error("winshim: the pipe is served already: " + state_->path);
        }
        ::unlink(state_->path.c_str());
        if (winshim::detail::withSocketAddress(state_->path, bindTo) != 0) {
            ::close(fd);
            throw std::runtime_error("winshim: cannot create the pipe " + state_->path);
        }
    }
    ::chmod(state_->path.c_str(), 0600);
    if (::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("winshim: cannot listen on the pipe " + state_->path);
    }
    state_->listenFd = fd;
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    // Started last, since the loop reads both descriptors without a lock. The bare pointer stays
    // valid because the destructor runs stop(), which joins this thread before the state goes.
    state_->acceptor = std::thread([s = state_.get()] { s->acceptLoop(); });
}

PipeServer::~PipeServer() { stop(); }

// Only the first call does the work; later ones return at once. A handler must not call it, as it
// would end up joining its own thread.
void PipeServer::stop() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
    }
    // An eventfd takes writes of exactly eight bytes.
    std::uint64_t one = 1;
    (void)!::write(state_->wakeFd, &one, sizeof one);
    // Joined before the descriptors it polls are closed. After this no client can be added, so the
    // swap below catches all that remain.
    state_->acceptor.join();
    ::unlink(state_->path.c_str());
    ::close(state_->listenFd);
    ::close(state_->wakeFd);
    std::list<State::Client> clients;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        clients.swap(state_->clients);
    }
    // All connections are shut down before the first join, so the handlers can wind down side by
    // side. A handler that ignores the closed connection holds up stop().
    for (auto& c : clients) c.connection->close();
    for (auto& c : clients) c.thread.join();
}

long PipeServer::connections() const { return state_->accepted.load(); }

}  // namespace winshim::testing
