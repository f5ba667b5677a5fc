// closesocket beside the call table's socket entries.
#include <sys/socket.h>

#include <cerrno>

#include "winshim/syscall.h"
#include "winshim/winsock.h"

int closesocket(SOCKET s) {
    int type = 0;
    socklen_t len = sizeof type;
    if (winshim::sys::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        WSASetLastError(errno == ENOTSOCK ? WSAENOTSOCK : WSAErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    // allow(hand-close): closesocket itself: the socket is the caller's handle and the close's
    // answer is the call's
    if (winshim::sys::close(s) != 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    return 0;
}
