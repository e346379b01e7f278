// Client side of named pipes: the pipe object behind a handle from CreateFileW, which
// ReadFile and WriteFile reach through the handle table, and the calls that only pipes take.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "handle_table.h"
#include "pipe_client.h"
#include "pipes_socket.h"
#include "winshim/lasterror.h"
#include "winshim/pipes.h"
#include "winshim/support/faults.h"
#include "winshim/testing/pipes.h"

namespace {

// Also the key by which openPipeHandles counts the live handles.
constexpr const char* kPipeKind = "pipe";

// The client end of one connection: its socket and the access it was opened with.
struct PipeObject : winshim::detail::KernelObject {
    // Takes ownership of the descriptor, which closes when the last shared_ptr goes. A call that
    // holds the result of pipeOf thus keeps the socket open while it runs.
    PipeObject(int fd, DWORD access) : fd(fd), access(access) {}
    ~PipeObject() override { ::close(fd); }
    const char* kind() const override { return kPipeKind; }

    // Sets the last error only on refusal; on success the caller sets it once its transfer has
    // ended.
    bool allows(DWORD needed) const {
        if (access & needed) return true;
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }

    // Byte mode: returns once at least one byte is there.
    BOOL read(void* buffer, DWORD size, DWORD* done) override {
        if (!allows(GENERIC_READ)) return FALSE;
        // Answered without recv, whose 0 for an empty request would look like a closed connection
        // below.
        if (size == 0) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        ssize_t n;
        do {
            n = ::recv(fd, buffer, size, 0);
        } while (n < 0 && errno == EINTR);
        // 0 means that the server closed its end and all its data has been read; a receive error
        // is reported the same way.
        if (n <= 0) {
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        *done = static_cast<DWORD>(n);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    BOOL write(const void* data, DWORD size, DWORD* done) override {
        if (!allows(GENERIC_WRITE)) return FALSE;
        const char* bytes = static_cast<const char*>(data);
        // send may take only part of the data, so the loop goes on until all is sent. *done is
        // both the count and the offset, so it must be zero on entry; after a failure it tells how
        // much went out.
        while (*done < size) {
            // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which by
            // default ends the process.
            const ssize_t n = ::send(fd, bytes + *done, size - *done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                SetLastError(ERROR_NO_DATA);  // the server has gone
                return FALSE;
            }
            *done += static_cast<DWORD>(n);
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    int fd;
    DWORD access;
};

bool failIfInjected(const char* call) {
    if (auto code = winshim::detail::injectedFailure(call)) {
        SetLastError(*code);
        return true;
    }
    return false;
}

// A handle of another kind fails the cast and gives null, which callers report as
// ERROR_INVALID_HANDLE.
std::shared_ptr<PipeObject> pipeOf(HANDLE handle) {
    return std::dynamic_pointer_cast<PipeObject>(winshim::detail::lookupHandle(handle));
}

// Connects to a pipe's socket without blocking. Returns the socket or -1 with the
// Windows error in `error`.
int connectPipe(const std::wstring& bareName, DWORD& error) {
    std::string path;
    try {
        path = winshim::detail::pipeSocketFile(bareName);
    } catch (const std::exception&) {
        error = ERROR_ACCESS_DENIED;
        return -1;
    }
    // Non-blocking for the connect alone: a full backlog then fails at once with EAGAIN, reported
    // as ERROR_PIPE_BUSY, instead of waiting. The flag is cleared after connecting, because
    // PipeObject::read and write count on blocking calls.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return -1;
    }
    int rc = winshim::detail::withSocketAddress(path, [fd](const sockaddr_un& addr) {
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    });
    if (rc != 0) {
        // Saved first, since close may change errno.
        int e = errno;
        ::close(fd);
        if (e == EAGAIN || e == EWOULDBLOCK) error = ERROR_PIPE_BUSY;
        else if (e == EACCES || e == EPERM) error = ERROR_ACCESS_DENIED;
        else error = ERROR_FILE_NOT_FOUND;  // no socket, or nobody serves it
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

namespace winshim::detail {

// The name must not be null. Setting bit 0x20 folds the case of letters: 'P' (0x50) and 'p' (0x70)
// both give 0x70. A name shorter than the prefix stops the loop at its terminator, so nothing
// behind it is read.
bool isPipeName(LPCWSTR name) {
    static const wchar_t prefix[] = L"\\\\.\\pipe\\";
    for (std::size_t i = 0; prefix[i]; ++i)
        if (!name[i] || (name[i] | 0x20) != (prefix[i] | 0x20)) return false;
    return true;
}

HANDLE openPipeClient(LPCWSTR name, DWORD access, DWORD disposition) {
    const std::wstring bareName = pipeNameOf(name);
    // A client can only join a pipe that a server has made, so the dispositions that create or
    // truncate are refused.
    if (disposition != OPEN_EXISTING || bareName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    int fd = connectPipe(bareName, error);
    if (fd < 0) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // From here the PipeObject owns the descriptor. The access is only stored; each read or write
    // checks it.
    HANDLE handle = registerHandle(std::make_shared<PipeObject>(fd, access));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

}  // namespace winshim::detail

BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage) {
    // Cleared before any check, so a failed call leaves zeros. lpBytesLeftThisMessage stays 0, as
    // a byte stream has no message boundaries.
    if (lpBytesRead) *lpBytesRead = 0;
    if (lpTotalBytesAvail) *lpTotalBytesAvail = 0;
    if (lpBytesLeftThisMessage) *lpBytesLeftThisMessage = 0;
    if (failIfInjected("PeekNamedPipe")) return FALSE;
    auto pipe = pipeOf(hNamedPipe);
    if (!pipe) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pollfd pfd{pipe->fd, POLLIN, 0};
    // A timeout of 0 makes this a look at the present state, never a wait.
    int ready = ::poll(&pfd, 1, 0);
    int waiting = 0;
    if (ready > 0 && ::ioctl(pipe->fd, FIONREAD, &waiting) != 0) waiting = 0;
    // Readable with no bytes waiting is how a stream socket shows its end. An idle open pipe has
    // ready == 0 and succeeds with 0 bytes, and data sent before the server closed is still
    // reported first.
    if (ready > 0 && waiting == 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
        SetLastError(ERROR_BROKEN_PIPE);  // closed by the server, nothing left to read
        return FALSE;
    }
    if (lpBuffer && nBufferSize > 0 && waiting > 0) {
        // MSG_PEEK leaves the bytes for the next read. With 10 waiting and a buffer of 4,
        // lpBytesRead gets 4 and lpTotalBytesAvail 10.
        ssize_t n = ::recv(pipe->fd, lpBuffer, nBufferSize, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 && lpBytesRead) *lpBytesRead = static_cast<DWORD>(n);
    }
    if (lpTotalBytesAvail) *lpTotalBytesAvail = static_cast<DWORD>(waiting);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut) {
    if (failIfInjected("WaitNamedPipeW")) return FALSE;
    std::wstring bare = lpNamedPipeName ? winshim::detail::pipeNameOf(lpNamedPipeName) : L"";
    if (bare.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    using Clock = std::chrono::steady_clock;
    // The default wait is 50 ms here; with the 10 ms pause below that allows about six attempts.
    DWORD wait = nTimeOut == NMPWAIT_USE_DEFAULT_WAIT ? 50 : nTimeOut;
    auto deadline = Clock::now() + std::chrono::milliseconds(wait);
    for (;;) {
        // A connection that is closed at once is how a free instance shows here; the
        // server sees a client that leaves without a request.
        DWORD error = ERROR_SUCCESS;
        int fd = connectPipe(bare, error);
        if (fd >= 0) {
            ::close(fd);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        // Only a busy pipe is worth waiting for; a missing or forbidden one fails at once,
        // whatever the timeout.
        if (error != ERROR_PIPE_BUSY) {
            SetLastError(error);
            return FALSE;
        }
        // Tested after an attempt, so even the shortest timeout tries once. For
        // NMPWAIT_WAIT_FOREVER the computed deadline is ignored.
        if (wait != NMPWAIT_WAIT_FOREVER && Clock::now() >= deadline) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BOOL GetNamedPipeServerProcessId(HANDLE Pipe, PULONG ServerProcessId) {
    if (failIfInjected("GetNamedPipeServerProcessId")) return FALSE;
    auto pipe = pipeOf(Pipe);
    if (!pipe || !ServerProcessId) {
        // The handle is judged first: a bad handle together with a null pointer gives
        // ERROR_INVALID_HANDLE.
        SetLastError(pipe ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The credentials the kernel took when the server began to listen.
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel reports pid 0 for a peer that has no number in this process's pid namespace, so
    // that counts as a failure too.
    if (::getsockopt(pipe->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *ServerProcessId = static_cast<ULONG>(cred.pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace winshim::testing {

// Counts by kind, so handles to files or mutexes do not show here.
long openPipeHandles() { return winshim::detail::liveHandles(kPipeKind); }

}  // namespace winshim::testing
