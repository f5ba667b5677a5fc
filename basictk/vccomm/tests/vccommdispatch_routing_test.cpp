// Routing and relaying between three dispatchers: two clients (A, C) on a
// hub (R). Over the control-string queue for the table, and once over
// loopback TCP for the relayed round trip.
//
// Divisions, in order: delivery helpers; the three-dispatcher triangle and
// its two carriers; the routing table; the tests.

#include "vccomm/vccommctrlqueue.h"
#include "vccomm/vccommlanqueue.h"
#include "vccomm/vconfcommdispatch.h"

#include "vccommqueue_testutil.h"

#include <memory>
#include <string>
#include <vector>

using namespace queuetest;

// ---------------------------------------------------------------------------
// Delivery helpers
// ---------------------------------------------------------------------------

namespace {

// Differs from the 901 the table sends and from the comm events, whose IDs are negative.
constexpr int kMarker = 999;

vcCommIdentityHandle identity(const char* tid, const char* gid, const char* url) {
    return vcCommIdentityHandle(new vcCommIdentity(tid, gid, url, ""));
}
// TID and GID are both the name, so a delivered sender can be compared with "A", "R" or "C".
vcCommIdentityHandle identity(const char* name, const btkString& url) {
    return identity(name, name, url.c_str());
}

struct Delivered {
    int id = 0;
    std::string body;
    std::string sender;
    int toEntity = -99;
    std::string text() const {
        return body + " from " + sender + " to entity " + std::to_string(toEntity);
    }
};

// Takes one message without waiting, so callers wait first. With nothing there it records a
// failure and returns the defaults (id 0, entity -99) instead of reading an empty handle.
Delivered takeOne(vconfCommDispatcher& d) {
    Delivered g;
    vcCommMessageHandle m;
    vcCommIdentityHandle sender;
    int senderEntity = 0;
    EXPECT_TRUE(d.RecvMessage(m, g.toEntity, sender, senderEntity));
    if (m.isNull())
        return g;
    g.id = m.get()->GetNumber(0);
    g.body = m.get()->GetBody();
    g.sender = sender.isNull() ? "" : sender.get()->GetId(1);
    return g;
}

// Everything queued now, in order.
std::vector<Delivered> drain(vconfCommDispatcher& d) {
    std::vector<Delivered> all;
    // A zero timeout asks only for what is queued already. An envelope still on its way is missed,
    // which is why runRoute settles the paths before it drains.
    while (d.WaitMessage(btkTimeval(0)))
        all.push_back(takeOne(d));
    return all;
}

// Three dispatchers over one transport: R listens, A and C connect to it.
template <class Net>
// ---------------------------------------------------------------------------
// The triangle and its carriers
// ---------------------------------------------------------------------------

class Triangle {
public:
    // Declared first and so destroyed last: the queues must outlive the dispatchers that were
    // started on them.
    Net net;
    vcCommIdentityHandle idA, idR, idC;
    vconfCommDispatcher a, r, c;

    // The net is complete by now, including a URL that its acceptor filled in, so the identities
    // can be built from it. All three dispatchers run before the first Connect, because R has to
    // answer the handshake. A constructor cannot use the ASSERT macros; the ones needed for
    // connecting sit in connectTo.
    Triangle() {
        idA = identity("A", net.urlA);
        idR = identity("R", net.urlR);
        idC = identity("C", net.urlC);
        EXPECT_TRUE(a.Start(idA, &net.qa));
        EXPECT_TRUE(r.Start(idR, &net.qr));
        EXPECT_TRUE(c.Start(idC, &net.qc));
        connectTo(a, idA);
        connectTo(c, idC);
    }
    // Stops the dispatchers while their queues still run; the net's destructor stops the queues
    // afterwards.
    ~Triangle() {
        a.Stop();
        r.Stop();
        c.Stop();
    }

    vconfCommDispatcher& of(const vcCommIdentityHandle& who) {
        return who.get() == idA.get() ? a : who.get() == idC.get() ? c : r;
    }

