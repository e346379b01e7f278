// Winsock start-up and clean-up: a per-process count, failures injectable as "WSAStartup";
// WSAPoll over the system's poll.
#include "winshim/winsock.h"

#include <atomic>
#include <cstring>

#include "winshim/support/faults.h"
#include "winshim/testing/winsock.h"

namespace {
std::atomic<long> startups{0};
}

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    if (auto code = winshim::detail::injectedFailure("WSAStartup")) return static_cast<int>(*code);
    if (!lpWSAData) return 10014;  // WSAEFAULT
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wHighVersion = 0x0202;
    lpWSAData->wVersion = 0x0202;
    // The low byte is the major version: 0x0202 passes, 0x0101 is refused. The structure already
    // carries version 2.2 by then, but the start-up is not counted.
    if ((wVersionRequested & 0xFF) < 2) return WSAVERNOTSUPPORTED;
    std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    ++startups;
    return 0;
}

int WSACleanup() {
    long current = startups.load();
    // A failed exchange reloads current, so the loop retries with the fresh count and stops at
    // zero. The count thus never goes negative, and a surplus clean-up returns SOCKET_ERROR.
    while (current > 0 && !startups.compare_exchange_weak(current, current - 1)) {
    }
    return current > 0 ? 0 : SOCKET_ERROR;
}

int WSAPoll(LPWSAPOLLFD fdArray, ULONG fds, int timeout) {
    const int ready = ::poll(fdArray, nfds_t(fds), timeout);
    // Zero means the timeout passed with nothing ready.
    return ready < 0 ? SOCKET_ERROR : ready;
}

namespace winshim::testing {
long winsockStartups() { return startups.load(); }
}  // namespace winshim::testing
