/*
 * Checks the socket shim against real kernel descriptors: switching blocking mode, translating
 * errno, keeping a last error per thread, and closing. The mode is read back through fcntl, so the
 * descriptor itself is judged and not just the shim's return value. Failing calls are checked in
 * pairs, first the return value and then WSAGetLastError, before another call can replace the
 * error.
 */
#include "winshim/winsock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <thread>

namespace {

bool isNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A loopback port with no listener: bound, then closed.
int closedLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind picks a free port and getsockname writes it back into a.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(Winsock, FionbioSwitchesModeWithEitherValue) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    for (long cmd : {WINSOCK_FIONBIO, static_cast<long>(FIONBIO)}) {
        // Each pass ends in blocking mode, so the second command value must make the switch
        // itself.
        unsigned long on = 1, off = 0;
        ASSERT_EQ(ioctlsocket(fd, cmd, &on), 0);
        EXPECT_TRUE(isNonBlocking(fd));
        ASSERT_EQ(ioctlsocket(fd, cmd, &off), 0);
        EXPECT_FALSE(isNonBlocking(fd));
    }
    ::close(fd);
}

TEST(Winsock, FailuresSetTheLastError) {
    unsigned long on = 1;
    WSASetLastError(0);
    EXPECT_EQ(ioctlsocket(-1, WINSOCK_FIONBIO, &on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(ioctlsocket(fd, 0x1234, &on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(ioctlsocket(fd, WINSOCK_FIONBIO, nullptr), SOCKET_ERROR);
    ::close(fd);
}

TEST(Winsock, PendingConnectIsWouldBlock) {
    // The real kernel's answer to a non-blocking connect on loopback, mapped.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    unsigned long on = 1;
    ASSERT_EQ(ioctlsocket(fd, WINSOCK_FIONBIO, &on), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(closedLoopbackPort()));
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (rc == 0)
        GTEST_SKIP() << "connect completed at once";
    // Loopback may answer EINPROGRESS, mapped to WSAEWOULDBLOCK, or refuse at once with
    // ECONNREFUSED, so both results pass.
    int mapped = WSAErrorFromErrno(err);
    EXPECT_TRUE(mapped == WSAEWOULDBLOCK || mapped == WSAECONNREFUSED) << mapped;
}

TEST(Winsock, ErrnoTable) {
    struct Row {
        int err;
        int wsa;
    } rows[] = {
        {0, 0},
        {EINPROGRESS, WSAEWOULDBLOCK},
        {EAGAIN, WSAEWOULDBLOCK},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ETIMEDOUT, WSAETIMEDOUT},
        {EADDRINUSE, WSAEADDRINUSE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(WSAErrorFromErrno(r.err), r.wsa) << r.err;
}

TEST(Winsock, LastErrorIsPerThread) {
    WSASetLastError(WSAECONNREFUSED);
    // Starting at -1 means a 0 afterwards can only have come from the new thread's own read.
    int other = -1;
    std::thread([&] { other = WSAGetLastError(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST(Winsock, CloseSocketClosesSocketsOnly) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(closesocket(s), 0);
    // Nothing may open a descriptor between the two closes, or the kernel could reuse the number
    // and this call would succeed.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEBADF);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe end is a valid descriptor but no socket; the refusal leaves it open, so the test
    // closes both ends itself.
    EXPECT_EQ(closesocket(fds[0]), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    ::close(fds[0]);
    ::close(fds[1]);
}