    // Everything before this point on the paths sender -> R -> other
    // client has been handled: a marker follows each hop.
    void settle(vconfCommDispatcher& sender, vconfCommDispatcher& other,
                const vcCommIdentityHandle& otherId) {
        // This marker follows the envelope under test on the same connection, so R has dealt with
        // that envelope once the marker arrives. Waiting by ID makes the next receive hand out the
        // marker even when a 901 is queued ahead of it; the 901 stays for drain.
        ASSERT_TRUE(sender.SendMessage(0, idR, 0, kMarker, "", 0));
        ASSERT_TRUE(r.WaitMessage(kMarker, "", kLongWait));
        EXPECT_EQ(takeOne(r).id, kMarker);
        // Whatever R forwarded to the other client went out before this second marker, so the
        // marker's arrival there closes the second hop.
        ASSERT_TRUE(r.SendMessage(0, otherId, 0, kMarker, "", 0));
        ASSERT_TRUE(other.WaitMessage(kMarker, "", kLongWait));
        EXPECT_EQ(takeOne(other).id, kMarker);
    }

private:
    void connectTo(vconfCommDispatcher& client, const vcCommIdentityHandle& self) {
        ASSERT_TRUE(client.Connect(idR));
        // The OK here and the ACCEPTED at R are both taken off, so that a later drain finds test
        // messages only.
        ASSERT_TRUE(client.WaitMessage(vcCommDispatcher::VCMID_COMM_OK, "", kLongWait));
        EXPECT_EQ(takeOne(client).id, vcCommDispatcher::VCMID_COMM_OK);
        ASSERT_TRUE(r.WaitMessage(vcCommDispatcher::VCMID_COMM_ACCEPTED, "", kLongWait));
        EXPECT_EQ(takeOne(r).id, vcCommDispatcher::VCMID_COMM_ACCEPTED);
        // ACCEPTED comes after the client has identified itself, so R can be asked for it by
        // identity from here on.
        EXPECT_EQ(r.GetConnectionState(self), vcCommDispatcher::kConnected);
    }
};

// Carries the triangle over control strings in memory. The hub comes before the queues because it
// makes their carriers, and only R listens.
struct MemoryNet {
    vconfCommMemoryHub hub;
    vconfCommCSQueue qa{hub.CreateCarrier("mem://a")};
    vconfCommCSQueue qr{hub.CreateCarrier("mem://r")};
    vconfCommCSQueue qc{hub.CreateCarrier("mem://c")};
    btkString urlA = "mem://a", urlR = "mem://r", urlC = "mem://c";
    MemoryNet() {
        EnableThreading();
        EXPECT_TRUE(qa.Start());
        EXPECT_TRUE(qr.Start());
        EXPECT_TRUE(qc.Start());
        EXPECT_EQ(qr.CreateAcceptor(urlR), 0);
    }
    ~MemoryNet() {
        qa.Stop(vcCommQueue::StopMode::CloseAll);
        qr.Stop(vcCommQueue::StopMode::CloseAll);
        qc.Stop(vcCommQueue::StopMode::CloseAll);
    }
};

struct LoopbackNet {
    vconfCommLANQueue qa, qr, qc;
    // A and C never listen, so their ports merely fill the URL field of their identities. urlR
    // stays empty until the acceptor is created, which has to happen before Triangle builds R's
    // identity.
    btkString urlA = "lan://localhost:1", urlR, urlC = "lan://localhost:2";
    LoopbackNet() {
        EnableThreading();
        EXPECT_TRUE(qa.Start());
        EXPECT_TRUE(qr.Start());
        EXPECT_TRUE(qc.Start());
        EXPECT_EQ(qr.CreateAcceptor(urlR), 0);  // a free port, written into urlR
    }
    ~LoopbackNet() {
        qa.Stop(vcCommQueue::StopMode::CloseAll);
        qr.Stop(vcCommQueue::StopMode::CloseAll);
        qc.Stop(vcCommQueue::StopMode::CloseAll);
    }
};

// Who the envelope is addressed to, seen from the sender: otherClient is C when A sends and A when
// C sends; nobody is an empty handle.
enum class To { own, ownOtherURL, hub, otherClient, unknown, nobody };
// Where the one delivery is expected; none means that no dispatcher may receive anything.
enum class At { none, sender, hub, otherClient };

// ---------------------------------------------------------------------------
// The routing table
// ---------------------------------------------------------------------------

struct Route {
    // Also sent as the message body, which ties a delivery to its row.
    const char* name;
    bool fromC;       // the sender is C (else A)
    bool relay;       // the sender uses R as its relay
    bool forwarding;  // R forwards envelopes for other identities
    bool otherRelay;  // the other client uses R as its relay
    To to;
    // True says only that the envelope was delivered locally or left the sender. Through a relay
    // that does not forward, the answer is true although nobody receives it.
    bool answer;  // what SendMessage answers
    At at;        // where the message is delivered
};

// Each row sets the sender's relay, the other client's relay and R's forwarding anew, so rows can
// share one triangle and do not depend on their order. Relay and forwarding exclude each other
// within one dispatcher, which is no obstacle here: only clients get a relay and only R forwards.
// A client accepts another client's envelope from R only while R is its relay; without that the
// sender does not match the connection and the envelope is dropped.
const Route kRoutes[] = {
    {"own identity, delivered locally", false, false, false, false, To::own, true, At::sender},
    {"own GID under another URL is still own", false, false, false, false, To::ownOtherURL, true,
     At::sender},
    {"own identity with a relay set stays local", false, true, true, true, To::own, true,
     At::sender},
    {"connected peer, direct", false, false, false, false, To::hub, true, At::hub},
    {"relay's own identity through the relay", false, true, false, false, To::hub, true, At::hub},
    {"third identity, no relay: not connected here", false, false, false, true, To::otherClient,
     false, At::none},
    {"third identity through a relay that does not forward", false, true, false, true,
     To::otherClient, true, At::none},
    {"third identity relayed and forwarded", false, true, true, true, To::otherClient, true,
     At::otherClient},
    {"the reply, relayed and forwarded back", true, true, true, true, To::otherClient, true,
     At::otherClient},
    {"forwarded to a peer that does not use the forwarder as relay", false, true, true, false,
     To::otherClient, true, At::none},
    {"unknown identity through a forwarding relay", false, true, true, true, To::unknown, true,
     At::none},
    {"unknown identity, no relay", false, false, true, false, To::unknown, false, At::none},
    {"empty identity, no relay", false, false, false, false, To::nobody, false, At::none},
    {"forwarding alone sends nothing on the sender's side", false, false, true, true,
     To::otherClient, false, At::none},
};

// Plays one row: sets the switches, sends a 901 from entity 3 to entity 7, settles both hops, then
// compares what each of the three dispatchers holds with the one place the row names.
template <class Net>
void runRoute(Triangle<Net>& t, const Route& row) {
    SCOPED_TRACE(row.name);
    vconfCommDispatcher& sender = row.fromC ? t.c : t.a;
    vconfCommDispatcher& other = row.fromC ? t.a : t.c;
    const vcCommIdentityHandle& senderId = row.fromC ? t.idC : t.idA;
    const vcCommIdentityHandle& otherId = row.fromC ? t.idA : t.idC;

    ASSERT_TRUE(t.r.SetForwarding(row.forwarding));
    // An empty handle clears a relay left over from the row before.
    ASSERT_TRUE(sender.SetRelay(row.relay ? t.idR : vcCommIdentityHandle()));
    ASSERT_TRUE(other.SetRelay(row.otherRelay ? t.idR : vcCommIdentityHandle()));

    vcCommIdentityHandle to;
    switch (row.to) {
        case To::own:
            to = senderId;
            break;
        case To::ownOtherURL:
            // Only the GID agrees with the sender's identity; TID and URL differ. Local delivery
            // therefore shows that the GID alone decides.
            to = identity("other TID", senderId.get()->GetId(1), "mem://elsewhere");
            break;
        case To::hub:
            to = t.idR;
            break;
        case To::otherClient:
            to = otherId;
            break;
        case To::unknown:
            to = identity("X", "X", "mem://x");
            break;
        case To::nobody:
            break;
    }
    // EXPECT, not ASSERT: after a wrong answer the paths are still settled and drained, so nothing
    // leaks into the next row.
    EXPECT_EQ(sender.SendMessage(3, to, 7, 901, row.name, 0), row.answer);
    // Without this, a row that expects no delivery could pass merely because the envelope had not
    // arrived yet.
    t.settle(sender, other, otherId);

    // All three are emptied before the first check that can return early, again to keep the next
    // row clean.
    const std::vector<Delivered> atSender = drain(sender), atHub = drain(t.r),
                                 atOther = drain(other);
    // With At::hub this points to atHub: the loop then wants exactly one message there and none at
    // the other two. With At::none it is null, matches no place, and every message found is a
    // failure.
    const std::vector<Delivered>* expected = row.at == At::sender        ? &atSender
                                             : row.at == At::hub         ? &atHub
                                             : row.at == At::otherClient ? &atOther
                                                                         : nullptr;
    for (const auto* place : {&atSender, &atHub, &atOther}) {
        if (place != expected) {
            for (const Delivered& d : *place)
                ADD_FAILURE() << "unexpected delivery: " << d.text();
            continue;
        }
        // Must stop here on an empty list, since front() needs an element.
        ASSERT_EQ(place->size(), 1u);
        const Delivered& d = place->front();
        EXPECT_EQ(d.id, 901);
        EXPECT_EQ(d.body, row.name);
        EXPECT_EQ(d.sender, senderId.get()->GetId(1));  // the original sender, also when relayed
        EXPECT_EQ(d.toEntity, 7);
    }
}

class DispatchRouting : public ThreadedFixture {};

}  // namespace

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

