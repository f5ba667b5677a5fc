// The gSOAP side of the channel benchmark's string echo: a client process
// (this program) starts its own server, keeps one connection alive to it and
// echoes texts of the sizes it is told, timing each call and measuring both
// processes (the commands and answers of ../string_echo.h). Prints
// "READY <server pid>" once connected. Built once per generated variant
// (untyped, and xsi:type on every value), each a program of its own since
// the two export the same names.
// Cores: MHVX_BENCH_CPUS="<client>,<server>", as the channel benchmark sets.

#include "../string_echo.h"
#include "gsoap_echo_client.h"
#include "rpctest/peer_process.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);  // best effort
}

struct Client {
    GsoapEchoClient& g;
    std::string text;
    void prepare(std::string t) { text = std::move(t); }
    bool call() { return g.echoString(text); }
};

}  // namespace

int main() {
    int clientCpu = -1, serverCpu = -1;
    if (const char* e = std::getenv("MHVX_BENCH_CPUS"))
        if (std::sscanf(e, "%d,%d", &clientCpu, &serverCpu) != 2)
            clientCpu = serverCpu = -1;
    if (serverCpu >= 0)
        pinTo(serverCpu);
    PeerProcess server(GSOAP_SERVER_PATH, {});
    if (clientCpu >= 0)
        pinTo(clientCpu);
    GsoapEchoClient g(std::stoi(server.expect("PORT")));
    if (!g.echoString(std::string(64, 's')))
        return 1;
    std::printf("READY %d\n", static_cast<int>(server.pid()));
    std::fflush(stdout);
    Client client{g, {}};
    const int rc = serveStringEchoes(client, server.pid());
    if (g.connections() != 1)
        std::fprintf(stderr, "gsoap_string_client: %d connections\n", g.connections());
    return rc;
}
