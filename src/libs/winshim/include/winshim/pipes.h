// Named pipes, client side: open "\\.\pipe\<name>" with CreateFileW, exchange bytes with
// WriteFile and ReadFile, look ahead with PeekNamedPipe, wait for a pipe to exist, and ask
// which process serves it. Emulated over local stream sockets kept in a folder of the
// state root that only the user can enter, so a pipe is reachable only by the user's
// own processes. CloseHandle ends any handle of the layer's handle table. Winsock's
// start-up count lives here too, as the sockets of this layer are its business.
#pragma once

#include <memory>

#include "winshim/types.h"

// Plain files and the access rights and dispositions of CreateFileW come from the
// processes facility.
#include "winshim/processes.h"

using LPDWORD = DWORD*;
using PULONG = ULONG*;
using LPCVOID = const void*;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x00000000;
constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;

// Pipe names ("\\.\pipe\<name>", the name without regard to case) open the pipe: only
// OPEN_EXISTING is accepted; a pipe nobody serves fails with ERROR_FILE_NOT_FOUND, one
// that cannot take another client with ERROR_PIPE_BUSY. Any other name opens a file of
// the local file system (new, always, existing, open-always or truncate; folders with
// backup semantics; a final link itself with FILE_FLAG_OPEN_REPARSE_POINT). File opens
// take no lock and allocate nothing, so a crash filter may use them.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Writes all bytes; a pipe whose server has gone fails with ERROR_NO_DATA.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
// On a pipe (byte mode) it returns as soon as at least one byte is there, so one reply
// may take several reads; a pipe closed by its server fails with ERROR_BROKEN_PIPE.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
// Never blocks: copies up to nBufferSize waiting bytes without taking them, and says how
// many are waiting; a pipe closed by its server with nothing left fails with ERROR_BROKEN_PIPE.
BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);
// True when an instance of the pipe can take a client within the time-out; a pipe that
// does not exist fails at once with ERROR_FILE_NOT_FOUND, a wait that runs out with
// ERROR_SEM_TIMEOUT.
BOOL WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut);
// The process id of the process that serves the pipe this handle is connected to.
BOOL GetNamedPipeServerProcessId(HANDLE Pipe, PULONG ServerProcessId);
// Ends any handle: files without taking a lock, other objects through the handle table.
BOOL CloseHandle(HANDLE hObject);

// Winsock start-up and clean-up, counted per process as Windows counts them (the local
// sockets here need no start-up; the count is what callers must keep balanced).
constexpr WORD WSADESCRIPTION_LEN = 256;
constexpr WORD WSASYS_STATUS_LEN = 128;
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int SOCKET_ERROR = -1;
// 0 on success, else the error (no last error set); versions below 2.0 are refused.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();

namespace winshim::detail {

// One object behind a handle. Facilities derive from it; the object is released when its
// handle is closed and no call is still using it.
struct KernelObject {
    virtual ~KernelObject() = default;
    virtual const char* kind() const = 0;
};

// Enters an object into the handle table and returns its new handle.
HANDLE registerHandle(std::shared_ptr<KernelObject> object);
// The object of a live handle, or null.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
// How many live handles of that kind this process holds.
long liveHandles(const char* kind);

// A file handle is its descriptor above this tag; ReadFile, WriteFile and CloseHandle
// know such handles without a lock.
constexpr std::intptr_t kFileHandleTag = 0x7f000000;
// The descriptor of a file handle, or -1 for any other handle.
int taggedFileDescriptor(HANDLE handle);

// A facility that keeps plain files of its own (paths through a drive map, names of
// open objects) defines these two; CreateFileW hands it every name that is no pipe, and
// CloseHandle every handle that is neither a pipe nor a tagged file descriptor. Without
// them, files open here directly, as descriptors above the tag.
__attribute__((weak)) HANDLE openPlainFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                            SECURITY_ATTRIBUTES* securityAttributes,
                                            DWORD creationDisposition, DWORD flagsAndAttributes,
                                            HANDLE templateFile);
// TRUE when it closed the handle, FALSE with the last error set when the handle is not its.
__attribute__((weak)) BOOL closePlainFile(HANDLE handle);

}  // namespace winshim::detail