TEST_F(DispatchRouting, TableOverControlStrings) {
    Triangle<MemoryNet> t;
    for (const Route& row : kRoutes)
        runRoute(t, row);
}

TEST_F(DispatchRouting, RelayedRoundTripOverLoopback) {
    Triangle<LoopbackNet> t;
    // Picks four rows: the two addressed to the hub and the two delivered to the other client,
    // which are a request and its reply through R.
    for (const Route& row : kRoutes)
        if (row.at == At::otherClient || row.to == To::hub)
            runRoute(t, row);
}

TEST_F(DispatchRouting, ForwardedEnvelopeLeavesUnchanged) {
    // D speaks for itself on the wire, so what R forwards is seen as sent.
    Triangle<MemoryNet> t;
    // A bare queue without a dispatcher. It lies outside the net, so the test stops it itself, and
    // it uses the hub inside t, so it is declared after t.
    vconfCommCSQueue d(t.net.hub.CreateCarrier("mem://d"));
    ASSERT_TRUE(d.Start());
    ASSERT_GE(d.CreateConnector("mem://r", btkTimeval(600)), 0);
    Received ok = next(d);
    ASSERT_EQ(ok.id, vcCommQueue::VCMID_COMM_OK);
    const int connection = vcCommQueue::vcMsgCommOk(*ok.envelope->GetMessage().get()).mConnection;
    vcCommIdentityHandle idD = identity("D", "D", "mem://d");
    // R takes nothing but an identity message from a new connection, so D has to send one by hand
    // before anything else.
    d.SendEnvelope(connection,
                   vcCommEnvelopeHandle(new vcCommEnvelope(
                       vcCommAddress(idD, -1), vcCommAddress(t.idR, 0),
                       vcCommMessageHandle(new vcCommDispatcher::vcMsgCommIdentity(idD)))));
    // R knows D by GID only once this has arrived; until then it has no connection on which to
    // forward A's envelope.
    ASSERT_TRUE(t.r.WaitMessage(vcCommDispatcher::VCMID_COMM_ACCEPTED, "", kLongWait));
    takeOne(t.r);

    ASSERT_TRUE(t.r.SetForwarding(true));
    ASSERT_TRUE(t.a.SetRelay(t.idR));
    vcCommMessageHandle message(new vcCommMessage(901, "for d", 5));
    // Built from the same message handle that is sent below. A second message would draw a new
    // SID, and the two texts could not be equal.
    vcCommEnvelope sent(vcCommAddress(t.idA, 3), vcCommAddress(idD, 7), message);
    btkString sentText;
    sent.ToString(sentText);
    ASSERT_TRUE(t.a.SendMessage(3, idD, 7, message));
    Received forwarded = next(d);
    ASSERT_TRUE(forwarded.ok);
    EXPECT_EQ(forwarded.slot, connection);
    btkString forwardedText;
    forwarded.envelope->ToString(forwardedText);
    // Equal texts mean that R changed neither the addresses nor the numbers nor the body on the
    // way.
    EXPECT_EQ(forwardedText, sentText);
    d.Stop(vcCommQueue::StopMode::CloseAll);
}

