#pragma once
// Bytes acknowledged by the peers (sent) and received on this process's
// established TCP connections.

#include <cstdint>

struct TcpBytes {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
};

TcpBytes tcpBytes();
