/*
 * One side runs rpcPeerTcpEcho and prints its port; the other passes that port to rpcTcpConnect,
 * then alternates rpcTcpSendFrame and rpcTcpRecvFrame. Both frame functions rest on two loops that
 * move an exact byte count, since a stream socket may split a frame anywhere. After a false answer
 * the stream may stand in mid-frame, so the connection cannot be used further. Closing the
 * client's socket ends the echo.
 */
#pragma once
// Bare TCP ping-pong over loopback, the yardstick of the round-trip
// benchmarks: frames of a 4-byte big-endian length and the bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// End of stream before n bytes answers false just like an error; n of 0 answers true without
// reading.
inline bool rpcTcpReadAll(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool rpcTcpWriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool rpcTcpSendFrame(int fd, const std::string& data) {
    uint32_t len = htonl(static_cast<uint32_t>(data.size()));
    // Header and bytes leave in one buffer, so the header is not sent alone: "hello" becomes 00 00
    // 00 05 and five bytes, nine in all.
    std::string frame(reinterpret_cast<const char*>(&len), 4);
    frame += data;
    return rpcTcpWriteAll(fd, frame.data(), frame.size());
}

inline bool rpcTcpRecvFrame(int fd, std::string& data) {
    uint32_t len = 0;
    if (!rpcTcpReadAll(fd, reinterpret_cast<char*>(&len), 4))
        return false;
    len = ntohl(len);
    // Checked before the resize, so a garbled length cannot ask for a huge block; exactly 64 MiB
    // still passes.
    if (len > (64u << 20))
        return false;
    data.resize(len);
    return rpcTcpReadAll(fd, data.data(), len);
}

// Without this, small frames could wait for the acknowledgement of earlier data and distort the
// measured round trip.
inline void rpcTcpNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connected socket to 127.0.0.1:port, or -1.
inline int rpcTcpConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    rpcTcpNoDelay(fd);
    return fd;
}

// Listens on a free loopback port, prints "PORT <n>", echoes the frames of
// one connection until it closes.
inline int rpcPeerTcpEcho() {
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port was left 0, so bind picks a free one, and getsockname writes it back into the
    // address.
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 1) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 1;
    std::printf("PORT %d\n", ntohs(a.sin_port));
    // On a pipe stdout is fully buffered: unflushed, the port would not reach a waiting parent.
    std::fflush(stdout);
    int fd = accept(lfd, nullptr, nullptr);
    close(lfd);
    if (fd < 0)
        return 1;
    rpcTcpNoDelay(fd);
    std::string frame;
    while (rpcTcpRecvFrame(fd, frame))
        if (!rpcTcpSendFrame(fd, frame))
            break;
    close(fd);
    return 0;
}