TEST_F(DispatchRouting, RelayRulesAndBroadcast) {
    Triangle<MemoryNet> t;
    vcCommIdentityHandle stranger = identity("X", "X", "mem://x");
    // The relay must be connected; relay and forwarding exclude each other.
    EXPECT_FALSE(t.a.SetRelay(t.idC));
    // Neither C nor the stranger is connected to A: C is known to R only.
    EXPECT_FALSE(t.a.SetRelay(stranger));
    ASSERT_TRUE(t.a.SetRelay(t.idR));
    EXPECT_FALSE(t.a.SetForwarding(true));
    // A text the peer could not read back is refused on the relay too.
    EXPECT_FALSE(t.a.SendMessage(3, t.idC, 7, 901, "bad \x01 byte", 0));
    EXPECT_FALSE(t.a.Broadcast(3, 4, 905, "with a relay", 0));

    // R broadcasts to each connected peer, never to itself.
    ASSERT_TRUE(t.r.Broadcast(3, 4, 906, "to all", 0));
    ASSERT_TRUE(t.a.WaitMessage(906, "", kLongWait));
    ASSERT_TRUE(t.c.WaitMessage(906, "", kLongWait));
    Delivered atA = takeOne(t.a), atC = takeOne(t.c);
    EXPECT_EQ(atA.sender, "R");
    EXPECT_EQ(atA.toEntity, 4);
    EXPECT_EQ(atC.body, "to all");
    EXPECT_TRUE(drain(t.r).empty());

    // Deleting the relay's connection empties the relay: a third identity is
    // then out of reach, with no event.
    ASSERT_TRUE(t.a.DeleteConnection(t.idR));
    EXPECT_FALSE(t.a.SendMessage(3, t.idC, 7, 901, "no way", 0));
    EXPECT_TRUE(t.a.SetForwarding(true));  // no relay any more
    ASSERT_TRUE(t.r.WaitMessage(vcCommDispatcher::VCMID_COMM_LOST, "", kLongWait));
    EXPECT_TRUE(drain(t.a).empty());

    // A relay whose connection is lost is no longer used.
    ASSERT_TRUE(t.c.SetRelay(t.idR));
    ASSERT_TRUE(t.r.DeleteConnection(t.idC));
    // C learns of the cut only through this event, so the send below has to wait for it; before
    // that the relay could still look usable.
    ASSERT_TRUE(t.c.WaitMessage(vcCommDispatcher::VCMID_COMM_LOST, "", kLongWait));
    EXPECT_FALSE(t.c.SendMessage(3, t.idA, 7, 901, "relay gone", 0));
}
