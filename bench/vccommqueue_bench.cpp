// Envelope round trips through a pair of LAN queues over 127.0.0.1, beside a
// bare TCP ping-pong of the same bytes (the envelope's text in the same
// 4-byte length framing) in the same run. Both sides live in this process:
// an echo thread answers each envelope (or frame) on the far side.
//
// The counter "vs_tcp" of each queue run is its time per round trip divided
// by the latest bare TCP time for the same size; the rows (ours / TCP,
// repeated and interleaved) are printed at the end. No goal was set for
// them: they inform.

#include "vccomm/vccommlanqueue.h"
#include "vccomm/vccommrectypes.h"

#include "btk/thread.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace {

// The body is 'x' with a '<' at every 61st byte from the first: 256 bytes hold five, at 0, 61,
// 122, 183 and 244. The same peer and entity serve as both addresses. The body goes in as a C
// string, so the filler must not contain a NUL.
vcCommEnvelopeHandle makeEnvelope(size_t bodyBytes) {
    std::string body(bodyBytes, 'x');
    for (size_t i = 0; i < body.size(); i += 61)
        body[i] = '<';
    vcCommIdentityHandle peer(new vcCommIdentity("cad", "cad", "lan://localhost:4711", ""));
    return vcCommEnvelopeHandle(
        new vcCommEnvelope(vcCommAddress(peer, 3), vcCommAddress(peer, 3),
                           vcCommMessageHandle(new vcCommMessage(901, body.c_str(), 0))));
}

// Nanoseconds per round trip of the bare TCP run, by body size.
std::map<int64_t, double> sTcpNs;

// ---------------------------------------------------------------------------
// Bare TCP
// ---------------------------------------------------------------------------

bool writeAll(int fd, const char* p, size_t n) {
    // send may take only part of the bytes, so the loop moves on by what was taken until nothing
    // is left.
    while (n > 0) {
        // With MSG_NOSIGNAL a closed peer shows up as a failed send; otherwise SIGPIPE would end
        // the whole process.
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool readAll(int fd, char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        // Zero means the peer has shut down its side. The echo thread's loop relies on this result
        // to end.
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Length and text go out in one buffer. With TCP_NODELAY set, two sends could travel as two
// segments and slow the baseline. The length is in network order: a text of 300 bytes starts with
// 00 00 01 2c.
bool sendFrame(int fd, const std::string& text) {
    const uint32_t n = htonl(static_cast<uint32_t>(text.size()));
    std::string frame(reinterpret_cast<const char*>(&n), 4);
    frame += text;
    return writeAll(fd, frame.data(), frame.size());
}

bool recvFrame(int fd, std::string& text) {
    uint32_t n = 0;
    if (!readAll(fd, reinterpret_cast<char*>(&n), 4))
        return false;
    // The string is kept by the caller between frames, so after the first frame of a size this
    // resize needs no new memory.
    text.resize(ntohl(n));
    return readAll(fd, text.data(), text.size());
}

// Turns off Nagle's algorithm, which could hold back a small write while earlier data is
// unacknowledged. The result is ignored because a failure changes only the timing.
void noDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connected pair of sockets over 127.0.0.1.
bool tcpPair(int& client, int& server) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one. getsockname then writes the chosen port back
    // into the same address, which the connect below uses.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (listener >= 0)
            ::close(listener);
        return false;
    }
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection completes in the listener's backlog, so one thread can connect first and
    // accept afterwards without blocking itself.
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(listener);
        return false;
    }
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (server < 0)
        return false;
    noDelay(client);
    noDelay(server);
    return true;
}

void BM_TcpPingPong(benchmark::State& state) {
    btkString text;
    // The frame holds the envelope's full wire text, so it is longer than the body size given by
    // the benchmark's argument.
    makeEnvelope(static_cast<size_t>(state.range(0)))->ToWireString(text);
    int client = -1, server = -1;
    if (!tcpPair(client, server)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    // Echoes frames until a receive or send fails, which happens when the client side is shut down
    // after the loop.
    std::thread echo([server] {
        std::string frame;
        while (recvFrame(server, frame) && sendFrame(server, frame)) {
        }
    });
    std::string back;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Only the length of the echo is compared, which keeps a comparison of the contents out of
        // the timing.
        if (!sendFrame(client, text) || !recvFrame(client, back) || back.size() != text.size()) {
            state.SkipWithError("tcp echo failed");
            break;
        }
    }
    // Timed by hand because the figure is needed inside this function, to be stored for the queue
    // run of the same size.
    const auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    ::shutdown(client, SHUT_RDWR);
    // The shutdown above wakes the echo thread from its receive. Both descriptors are closed only
    // after the join, so the thread cannot use a closed one.
    echo.join();
    ::close(client);
    ::close(server);
    // A later run of the same size overwrites the entry, so a queue run is compared with the most
    // recent one.
    if (state.iterations() > 0)
        sTcpNs[state.range(0)] = ns / static_cast<double>(state.iterations());
    // Doubled because each trip carries the text there and back.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()) * 2);
}

