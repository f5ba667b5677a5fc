// The dispatcher over the control-string queue and over loopback TCP.
//
// Divisions, in order: helpers and the fixture; the handshake and the peer
// checks over the control-string queue; stops and losses; over loopback TCP.

#include "vccomm/vccommctrlqueue.h"
#include "vccomm/vccommlanqueue.h"
#include "vccomm/vconfcommdispatch.h"

#include "vccommqueue_testutil.h"

#include <memory>
#include <string>

using namespace queuetest;

// ---------------------------------------------------------------------------
// Helpers and the fixture
// ---------------------------------------------------------------------------

namespace {

vcCommIdentityHandle dispatchIdentity(const char* name, const btkString& url) {
    return vcCommIdentityHandle(new vcCommIdentity(name, name, url.c_str(), ""));
}

struct Got {
    bool ok = false;
    int id = 0;
    std::string body;
    std::string senderGid;
    std::string eventGid;  // the "Identity" of a dispatcher event
    int toEntity = -99;
};

Got take(vconfCommDispatcher& d, const btkTimeval& wait = kLongWait) {
    Got g;
    if (!d.WaitMessage(wait))
        return g;
    vcCommMessageHandle m;
    vcCommIdentityHandle sender;
    int senderEntity = 0;
    g.ok = d.RecvMessage(m, g.toEntity, sender, senderEntity);
    if (!g.ok)
        return g;
    g.id = m.get()->GetNumber(0);
    g.body = m.get()->GetBody();
    g.senderGid = sender.isNull() ? "" : sender.get()->GetId(1);
    if (g.id <= -8 && g.id >= -12) {
        vcCommDispatcher::vcMsgCommOk event(*m.get());
        g.eventGid = event.mIdentity.isNull() ? "" : event.mIdentity.get()->GetId(1);
    }
    return g;
}

// A raw peer: a control-string queue without a dispatcher, speaking for
// itself on the wire.
struct RawPeer {
    vconfCommCSQueue queue;
    int connection = -1;
    explicit RawPeer(vconfCommCarrier* carrier) : queue(carrier) { EXPECT_TRUE(queue.Start()); }
    void connect(const char* url) {
        ASSERT_GE(queue.CreateConnector(url, btkTimeval(600)), 0);
        Received ok = next(queue);
        ASSERT_EQ(ok.id, vcCommQueue::VCMID_COMM_OK);
        connection = vcCommQueue::vcMsgCommOk(*ok.envelope->GetMessage().get()).mConnection;
    }
    void send(const vcCommIdentityHandle& from, const vcCommIdentityHandle& to,
              vcCommMessageInterface* m) {
        queue.SendEnvelope(
            connection, vcCommEnvelopeHandle(new vcCommEnvelope(
                            vcCommAddress(from, 3), vcCommAddress(to, 3), vcCommMessageHandle(m))));
    }
    void identify(const vcCommIdentityHandle& self, const vcCommIdentityHandle& to) {
        send(self, to, new vcCommDispatcher::vcMsgCommIdentity(self));
    }
};

class DispatchOverCtrl : public ThreadedFixture {
protected:
    void SetUp() override {
        ThreadedFixture::SetUp();
        ASSERT_TRUE(qa.Start());
        ASSERT_TRUE(qb.Start());
        btkString url = "mem://a";
        ASSERT_EQ(qa.CreateAcceptor(url), 0);
        ASSERT_TRUE(a.Start(idA, &qa));
        ASSERT_TRUE(b.Start(idB, &qb));
    }
    void TearDown() override {
        a.Stop();
        b.Stop();
        qa.Stop(vcCommQueue::StopMode::CloseAll);
        qb.Stop(vcCommQueue::StopMode::CloseAll);
    }
    void connectBtoA() {
        ASSERT_TRUE(b.Connect(idA));
        Got ok = take(b), acc = take(a);
        ASSERT_EQ(ok.id, vcCommDispatcher::VCMID_COMM_OK);
        EXPECT_EQ(ok.eventGid, "A");
        EXPECT_EQ(ok.toEntity, 0);
        ASSERT_EQ(acc.id, vcCommDispatcher::VCMID_COMM_ACCEPTED);
        EXPECT_EQ(acc.eventGid, "B");
    }

