/*
 * Keeps a Winsock-style last error for each thread and translates errno values into WSA codes.
 * ioctlsocket builds on both: it switches a descriptor between blocking and non-blocking through
 * fcntl, and on failure stores a translated code and answers SOCKET_ERROR. A successful call
 * leaves the stored error as it was, so it means something only after a failure.
 */
#include "winshim/winsock.h"

#include "winshim/syscall.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <cerrno>

namespace {
thread_local int tLastError = 0;
}

int WSAGetLastError() { return tLastError; }

void WSASetLastError(int error) { tLastError = error; }

int WSAErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case EINTR:
            return WSAEINTR;
        case EBADF:
            return WSAEBADF;
        case EACCES:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
            return WSAEMFILE;
        case EINPROGRESS:
            return WSAEWOULDBLOCK;  // Windows reports a pending connect so
#if EAGAIN != EWOULDBLOCK
        // Where both names share one value, as on Linux, a second case label would not compile,
        // hence the preprocessor test.
        case EWOULDBLOCK:
            return WSAEWOULDBLOCK;
#endif
        case EAGAIN:
            return WSAEWOULDBLOCK;
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
            return WSAECONNRESET;
        // Windows has no broken-pipe socket error, so a write to a closed peer is reported as a
        // reset connection.
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        default:
            return WSAEINVAL;
    }
}

int ioctlsocket(SOCKET s, long cmd, unsigned long* arg) {
    // <sys/ioctl.h> is included here, so FIONBIO is Linux's value; the
    // Windows value is accepted as well.
    if ((cmd != WINSOCK_FIONBIO && cmd != static_cast<long>(FIONBIO)) || arg == nullptr) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    int flags = winshim::sys::fcntl(s, F_GETFL);
    if (flags < 0) {
        // A descriptor that isn't open gives EBADF, which is reported here as "not a socket";
        // other errors go through the common table.
        WSASetLastError(WSAErrorFromErrno(errno) == WSAEBADF ? WSAENOTSOCK
                                                             : WSAErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    // Any nonzero argument turns non-blocking on and zero turns it off; the other flags are
    // carried over. If nothing changes, the second fcntl is skipped.
    int wanted = *arg ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && winshim::sys::fcntl(s, F_SETFL, wanted) < 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    return 0;
}
