/*
 * Drives two control-string queues through connecting, sending, expiry and closing over an
 * in-memory hub, and checks the events that come out. The fixture starts both queues and gives a
 * its one acceptor; a test then lets b connect, or hands a raw string to a queue as if the named
 * peer had sent it. Each next call takes one element off a queue's input, so the calls must follow
 * the order in which the events are expected.
 */
#include "vccomm/vccommctrlqueue.h"

#include "vccommqueue_testutil.h"

using namespace queuetest;

namespace {

class CtrlQueue : public ThreadedFixture {
protected:
    void SetUp() override {
        ThreadedFixture::SetUp();
        ASSERT_TRUE(a.Start());
        ASSERT_TRUE(b.Start());
        btkString url = "mem://a";
        ASSERT_EQ(a.CreateAcceptor(url), 0);
    }
    void TearDown() override {
        a.Stop(vcCommQueue::StopMode::CloseAll);
        b.Stop(vcCommQueue::StopMode::CloseAll);
    }
    // b connects to a; answers (b's connection, a's connection).
    std::pair<int, int> connectPair() {
        EXPECT_GE(b.CreateConnector("mem://a", btkTimeval(600)), 0);
        Received ok = next(b), acc = next(a);
        EXPECT_EQ(ok.id, vcCommQueue::VCMID_COMM_OK);
        EXPECT_EQ(acc.id, vcCommQueue::VCMID_COMM_ACCEPTED);
        return {vcCommQueue::vcMsgCommOk(*ok.envelope->GetMessage().get()).mConnection,
                vcCommQueue::vcMsgCommAccepted(*acc.envelope->GetMessage().get()).mConnection};
    }

    // Declared before the queues: it makes their carriers and is destroyed after both.
    vconfCommMemoryHub hub;
    vconfCommCSQueue a{hub.CreateCarrier("mem://a")};
    vconfCommCSQueue b{hub.CreateCarrier("mem://b")};
};

}  // namespace

TEST_F(CtrlQueue, ConnectSendCloseOverControlStrings) {
    auto [cb, ca] = connectPair();
    ASSERT_TRUE(b.SendEnvelope(cb, makeEnvelope(901, "x")));
    ASSERT_TRUE(b.SendEnvelope(cb, makeEnvelope(902, "y")));
    ASSERT_TRUE(b.CloseConnection(cb));
    // The three initialisers run from left to right, so the names follow the order of arrival: the
    // two envelopes must come before the loss.
    Received one = next(a), two = next(a), lost = next(a);
    EXPECT_EQ(one.slot, ca);
    EXPECT_EQ(one.body, "x");
    EXPECT_EQ(two.body, "y");
    ASSERT_EQ(lost.id, vcCommQueue::VCMID_COMM_LOST);
    EXPECT_EQ(vcCommQueue::vcMsgCommLost(*lost.envelope->GetMessage().get()).mConnection, ca);
    hub.WaitIdle();
    const auto log = hub.GetLog();
    // Stops here on a shorter log, which the indexing below would overrun. The envelope texts lie
    // between ACCEPT and DISCONNECT, hence back() for the last entry.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "mem://b -> mem://a: CONNECTmem://b");
    EXPECT_EQ(log[1], "mem://a -> mem://b: ACCEPT");
    EXPECT_EQ(log.back(), "mem://b -> mem://a: DISCONNECT");
}

TEST_F(CtrlQueue, UnansweredConnectExpiresOnce) {
    // A timeout of 0 lets the connector expire without an answer.
    ASSERT_EQ(b.CreateConnector("mem://nobody", btkTimeval(0)), 0);
    Received failed = next(b);
    EXPECT_EQ(failed.id, vcCommQueue::VCMID_COMM_FAILED);
    EXPECT_FALSE(b.WaitEnvelope(btkTimeval(0)));
    // Getting number 0 a second time shows that the expired connector gave up its slot.
    EXPECT_EQ(b.CreateConnector("mem://nobody", btkTimeval(600)), 0);   // slot free again
    EXPECT_EQ(b.CreateConnector("mem://nobody", btkTimeval(600)), -1);  // one per URL
}

