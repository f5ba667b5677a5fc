// The gSOAP side of the channel benchmark's first call in new processes: a
// new client process (this program) starts its own server, makes one small
// call (connection up, code loaded) and then the 1,000-struct echo, the first
// big call of both processes; it prints "FRESH <us> <client faults> <server
// faults>". Built once per generated variant (untyped, and xsi:type on every
// value).
//
// Usage: gsoap_fresh_client [--chunk] [--pad <bytes>] [--size]
//   --chunk  HTTP chunking both ways (one serialising pass a message)
//   --pad    that many more bytes of item names, spread over the items
//   --size   print "SIZE <bytes>" of the echo's request text and end
// Cores: MHVX_BENCH_CPUS="<client>,<server>", as the channel benchmark sets.

#include "../page_faults.h"
#include "gsoap_echo_client.h"
#include "rpctest/peer_process.h"

#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kItems = 1000;

void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);  // best effort
}

}  // namespace

int main(int argc, char** argv) {
    bool chunked = false, sizeOnly = false;
    std::size_t padding = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--chunk") == 0)
            chunked = true;
        else if (std::strcmp(argv[i], "--size") == 0)
            sizeOnly = true;
        else if (std::strcmp(argv[i], "--pad") == 0 && i + 1 < argc)
            padding = std::strtoull(argv[++i], nullptr, 10);
        else
            return 2;
    }
    if (sizeOnly) {
        GsoapEchoClient g(0);  // no call goes out
        g.prepareItems(kItems, padding);
        std::string text;
        if (!g.writeRequest(text))
            return 1;
        std::printf("SIZE %zu\n", text.size());
        return 0;
    }
    int clientCpu = -1, serverCpu = -1;
    if (const char* e = std::getenv("MHVX_BENCH_CPUS"))
        if (std::sscanf(e, "%d,%d", &clientCpu, &serverCpu) != 2)
            clientCpu = serverCpu = -1;
    if (serverCpu >= 0)
        pinTo(serverCpu);
    PeerProcess server(GSOAP_SERVER_PATH,
                       chunked ? std::vector<std::string>{"chunk"} : std::vector<std::string>{});
    if (clientCpu >= 0)
        pinTo(clientCpu);
    const int port = std::stoi(server.expect("PORT"));
    GsoapEchoClient g(port, chunked);
    g.prepareItems(kItems, padding);
    if (!g.echoString(std::string(64, 's')))
        return 1;
    using Clock = std::chrono::steady_clock;
    const long before = minorFaults(), serverBefore = minorFaultsOf(server.pid());
    const auto start = Clock::now();
    const bool ok = g.echoItems();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    const long faults = minorFaults() - before;
    const long serverFaults = minorFaultsOf(server.pid()) - serverBefore;
    if (!ok)
        return 1;
    std::printf("FRESH %.1f %ld %ld\n", us, faults, serverFaults);
    std::fflush(stdout);
    return 0;
}
