// Windows Sockets: the socket address types and conversions (inet_ntop, inet_pton,
// inet_addr), select, WSAPoll and host entries, and the start-up and clean-up of the sockets
// library.
// The socket calls are this system's own, with its own address-family values (AF_INET6 is
// not the Windows number); start-up and clean-up are counted per process as Windows counts
// them, since callers must keep them balanced.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "winshim/types.h"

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

// WSAPoll: the sockets' states as poll reports them (POLLIN for bytes to read or the peer's
// end of stream, POLLHUP, POLLERR); the number of sockets with something to report, 0 when the
// time-out (milliseconds, -1: none) passed, SOCKET_ERROR on failure.
using WSAPOLLFD = pollfd;
using LPWSAPOLLFD = WSAPOLLFD*;
int WSAPoll(LPWSAPOLLFD fdArray, ULONG fds, int timeout);