    vconfCommMemoryHub hub;
    vconfCommCSQueue qa{hub.CreateCarrier("mem://a")};
    vconfCommCSQueue qb{hub.CreateCarrier("mem://b")};
    vcCommIdentityHandle idA = dispatchIdentity("A", "mem://a");
    vcCommIdentityHandle idB = dispatchIdentity("B", "mem://b");
    vconfCommDispatcher a, b;
};

}  // namespace

// ---------------------------------------------------------------------------
// Handshake and peer checks
// ---------------------------------------------------------------------------

TEST_F(DispatchOverCtrl, HandshakeCarriesTheRightIdentitiesAndRoutes) {
    connectBtoA();
    EXPECT_EQ(b.GetConnectionState(idA), vcCommDispatcher::kConnected);
    EXPECT_EQ(a.GetConnectionState(idB), vcCommDispatcher::kConnected);
    EXPECT_FALSE(b.Connect(idA));  // already connected
    ASSERT_TRUE(b.SendMessage(3, idA, 3, 901, "request", 0));
    ASSERT_TRUE(a.SendMessage(3, idB, 3, 902, "response", 0));
    Got atA = take(a), atB = take(b);
    EXPECT_EQ(atA.id, 901);
    EXPECT_EQ(atA.body, "request");
    EXPECT_EQ(atA.senderGid, "B");
    EXPECT_EQ(atA.toEntity, 3);
    EXPECT_EQ(atB.body, "response");
    EXPECT_EQ(atB.senderGid, "A");
    // A connection lost reaches the other side's entities once.
    ASSERT_TRUE(b.DeleteConnection(idA));
    Got lost = take(a);
    EXPECT_EQ(lost.id, vcCommDispatcher::VCMID_COMM_LOST);
    EXPECT_EQ(lost.eventGid, "B");
    EXPECT_FALSE(b.SendMessage(3, idA, 3, 901, "gone", 0));
}

TEST_F(DispatchOverCtrl, FailedConnectReachesTheEntities) {
    b.SetConnectionTimeout(btkTimeval(0));
    vcCommIdentityHandle nobody = dispatchIdentity("N", "mem://nobody");
    ASSERT_TRUE(b.Connect(nobody));
    Got failed = take(b);
    EXPECT_EQ(failed.id, vcCommDispatcher::VCMID_COMM_FAILED);
    EXPECT_EQ(failed.eventGid, "N");
    EXPECT_EQ(b.GetConnectionState(nobody), vcCommDispatcher::kAbsent);
}

TEST_F(DispatchOverCtrl, OnlyTheIdentityIsAcceptedFirstAndSendersMustMatch) {
    RawPeer c(hub.CreateCarrier("mem://c"));
    c.connect("mem://a");
    vcCommIdentityHandle idC = dispatchIdentity("C", "mem://c");
    vcCommIdentityHandle mallory = dispatchIdentity("M", "mem://c");
    c.send(idC, idA, new vcCommMessage(901, "before identity", 0));  // dropped
    c.identify(idC, idA);
    c.send(mallory, idA, new vcCommMessage(901, "forged sender", 0));  // dropped
    c.send(idC, idA, new vcCommMessage(901, "good", 0));
    Got acc = take(a), msg = take(a);
    EXPECT_EQ(acc.id, vcCommDispatcher::VCMID_COMM_ACCEPTED);
    EXPECT_EQ(acc.eventGid, "C");
    EXPECT_EQ(msg.body, "good");
    EXPECT_EQ(msg.senderGid, "C");
    // A second identity message changes nothing; a peer cannot post events.
    c.identify(mallory, idA);
    c.send(idC, idA, new vcCommDispatcher::vcMsgCommLost(idC));
    c.send(idC, idA, new vcCommMessage(902, "still C", 0));
    Got last = take(a);
    EXPECT_EQ(last.body, "still C");
    EXPECT_EQ(a.GetConnectionState(mallory), vcCommDispatcher::kAbsent);
    c.queue.Stop(vcCommQueue::StopMode::CloseAll);
}

TEST_F(DispatchOverCtrl, SecondConnectionClaimingAConnectedIdentityIsRefused) {
    connectBtoA();
    RawPeer impostor(hub.CreateCarrier("mem://i"));
    impostor.connect("mem://a");
    impostor.identify(idB, idA);
    Received lost = next(impostor.queue);  // a closed the connection
    EXPECT_EQ(lost.id, vcCommQueue::VCMID_COMM_LOST);
    // B is still B, on its own connection.
    ASSERT_TRUE(a.SendMessage(3, idB, 3, 902, "to the real B", 0));
    EXPECT_EQ(take(b).body, "to the real B");
    impostor.queue.Stop(vcCommQueue::StopMode::CloseAll);
}

