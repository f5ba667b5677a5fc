#pragma once
// A loopback port on which nobody listens, for tests of failed connects.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

// A loopback port on which nobody listens: a socket bound there but not
// listening refuses connects, and holding it keeps the port from being
// taken by anything else while the test runs.
class RefusingPort {
public:
    RefusingPort() : mFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (mFd < 0 || bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no loopback port");
        mPort = ntohs(a.sin_port);
    }
    ~RefusingPort() { close(mFd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return mPort; }

private:
    int mFd;
    int mPort = 0;
};
