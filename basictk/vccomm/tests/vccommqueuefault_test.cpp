// The LAN queue with its system calls failing on purpose, through winshim's
// call table.
#include "vccomm/vccommlanqueue.h"

#include "vccommqueue_testutil.h"

#include "winshim/syscall.h"

#include <cerrno>
#include <memory>

using namespace queuetest;
using winshim::sys::ScopedOverride;

namespace {

int noEventfd(unsigned int, int) {
    errno = EMFILE;
    return -1;
}
int noSocket(int, int, int) {
    errno = EMFILE;
    return -1;
}
int refusedConnect(int, const sockaddr*, socklen_t) {
    errno = ECONNREFUSED;
    return -1;
}

}  // namespace

// The wake-up descriptor only shortens waits: without it the queue still
// connects, carries an envelope and stops.
TEST(LanQueueFaults, WithoutAWakeUpDescriptorTheQueueStillWorks) {
    EnableThreading();
    std::unique_ptr<vconfCommLANQueue> server, client;
    {
        ScopedOverride fault("eventfd", &noEventfd);
        server = std::make_unique<vconfCommLANQueue>();
        client = std::make_unique<vconfCommLANQueue>();
    }
    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(client->Start());
    btkString url;
    ASSERT_EQ(server->CreateAcceptor(url), 0);
    ASSERT_EQ(client->CreateConnector(url.c_str(), btkTimeval(600)), 0);
    Received ok = next(*client), accepted = next(*server);
    ASSERT_EQ(ok.id, vcCommQueue::VCMID_COMM_OK);
    ASSERT_EQ(accepted.id, vcCommQueue::VCMID_COMM_ACCEPTED);
    const int c = vcCommQueue::vcMsgCommOk(*ok.envelope->GetMessage().get()).mConnection;
    ASSERT_TRUE(client->SendEnvelope(c, makeEnvelope(901, "no wake-up")));
    Received got = next(*server);
    EXPECT_EQ(got.id, 901);
    EXPECT_EQ(got.body, "no wake-up");
    client.reset();  // stops its thread, which has no descriptor to wake it
    server.reset();
}

// A connect that cannot start, or a socket that cannot be had, makes the
// primitive answer -1 and leaves no slot behind.
TEST(LanQueueFaults, SocketFailuresMakeThePrimitivesAnswerMinusOne) {
    EnableThreading();
    vconfCommLANQueue q;
    ASSERT_TRUE(q.Start());
    {
        ScopedOverride fault("connect", &refusedConnect);
        EXPECT_EQ(q.CreateConnector("lan://localhost:1", btkTimeval(600)), -1);
    }
    {
        ScopedOverride fault("socket", &noSocket);
        EXPECT_EQ(q.CreateConnector("lan://localhost:1", btkTimeval(600)), -1);
        btkString url;
        EXPECT_EQ(q.CreateAcceptor(url), -1);
        EXPECT_TRUE(url.empty());
    }
    // With the real calls back, the first slots are still free.
    btkString url;
    EXPECT_EQ(q.CreateAcceptor(url), 0);
    EXPECT_EQ(q.CreateConnector(url.c_str(), btkTimeval(600)), 0);
}
