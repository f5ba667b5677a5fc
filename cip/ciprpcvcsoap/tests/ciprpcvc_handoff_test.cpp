// The hand-offs between the channel's threads (socket to queue thread,
// queue thread to dispatcher, dispatcher to the waiting caller) under load:
// several endpoints of this process, each driven by its own thread and
// connected to its own peer process, make requests at the same time that
// the peers answer with callbacks into this process, which call the peers
// again inside each wait. The calls run with the receivers' spin at its
// default, off (every hand-off through a sleep) and at its longest (most
// hand-offs caught while spinning). The threaded tests run under
// ThreadSanitizer too.

#include "ciprpcvcsoap/ciprpcvc.h"
#include "rpc_test_handler.h"
#include "rpctest/peer_process.h"
#include "rpctest/rpc_test_streams.h"
#include "vccomm/vconfcommqueue.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The answer the peers' handler and ours build for "nest:<n>".
std::string nested(int n) {
    std::string answer = "leaf";
    for (int i = 0; i < n; ++i)
        answer = "nested(" + answer + ")";
    return answer;
}

struct Side {
    std::unique_ptr<PeerProcess> peer;
    std::unique_ptr<cipRpcVC> endpoint;
    std::unique_ptr<RpcTestHandler> handler;
};

}  // namespace

TEST(RpcHandoffTest, ManyCallsBothWaysWithCallbacksInsideThemOnSeveralEndpointsAtOnce) {
    EnableThreading();
    constexpr int kEndpoints = 4;
    constexpr int kCallsPerSetting = 12;
    std::vector<Side> sides(kEndpoints);
    for (int i = 0; i < kEndpoints; ++i) {
        Side& s = sides[static_cast<std::size_t>(i)];
        const std::string peerName = "handoffpeer" + std::to_string(i);
        s.peer =
            std::make_unique<PeerProcess>(RPCPEER_PATH, std::vector<std::string>{"vc", peerName});
        const int port = std::stoi(s.peer->expect("PORT"));
        s.endpoint = std::make_unique<cipRpcVC>(("handoffhost" + std::to_string(i)).c_str());
        s.handler = std::make_unique<RpcTestHandler>(*s.endpoint);
        s.endpoint->initComm(-1);
        s.endpoint->connectToPort(port, peerName.c_str());
        s.endpoint->waitForConnection();
        s.endpoint->setRequestHandler(s.handler.get());
    }

    int expectedServed = 0;
    for (int spin : {-1, 0, 1000}) {
        vcCommSetSpinMicroseconds(spin);
        std::atomic<int> wrong{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kEndpoints; ++i) {
            callers.emplace_back([&, i] {
                cipRpcVC& endpoint = *sides[static_cast<std::size_t>(i)].endpoint;
                for (int c = 0; c < kCallsPerSetting; ++c) {
                    // host -> peer nest:n -> host nest:n-1 -> ... : the calls
                    // alternate in direction, each inside the one before.
                    const int depth = 1 + (c + i) % 4;
                    if (rpcTestRequest(endpoint, "nest:" + std::to_string(depth)) != nested(depth))
                        ++wrong;
                    const std::string text = "call " + std::to_string(i) + "." + std::to_string(c);
                    if (rpcTestRequest(endpoint, "echo:" + text) != text)
                        ++wrong;
                }
            });
        }
        for (auto& t : callers)
            t.join();
        EXPECT_EQ(wrong.load(), 0) << "spin " << spin;
        // Of "nest:n" our side serves the levels n-1, n-3, ... down to 0.
        for (int i = 0; i < kEndpoints; ++i)
            for (int c = 0; c < kCallsPerSetting; ++c)
                expectedServed += (1 + (c + i) % 4 + 1) / 2;
    }
    vcCommSetSpinMicroseconds(-1);

    int served = 0;
    for (Side& s : sides) {
        served += s.handler->served();
        EXPECT_EQ(cipRpcVC::GetRequestWaitDepth(), 0);
        s.endpoint->shutdown();
        EXPECT_EQ(s.peer->finish(), 0);
    }
    EXPECT_EQ(served, expectedServed);
}

// The spin is off where a thread may run on one core only, and bounded.
TEST(RpcHandoffTest, TheSpinIsBoundedAndOffOnOneCore) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    vcCommSetSpinMicroseconds(5000);
    if (CPU_COUNT(&saved) > 1) {
        EXPECT_EQ(vcCommGetSpinMicroseconds(), 1000);
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    vcCommSetSpinMicroseconds(-1);  // threads look at their cores again
    EXPECT_EQ(vcCommGetSpinMicroseconds(), 0);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    vcCommSetSpinMicroseconds(-1);
    if (CPU_COUNT(&saved) > 1) {
        EXPECT_EQ(vcCommGetSpinMicroseconds(), 50);
    }
    vcCommSetSpinMicroseconds(0);
    EXPECT_EQ(vcCommGetSpinMicroseconds(), 0);
    vcCommSetSpinMicroseconds(-1);
}