// A peer that connected to another identity than the listener's is refused
// at its identity message, so its own wait ends with the loss.
TEST_F(DispatchOverCtrl, IdentityAddressedToAnotherEndpointIsRefused) {
    RawPeer c(hub.CreateCarrier("mem://c"));
    c.connect("mem://a");
    vcCommIdentityHandle idC = dispatchIdentity("C", "mem://c");
    c.identify(idC, dispatchIdentity("Z", "mem://a"));
    Received lost = next(c.queue);
    EXPECT_EQ(lost.id, vcCommQueue::VCMID_COMM_LOST);
    EXPECT_EQ(a.GetConnectionState(idC), vcCommDispatcher::kAbsent);
    c.queue.Stop(vcCommQueue::StopMode::CloseAll);
}

// ---------------------------------------------------------------------------
// Stops and losses
// ---------------------------------------------------------------------------

TEST_F(DispatchOverCtrl, OwnIdentityWaitMessageAndStop) {
    EXPECT_EQ(a.GetConnectionState(idA), vcCommDispatcher::kConnected);
    ASSERT_TRUE(a.SendMessage(1, idA, 4, 5, "first five", 0));
    ASSERT_TRUE(a.SendMessage(1, idA, 4, 6, "six", 0));
    ASSERT_TRUE(a.SendMessage(1, idA, 4, 5, "second five", 0));
    ASSERT_TRUE(a.WaitMessage(5, "", btkTimeval(0)));
    Got first = take(a, btkTimeval(0)), then = take(a, btkTimeval(0));
    EXPECT_EQ(first.body, "first five");
    EXPECT_EQ(first.toEntity, 4);
    EXPECT_EQ(then.body, "six");  // the queue's front, not the same message again
    EXPECT_FALSE(a.WaitMessage(7, "", btkTimeval(0)));
    EXPECT_FALSE(a.WaitMessage(5, "mem://elsewhere", btkTimeval(0)));
    EXPECT_TRUE(a.WaitMessage(5, "mem://a", btkTimeval(0)));

    // Relay and forwarding exclude each other; a relay must be connected.
    EXPECT_FALSE(a.SetRelay(idB));
    EXPECT_TRUE(a.SetForwarding(true));
    EXPECT_FALSE(a.SetRelay(vcCommIdentityHandle()));
    EXPECT_TRUE(a.SetForwarding(false));

    EXPECT_TRUE(a.Stop());
    EXPECT_FALSE(a.Stop());
    EXPECT_FALSE(a.SendMessage(1, idA, 4, 5, "stopped", 0));
    EXPECT_TRUE(a.Start(idA, &qa));
}

namespace {
vcCommEnvelopeHandle queueEvent(vcCommMessageInterface* event) {
    return vcCommEnvelopeHandle(
        new vcCommEnvelope(vcCommAddress(-1), vcCommAddress(0), vcCommMessageHandle(event)));
}
}  // namespace

// A connection that went away before identifying itself frees its slot; the
// next connection in that slot (here one this side makes) is not held to
// the handshake, nor closed when the first one's time would have run out.
TEST_F(DispatchOverCtrl, LostBeforeIdentityFreesTheSlot) {
    btkString urlB = "mem://b";
    ASSERT_EQ(qb.CreateAcceptor(urlB), 0);
    // What the queue reports for a peer that connects to A and leaves.
    ASSERT_TRUE(qa.SendEnvelope(-1, queueEvent(new vcCommQueue::vcMsgCommAccepted(0, 0))));
    ASSERT_TRUE(qa.SendEnvelope(-1, queueEvent(new vcCommQueue::vcMsgCommLost(0))));
    ASSERT_TRUE(a.Connect(idB));  // A's queue has no connection: this one takes slot 0
    Got ok = take(a), acc = take(b);
    ASSERT_EQ(ok.id, vcCommDispatcher::VCMID_COMM_OK);
    EXPECT_EQ(ok.eventGid, "B");
    ASSERT_EQ(acc.id, vcCommDispatcher::VCMID_COMM_ACCEPTED);
    EXPECT_EQ(acc.eventGid, "A");
    ASSERT_TRUE(b.SendMessage(3, idA, 3, 902, "on the reused slot", 0));
    Got m = take(a);
    EXPECT_EQ(m.body, "on the reused slot");
    EXPECT_EQ(m.senderGid, "B");
}

