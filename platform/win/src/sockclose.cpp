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
    if (winshim::sys::close(s) != 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    return 0;
}
