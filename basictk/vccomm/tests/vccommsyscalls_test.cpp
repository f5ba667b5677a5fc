// The system calls a small message costs the channel, counted through
// winshim's call table: the queue thread's wait and read per envelope, and
// the futex calls of a hand-off between two threads.

#include "vccomm/vccommhandoff.h"
#include "vccomm/vccommlanqueue.h"

#include "vccommqueue_testutil.h"

#include "btk/socket.h"
#include "winshim/syscall.h"

#include <arpa/inet.h>
#include <linux/futex.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace queuetest;
using winshim::sys::ScopedOverride;

namespace {

std::atomic<int> gPolls{0}, gRecvs{0}, gFutexWaits{0}, gFutexWakes{0}, gFutexOther{0};
std::atomic<int> gReads{0}, gWrites{0};

int countedPoll(pollfd* fds, nfds_t n, int timeout) {
    gPolls.fetch_add(1);
    return ::poll(fds, n, timeout);
}
ssize_t countedRecv(int fd, void* buf, size_t n, int flags) {
    gRecvs.fetch_add(1);
    return ::recv(fd, buf, n, flags);
}
ssize_t countedRead(int fd, void* buf, size_t n) {
    gReads.fetch_add(1);
    return ::read(fd, buf, n);
}
ssize_t countedWrite(int fd, const void* buf, size_t n) {
    gWrites.fetch_add(1);
    return ::write(fd, buf, n);
}
long countedFutex(uint32_t* addr, int op, uint32_t val, const timespec* timeout) {
    const int cmd = op & ~FUTEX_PRIVATE_FLAG;
    (cmd == FUTEX_WAIT ? gFutexWaits : cmd == FUTEX_WAKE ? gFutexWakes : gFutexOther).fetch_add(1);
    return ::syscall(SYS_futex, addr, op, val, timeout, nullptr, 0);
}

// The spin off, so that the queue's thread waits in one poll per message.
class NoSpin {
public:
    NoSpin() { vcCommSetSpinMicroseconds(0); }
    ~NoSpin() { vcCommSetSpinMicroseconds(-1); }
};

std::string frameOf(int id, const char* body) {
    btkString text;
    EXPECT_TRUE(makeEnvelope(id, body)->ToWireString(text));
    const uint32_t n = htonl(static_cast<uint32_t>(text.size()));
    return std::string(reinterpret_cast<const char*>(&n), 4) + text;
}

bool sendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// A queue whose thread the test wakes.
class WakeableQueue : public vconfCommLANQueue {
public:
    ~WakeableQueue() override { Stop(StopMode::CloseAll); }  // before the thread sees a base
    void poke() { Wake(); }
};

}  // namespace

// A listening queue with one connection, fed one small envelope at a time:
// each costs its thread the one poll it waits in and the one read that takes
// the envelope, with no second read to hear "nothing more" and no look at
// the listener that the wait's poll found quiet. A peer that sends and
// closes is still heard in full: the envelope, then the loss.
TEST(ChannelSystemCalls, ASmallEnvelopeCostsTheQueueThreadOneWaitAndOneRead) {
    EnableThreading();
    NoSpin noSpin;
    vconfCommLANQueue server;
    ASSERT_TRUE(server.Start());
    btkString url;
    ASSERT_EQ(server.CreateAcceptor(url), 0);
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    ASSERT_TRUE(InitInternetAddrByName(a, "127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1))));
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(next(server).id, vcCommQueue::VCMID_COMM_ACCEPTED);
    ASSERT_TRUE(sendAll(peer, frameOf(900, "warm")));
    ASSERT_EQ(next(server).id, 900);

    constexpr int kMessages = 20;
    const std::string frame = frameOf(901, std::string(64, 's').c_str());
    {
        ScopedOverride polls("poll", &countedPoll);
        ScopedOverride recvs("recv", &countedRecv);
        for (int i = 0; i < kMessages; ++i) {
            ASSERT_TRUE(sendAll(peer, frame));
            const Received r = next(server);
            ASSERT_EQ(r.id, 901);
            ASSERT_EQ(r.body, std::string(64, 's'));
        }
    }
    // One each per message; two more allow for a cycle the idle wait's
    // safety net may add on a slow machine.
    EXPECT_GE(gRecvs.load(), kMessages);
    EXPECT_LE(gRecvs.load(), kMessages + 2);
    EXPECT_LE(gPolls.load(), kMessages + 2);

    ASSERT_TRUE(sendAll(peer, frameOf(902, "last")));
    ::close(peer);
    const Received last = next(server), lost = next(server);
    EXPECT_EQ(last.id, 902);
    EXPECT_EQ(lost.id, vcCommQueue::VCMID_COMM_LOST);
}

// A hand-off to a sleeping thread costs the sleeper's wait and the sender's
// wake and nothing else (no wake of nobody when the sleeper takes a lock
// back); a sender with nobody asleep makes no call at all.
TEST(ChannelSystemCalls, AHandOffToASleeperCostsOneWaitAndOneWake) {
    vcHandoffSleep sleep;
    std::atomic<bool> published{false};
    ScopedOverride futexes("futex", &countedFutex);

    sleep.wake();  // nobody sleeps
    EXPECT_EQ(gFutexWakes.load(), 0);

    std::atomic<bool> answered{false};
    std::thread sleeper(
        [&] { answered = sleep.sleepFor(20 * 1000000LL, [&] { return published.load(); }); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gFutexWaits.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gFutexWaits.load(), 1) << "the sleeper's wait is not a futex call of the table";
    published = true;
    sleep.wake();
    sleeper.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(gFutexWaits.load(), 1);
    EXPECT_EQ(gFutexWakes.load(), 1);
    EXPECT_EQ(gFutexOther.load(), 0);
}

// A wake of the sleeping queue thread costs one write of its wake-up
// descriptor and one read that empties it: the descriptor's counter comes
// back whole in one read, and a second read would only answer "empty".
TEST(ChannelSystemCalls, AWakeOfTheSleepingQueueThreadCostsOneWriteAndOneRead) {
    EnableThreading();
    NoSpin noSpin;
    WakeableQueue queue;
    ASSERT_TRUE(queue.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // asleep in its wait
    ScopedOverride reads("read", &countedRead);
    ScopedOverride writes("write", &countedWrite);
    constexpr int kWakes = 10;
    for (int i = 0; i < kWakes; ++i) {
        const int before = gReads.load();
        queue.poke();
        // The thread takes the wake and goes back to sleep.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (gWrites.load() > i && gReads.load() == before &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A wake that found the thread awake writes nothing; each one written
    // is read once.
    EXPECT_GE(gWrites.load(), 1);
    EXPECT_EQ(gReads.load(), gWrites.load());
}