TEST_F(DispatchOverCtrl, StopWhileConnectingDropsTheConnect) {
    vcCommIdentityHandle nobody = dispatchIdentity("N", "mem://nobody");
    ASSERT_TRUE(b.Connect(nobody));
    EXPECT_EQ(b.GetConnectionState(nobody), vcCommDispatcher::kConnecting);
    EXPECT_TRUE(b.Stop());
    EXPECT_FALSE(b.Stop());
    EXPECT_EQ(b.GetConnectionState(nobody), vcCommDispatcher::kAbsent);
    ASSERT_TRUE(b.Start(idB, &qb));
    // The queue's connector went with the stop (it allows one per URL), and
    // the first attempt leaves no event behind.
    EXPECT_TRUE(b.Connect(nobody));
    EXPECT_FALSE(b.WaitMessage(btkTimeval(0)));
}

// ---------------------------------------------------------------------------
// Over loopback TCP
// ---------------------------------------------------------------------------

TEST(DispatchOverLan, HandshakeAndMessagesOverLoopback) {
    EnableThreading();
    vconfCommLANQueue qa, qb;
    ASSERT_TRUE(qa.Start());
    ASSERT_TRUE(qb.Start());
    btkString url;
    ASSERT_EQ(qa.CreateAcceptor(url), 0);
    vcCommIdentityHandle idA = dispatchIdentity("A", url),
                         idB = dispatchIdentity("B", "lan://localhost:1");
    vconfCommDispatcher a, b;
    ASSERT_TRUE(a.Start(idA, &qa));
    ASSERT_TRUE(b.Start(idB, &qb));
    a.SetConnectionTimeout(btkTimeval(10));
    b.SetConnectionTimeout(btkTimeval(10));
    ASSERT_TRUE(b.Connect(idA));
    Got ok = take(b), acc = take(a);
    EXPECT_EQ(ok.id, vcCommDispatcher::VCMID_COMM_OK);
    EXPECT_EQ(ok.eventGid, "A");
    EXPECT_EQ(acc.id, vcCommDispatcher::VCMID_COMM_ACCEPTED);
    EXPECT_EQ(acc.eventGid, "B");
    ASSERT_TRUE(b.SendMessage(3, idA, 3, 901, "over tcp", 0));
    Got m = take(a);
    EXPECT_EQ(m.body, "over tcp");
    EXPECT_EQ(m.senderGid, "B");
    // A body the peer could not read back is refused at the send.
    EXPECT_FALSE(b.SendMessage(3, idA, 3, 901, "bad \x01 byte", 0));
    EXPECT_TRUE(b.Stop());
    Got lost = take(a);
    EXPECT_EQ(lost.id, vcCommDispatcher::VCMID_COMM_LOST);
    EXPECT_TRUE(a.Stop());
    EXPECT_FALSE(a.Stop());
    qa.Stop(vcCommQueue::StopMode::CloseAll);
    qb.Stop(vcCommQueue::StopMode::CloseAll);
}

// Over TCP, so the close reaches the peer whenever it happens.
TEST(DispatchOverLan, ConnectionWithoutIdentityIsClosedSilently) {
    EnableThreading();
    vconfCommLANQueue qa, qc;
    ASSERT_TRUE(qa.Start());
    ASSERT_TRUE(qc.Start());
    btkString url;
    ASSERT_EQ(qa.CreateAcceptor(url), 0);
    vconfCommDispatcher a;
    ASSERT_TRUE(a.Start(dispatchIdentity("A", url), &qa));
    a.SetConnectionTimeout(btkTimeval(0));
    ASSERT_GE(qc.CreateConnector(url.c_str(), btkTimeval(600)), 0);
    Received ok = next(qc), lost = next(qc);
    EXPECT_EQ(ok.id, vcCommQueue::VCMID_COMM_OK);
    EXPECT_EQ(lost.id, vcCommQueue::VCMID_COMM_LOST);
    EXPECT_FALSE(a.WaitMessage(btkTimeval(0)));  // the entities hear nothing
    EXPECT_TRUE(a.Stop());
}
