// Bytes moved on this process's TCP connections, from the kernel's TCP_INFO.
// Its own unit: the kernel's tcp_info (with the byte counters) and the C
// library's (without them) cannot meet in one file.
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "tcp_bytes.h"

// The kernel's TCP_ESTABLISHED (include/net/tcp_states.h), not in its UAPI headers.
constexpr int kEstablished = 1;

TcpBytes tcpBytes() {
    TcpBytes total;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        tcp_info info{};
        socklen_t len = sizeof info;
        if (getsockopt(std::atoi(e->d_name), IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
            info.tcpi_state == kEstablished) {
            total.sent += info.tcpi_bytes_acked;
            total.received += info.tcpi_bytes_received;
        }
    }
    if (dir)
        closedir(dir);
    return total;
}
