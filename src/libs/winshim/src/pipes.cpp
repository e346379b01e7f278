// Client side of named pipes and plain files behind CreateFileW, ReadFile and WriteFile.
// Pipes are objects of the handle table; a file handle carries its descriptor above a
// fixed tag, so that opening, writing and closing a file takes no lock and allocates
// nothing.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

#include "pipes_socket.h"
#include "winshim/support/faults.h"
#include "winshim/lasterror.h"
#include "winshim/pipes.h"
#include "winshim/testing/pipes.h"
#include "winshim/support/widetext.h"

namespace {

constexpr const char* kPipeKind = "pipe";
constexpr DWORD kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kOpenAlways = 4,
                kTruncateExisting = 5;
constexpr DWORD kFlagBackupSemantics = 0x02000000;
constexpr DWORD kFlagOpenReparsePoint = 0x00200000;
constexpr DWORD kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u;
constexpr DWORD kErrorFileExists = 80;
constexpr DWORD kErrorAlreadyExists = 183;

struct PipeObject : winshim::detail::KernelObject {
    PipeObject(int fd, DWORD access) : fd(fd), access(access) {}
    ~PipeObject() override { ::close(fd); }
    const char* kind() const override { return kPipeKind; }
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
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return -1;
    }
    int rc = winshim::detail::withSocketAddress(path, [fd](const sockaddr_un& addr) {
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    });
    if (rc != 0) {
        int e = errno;
        ::close(fd);
        if (e == EAGAIN || e == EWOULDBLOCK)
            error = ERROR_PIPE_BUSY;
        else if (e == EACCES || e == EPERM)
            error = ERROR_ACCESS_DENIED;
        else
            error = ERROR_FILE_NOT_FOUND;  // no socket, or nobody serves it
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool isPipeName(LPCWSTR name) {
    static const wchar_t prefix[] = L"\\\\.\\pipe\\";
    for (std::size_t i = 0; prefix[i]; ++i)
        if (!name[i] || (name[i] | 0x20) != (prefix[i] | 0x20)) return false;
    return true;
}

HANDLE openPipe(const std::wstring& bareName, DWORD access, DWORD disposition) {
    if (disposition != kOpenExisting || bareName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    int fd = connectPipe(bareName, error);
    if (fd < 0) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = winshim::detail::registerHandle(std::make_shared<PipeObject>(fd, access));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

DWORD errnoToError(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBADF:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return kErrorFileExists;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

// Wide text to a UTF-8 path in `out` (PATH_MAX bytes), with '\' taken as '/'; false when
// the text is no valid path or too long.
bool toPath(LPCWSTR wide, char* out) {
    std::size_t used = 0;
    auto put = [&](std::uint32_t byte) {
        if (used + 1 >= PATH_MAX) return false;
        out[used++] = static_cast<char>(byte);
        return true;
    };
    for (; *wide; ++wide) {
        auto c = static_cast<std::uint32_t>(*wide);
        if (c == '\\') c = '/';
        bool ok;
        if ((c >= 0xD800 && c < 0xE000) || c >= 0x110000)
            ok = false;
        else if (c < 0x80)
            ok = put(c);
        else if (c < 0x800)
            ok = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            ok = put(0xE0 | (c >> 12)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
        else
            ok = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) &&
                 put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
        if (!ok) return false;
    }
    out[used] = '\0';
    return used > 0;
}

HANDLE openFile(LPCWSTR name, DWORD access, DWORD disposition, DWORD flags) {
    char path[PATH_MAX];
    if (!*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!toPath(name, path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool read = access & kGenericRead;
    bool write = access & kGenericWrite;
    int oflags = (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
    // No access asked for (a handle only to name the object): the object itself.
    if (!read && !write) oflags = O_PATH | O_CLOEXEC;
    if (flags & kFlagOpenReparsePoint) oflags |= O_NOFOLLOW;
    switch (disposition) {
    case kCreateNew: oflags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: oflags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: oflags |= O_CREAT; break;
    case kTruncateExisting: oflags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    bool existed = (disposition == kCreateAlways || disposition == kOpenAlways) && ::access(path, F_OK) == 0;
    int fd = ::open(path, oflags, 0600);
    if (fd < 0) {
        SetLastError(errnoToError(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    if (!(flags & kFlagBackupSemantics) && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);  // a folder opens only with backup semantics
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(existed ? kErrorAlreadyExists : ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(winshim::detail::kFileHandleTag + fd);
}

// The descriptor behind a handle for reading or writing, checking a pipe's access.
int descriptorFor(HANDLE handle, DWORD needed, const char* call, std::shared_ptr<PipeObject>& pipe) {
    int fd = winshim::detail::taggedFileDescriptor(handle);
    if (fd >= 0) return fd;
    if (failIfInjected(call)) return -1;
    pipe = pipeOf(handle);
    if (!pipe) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (!(pipe->access & needed)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return pipe->fd;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!isPipeName(lpFileName)) {
        if (winshim::detail::openPlainFileW)
            return winshim::detail::openPlainFileW(lpFileName, dwDesiredAccess, dwShareMode,
                                                   lpSecurityAttributes, dwCreationDisposition,
                                                   dwFlagsAndAttributes, hTemplateFile);
        return openFile(lpFileName, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
    }
    if (failIfInjected("CreateFileW")) return INVALID_HANDLE_VALUE;
    return openPipe(winshim::detail::pipeNameOf(lpFileName), dwDesiredAccess, dwCreationDisposition);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED /*lpOverlapped*/) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    std::shared_ptr<PipeObject> pipe;
    int fd = descriptorFor(hFile, kGenericWrite, "WriteFile", pipe);
    if (fd < 0) return FALSE;
    const char* data = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = pipe ? ::send(fd, data + done, nNumberOfBytesToWrite - done, MSG_NOSIGNAL)
                         : ::write(fd, data + done, nNumberOfBytesToWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastError(pipe ? ERROR_NO_DATA : errnoToError(errno));
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED /*lpOverlapped*/) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    std::shared_ptr<PipeObject> pipe;
    int fd = descriptorFor(hFile, kGenericRead, "ReadFile", pipe);
    if (fd < 0) return FALSE;
    if (nNumberOfBytesToRead == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    ssize_t n;
    do {
        n = pipe ? ::recv(fd, lpBuffer, nNumberOfBytesToRead, 0) : ::read(fd, lpBuffer, nNumberOfBytesToRead);
    } while (n < 0 && errno == EINTR);
    if (pipe && n <= 0) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    if (n < 0) {
        SetLastError(errnoToError(errno));
        return FALSE;
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage) {
    if (lpBytesRead) *lpBytesRead = 0;
    if (lpTotalBytesAvail) *lpTotalBytesAvail = 0;
    if (lpBytesLeftThisMessage) *lpBytesLeftThisMessage = 0;
    if (failIfInjected("PeekNamedPipe")) return FALSE;
    auto pipe = pipeOf(hNamedPipe);
    if (!pipe) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pollfd pfd {pipe->fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 0);
    int waiting = 0;
    if (ready > 0 && ::ioctl(pipe->fd, FIONREAD, &waiting) != 0) waiting = 0;
    if (ready > 0 && waiting == 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
        SetLastError(ERROR_BROKEN_PIPE);  // closed by the server, nothing left to read
        return FALSE;
    }
    if (lpBuffer && nBufferSize > 0 && waiting > 0) {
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
        if (error != ERROR_PIPE_BUSY) {
            SetLastError(error);
            return FALSE;
        }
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
        SetLastError(pipe ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The credentials the kernel took when the server began to listen.
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(pipe->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *ServerProcessId = static_cast<ULONG>(cred.pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace winshim::testing {

long openPipeHandles() { return winshim::detail::liveHandles(kPipeKind); }

}  // namespace winshim::testing