TEST_F(CtrlQueue, ReconnectReplacesTheOldConnection) {
    auto [cb, ca] = connectPair();
    (void)cb;
    // b connects again without closing. a must report the old connection lost before it accepts
    // the new one, which gets the same number ca.
    ASSERT_GE(b.CreateConnector("mem://a", btkTimeval(600)), 0);
    Received lost = next(a), acc = next(a);
    ASSERT_EQ(lost.id, vcCommQueue::VCMID_COMM_LOST);
    EXPECT_EQ(vcCommQueue::vcMsgCommLost(*lost.envelope->GetMessage().get()).mConnection, ca);
    ASSERT_EQ(acc.id, vcCommQueue::VCMID_COMM_ACCEPTED);
    EXPECT_EQ(vcCommQueue::vcMsgCommAccepted(*acc.envelope->GetMessage().get()).mConnection, ca);
}

TEST_F(CtrlQueue, ControlWordsAndAcceptors) {
    // Seven bytes "CONNECT" make a connect request, whatever follows.
    a.DoRecieveMessage("mem://x", "CONNECTanything");
    EXPECT_EQ(next(a).id, vcCommQueue::VCMID_COMM_ACCEPTED);
    btkString second = "mem://a2", empty;
    EXPECT_EQ(a.CreateAcceptor(second), -1);  // one acceptor at most
    // Deleted first, so that the refusal of the empty URL below cannot come from the limit of one
    // acceptor.
    ASSERT_TRUE(a.DeleteAcceptor(0));
    EXPECT_EQ(a.CreateAcceptor(empty), -1);
    EXPECT_EQ(a.CreateAcceptor(second), 0);
    // "ACCEPT" counts only as the whole text.
    ASSERT_EQ(b.CreateConnector("mem://quiet", btkTimeval(600)), 0);
    b.DoRecieveMessage("mem://quiet", "ACCEPT");
    EXPECT_EQ(next(b).id, vcCommQueue::VCMID_COMM_OK);
}

// Only "CONNECT" is a prefix; "ACCEPT" and "DISCONNECT" are control strings
// only as whole texts, anything longer or otherwise spelled is data.
TEST_F(CtrlQueue, ControlWordsAreMatchedExactly) {
    auto [cb, ca] = connectPair();
    (void)cb;
    // Near misses of the control words: longer, with trailing white space, in lower case, or cut
    // short.
    const char* data[] = {"ACCEPTED",     "ACCEPT ",    "DISCONNECTED",
                          "DISCONNECT\n", "disconnect", "CONNEC"};
    for (const char* text : data)
        a.DoRecieveMessage("mem://b", text);
    for (const char* text : data) {
        vcCommEnvelopeHandle e;
        // A value no connection has, so a slot that was not filled in shows up.
        int slot = -99;
        ASSERT_TRUE(a.WaitEnvelope(kLongWait)) << text;
        ASSERT_TRUE(a.RecvEnvelope(&e, &slot)) << text;
        EXPECT_EQ(slot, ca) << text;  // a (malformed) envelope on the connection
    }
    a.DoRecieveMessage("mem://b", "ACCEPT");  // no connector for b: nothing
    a.DoRecieveMessage("mem://b", "DISCONNECT");
    // The loss being next also proves that the stray ACCEPT queued nothing before it.
    Received lost = next(a);
    ASSERT_EQ(lost.id, vcCommQueue::VCMID_COMM_LOST);
    EXPECT_EQ(vcCommQueue::vcMsgCommLost(*lost.envelope->GetMessage().get()).mConnection, ca);
    EXPECT_FALSE(a.WaitEnvelope(btkTimeval(0)));
}
