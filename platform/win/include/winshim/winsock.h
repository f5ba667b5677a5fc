#pragma once
// Winsock calls the comm layer makes, realised on POSIX sockets.
//
// Only what the non-blocking connect needs: switching a socket between
// blocking and non-blocking mode with `ioctlsocket`/FIONBIO, and the
// per-thread last error with the Windows numbering, so callers can test for
// WSAEWOULDBLOCK ("the connect is under way"), the Windows report.

#include <sys/ioctl.h>

using SOCKET = int;  // a POSIX descriptor
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// Windows' value of FIONBIO. FIONBIO itself is <sys/ioctl.h>'s; whichever of
// the two a caller passes, `ioctlsocket` understands it.
inline constexpr long WINSOCK_FIONBIO = static_cast<long>(0x8004667EUL);

// Windows error numbers answered by WSAGetLastError.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;

// Switches FIONBIO on (*arg != 0) or off. Answers 0, or SOCKET_ERROR with the
// last error set. Any other command answers SOCKET_ERROR / WSAEINVAL.
int ioctlsocket(SOCKET s, long cmd, unsigned long* arg);
// Closes a socket (the call table's close). 0, or SOCKET_ERROR with the last
// error set (WSAENOTSOCK for a descriptor that is not a socket).
int closesocket(SOCKET s);

// The calling thread's last Winsock error (0 when none was recorded).
int WSAGetLastError();
void WSASetLastError(int error);

// The Windows number for a POSIX errno value. A connect "under way"
// (EINPROGRESS, EAGAIN/EWOULDBLOCK) is WSAEWOULDBLOCK: the Windows code.
int WSAErrorFromErrno(int err);