// ---------------------------------------------------------------------------
// LAN queue pair
// ---------------------------------------------------------------------------

const btkTimeval kWait(20);

void BM_QueueRoundTrip(benchmark::State& state) {
    EnableThreading();
    vcCommEnvelopeHandle envelope = makeEnvelope(static_cast<size_t>(state.range(0)));
    btkString text;
    envelope->ToWireString(text);
    vconfCommLANQueue near, far;
    btkString url;
    int nearSlot = -1, farSlot = -1;
    // The order matters: the acceptor provides the url that the connector then dials.
    if (!near.Start() || !far.Start() || far.CreateAcceptor(url) < 0 ||
        near.CreateConnector(url.c_str(), btkTimeval(10)) < 0) {
        state.SkipWithError("no queue pair");
        return;
    }
    {
        // Each side first receives a notice about the connection. Both are consumed here, or the
        // first timed receive would get the notice instead of an echo.
        vcCommEnvelopeHandle ok, accepted;
        if (!near.WaitEnvelope(kWait) || !near.RecvEnvelope(&ok, nullptr) ||
            ok->GetMessage()->GetNumber(0) != vcCommQueue::VCMID_COMM_OK ||
            !far.WaitEnvelope(kWait) || !far.RecvEnvelope(&accepted, nullptr) ||
            accepted->GetMessage()->GetNumber(0) != vcCommQueue::VCMID_COMM_ACCEPTED) {
            state.SkipWithError("queue pair did not connect");
            return;
        }
        // Each queue has its own number for the shared connection: near sends on nearSlot, far
        // answers on farSlot.
        nearSlot = vcCommQueue::vcMsgCommOk(*ok->GetMessage().get()).mConnection;
        farSlot = vcCommQueue::vcMsgCommAccepted(*accepted->GetMessage().get()).mConnection;
    }
    std::atomic<bool> done{false};
    std::thread echo([&] {
        while (!done.load()) {
            vcCommEnvelopeHandle e;
            int slot = -1;
            // The limit is 1 rather than kWait's 20, so an idle thread soon looks at done again
            // and the join below is not held up for long.
            if (!far.WaitEnvelope(btkTimeval(1)) || !far.RecvEnvelope(&e, &slot))
                continue;
            // Envelopes that belong to another slot are dropped, not echoed.
            if (slot == farSlot)
                far.SendEnvelope(farSlot, e);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // One envelope is in flight at a time, so this measures latency rather than throughput. An
    // envelope from another slot counts as a failure.
    for (auto _ : state) {
        vcCommEnvelopeHandle back;
        int slot = -1;
        near.SendEnvelope(nearSlot, envelope);
        if (!near.WaitEnvelope(kWait) || !near.RecvEnvelope(&back, &slot) || slot != nearSlot) {
            state.SkipWithError("queue echo failed");
            break;
        }
        benchmark::DoNotOptimize(back.get());
    }
    const auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // The flag must be set before the join, or the echo thread would keep looping. The queues stop
    // after the join, when nothing uses far any more. The time was taken earlier, so none of this
    // is counted.
    done.store(true);
    echo.join();
    near.Stop(vcCommQueue::StopMode::CloseAll);
    far.Stop(vcCommQueue::StopMode::CloseAll);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()) * 2);
    if (state.iterations() == 0)
        return;
    // For example, 50000 ns a trip over a bare TCP time of 20000 ns gives 2.5. The counter is left
    // out when no TCP run of this size came first, as when a filter excludes it.
    const double perTrip = ns / static_cast<double>(state.iterations());
    auto tcp = sTcpNs.find(state.range(0));
    if (tcp != sTcpNs.end() && tcp->second > 0)
        state.counters["vs_tcp"] = perTrip / tcp->second;
}

// TCP is registered first so that its time is there for the queue run. Real time is used because
// the work is shared with an echo thread, whose CPU time the main thread's clock would miss.
BENCHMARK(BM_TcpPingPong)->Arg(256)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_QueueRoundTrip)->Arg(256)->Arg(64 * 1024)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    // These strings must match the registered names, where 64 * 1024 appears as 65536 and
    // UseRealTime adds "/real_time".
    for (const char* size : {"256", "65536"})
        printRow(reporter, std::string("queue round trip / TCP, body ") + size,
                 std::string("BM_QueueRoundTrip/") + size + "/real_time", "bare TCP",
                 std::string("BM_TcpPingPong/") + size + "/real_time", Goal::none());
    benchmark::Shutdown();
    return 0;
}
