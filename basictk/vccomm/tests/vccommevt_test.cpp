// Identities, messages, addresses, envelopes, comm events and the message
// numbering.
//
// Divisions, in order: helpers; message numbering; record types; comm
// events.

#include "vccomm/vccommevt.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

namespace {

// Frames one field as the records write it: name between byte 1 and byte 2, then the value, then
// the same name again with a slash after byte 1. Nested calls build a record inside a record.
// Joined calls must follow the order the records write, by field name in the texts expected below
// (GID, IdentityBody, TID, URL), not the order of constructor arguments.
std::string tagged(const std::string& name, const std::string& value) {
    return "\x01" + name + "\x02" + value + "\x01/" + name + "\x02";
}

// The result becomes a std::string of its own before the local buffer is destroyed, so callers can
// keep it or compare two of them.
std::string textOf(vcCommRecordInterface& record) {
    btkString out;
    return record.ToString(out);
}

// The name serves as both TID and GID. The formatted URL is a temporary that lives until the end
// of the full expression, long enough for the constructor to read it.
vcCommIdentityHandle evtIdentity(const char* name, int port) {
    return vcCommIdentityHandle(
        new vcCommIdentity(name, name, btkString::Format("lan://localhost:%d", port).c_str(), ""));
}

}  // namespace

// ---------------------------------------------------------------------------
// Message numbering
// ---------------------------------------------------------------------------

TEST(VcCommNumbering, FirstMessagesOfAProcessAreZeroAndOne) {
    // A fresh process: the child runs only this test from the start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parent sees only the exit status, so the four checks are folded into one code. Three
    // messages are built but the next number is 2, because the copy keeps the number of its source
    // instead of drawing one.
    EXPECT_EXIT(
        {
            vcCommMessage first(901, 0);
            vcCommMessage second(902, "body", 0);
            vcCommMessage copy(first);
            bool ok = first.GetNumber(1) == 0 && second.GetNumber(1) == 1 &&
                      copy.GetNumber(1) == 0 && NextMessageSID() == 2;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(VcCommNumbering, ConsecutiveAcrossKindsAndThreads) {
    vcCommQueueEvents::vcMsgCommOk queueEvent(2, 0);
    vcCommDispatcherEvents::vcMsgCommLost dispatcherEvent;
    // Queue and dispatcher events draw from one counter, so nothing that takes a number may be
    // built between these two.
    EXPECT_EQ(dispatcherEvent.GetNumber(1), queueEvent.GetNumber(1) + 1);
    vcCommMessage copy(static_cast<vcCommMessageInterface&>(dispatcherEvent));
    EXPECT_EQ(copy.GetNumber(1), dispatcherEvent.GetNumber(1));
    EXPECT_EQ(copy.GetNumber(0), vcCommDispatcherEvents::VCMID_COMM_LOST);
    // This also shows that the copy above drew nothing; otherwise the difference would be 2.
    EXPECT_EQ(NextMessageSID(), dispatcherEvent.GetNumber(1) + 1);

    // The outer vector gets its full size before any thread starts, so the captured references
    // stay valid, and each thread appends only to its own list without a lock.
    std::vector<std::vector<int32_t>> taken(4);
    std::vector<std::thread> threads;
    for (auto& mine : taken)
        threads.emplace_back([&mine] {
            for (int i = 0; i < 500; ++i)
                mine.push_back(vcCommMessage(1, 0).GetNumber(1));
        });
    // The lists may be read only after every thread has been joined.
    for (auto& t : threads)
        t.join();
    std::set<int32_t> all;
    for (auto& mine : taken)
        all.insert(mine.begin(), mine.end());
    // Four threads times 500 messages give 2000 numbers; a number handed out twice would shrink
    // the set.
    EXPECT_EQ(all.size(), 2000u);
    // With 2000 distinct numbers, a span of 1999 from lowest to highest leaves no room for a gap.
    EXPECT_EQ(*all.rbegin() - *all.begin(), 1999);
}

// ---------------------------------------------------------------------------
// Record types
// ---------------------------------------------------------------------------

TEST(VcCommRecordTypes, IdentityFieldsAndOrdering) {
    // The numeric constructor stores the number as text: 17 reads back as the TID "17" through
    // index 0, while index 1 gives the GID.
    vcCommIdentity numbered(17, "CAD", "lan://localhost:4000");
    EXPECT_STREQ(numbered.GetId(0), "17");
    EXPECT_STREQ(numbered.GetId(1), "CAD");
    EXPECT_EQ(textOf(numbered), tagged("GID", "CAD") + tagged("IdentityBody", "") +
                                    tagged("TID", "17") + tagged("URL", "lan://localhost:4000"));
    // The cast selects the constructor that reads through the interface; without it the class's
    // own copy constructor would be a candidate.
    vcCommIdentity copied(static_cast<vcCommIdentityInterface&>(numbered));
    EXPECT_EQ(textOf(copied), textOf(numbered));
    EXPECT_TRUE(copied.IsValid());
    EXPECT_TRUE(copied.IsReachable());

    // TIDs run against the GIDs here ("zzz" with "a", "aaa" with "b"), so a comparison that looked
    // at the TID would give the opposite sign.
    vcCommIdentityHandle a(new vcCommIdentity("zzz", "a", "", ""));
    vcCommIdentityHandle b(new vcCommIdentity("aaa", "b", "other", "x"));
    // As a signed char 0xff would be -1 and sort before "b" (98); unsigned it is 255 and sorts
    // after it.
    vcCommIdentityHandle high(new vcCommIdentity("", "\xff", "", ""));
    vcCommIdentityHandle sameGid(new vcCommIdentity("t", "a", "u", "b"));
    vcCommIdentityHandle emptyGid(new vcCommIdentity());
    vcCommIdentityHandle none;
    EXPECT_EQ(CompareIdentities(a, b), -1);
    EXPECT_EQ(CompareIdentities(b, a), 1);
    EXPECT_EQ(CompareIdentities(a, sameGid), 0);  // only the GID counts
    EXPECT_EQ(CompareIdentities(b, high), -1);    // bytes compare unsigned
    // A null handle ranks like an identity with an empty GID, so it equals that one and comes
    // before any named one.
    EXPECT_EQ(CompareIdentities(none, emptyGid), 0);
    EXPECT_EQ(CompareIdentities(none, a), -1);
}

TEST(VcCommRecordTypes, AddressesShareIdentities) {
    vcCommAddress defaulted;
    // The default constructor makes an empty identity, unlike the constructor from an entity
    // alone, which leaves the handle null.
    ASSERT_FALSE(defaulted.GetIdentity().isNull());
    EXPECT_EQ(defaulted.GetEntity(), 0);
    EXPECT_EQ(textOf(defaulted),
              tagged("Entity", "0") + tagged("Identity", textOf(*defaulted.GetIdentity().get())));

    vcCommIdentityHandle peer = evtIdentity("peer", 4000);
    vcCommAddress address(peer, 3);
    vcCommAddress copy(address);
    EXPECT_EQ(copy.GetIdentity().get(), peer.get());
    // Three holders share one identity object: the local handle, address and copy.
    EXPECT_EQ(peer->GetRefCount(), 3);
    copy = defaulted;
    // Assignment lets go of the old identity and shares the new one, which leaves the local handle
    // and address as holders.
    EXPECT_EQ(peer->GetRefCount(), 2);
    EXPECT_EQ(copy.GetIdentity().get(), defaulted.GetIdentity().get());
    EXPECT_EQ(copy.GetEntity(), 0);

    vcCommAddress entityOnly(-1);
    EXPECT_TRUE(entityOnly.GetIdentity().isNull());
    EXPECT_EQ(textOf(entityOnly), tagged("Entity", "-1") + tagged("Identity", ""));
    EXPECT_FALSE(entityOnly.FromString(textOf(address).c_str()));  // no identity to read into
}

TEST(VcCommRecordTypes, EnvelopeTravelsAsText) {
    // The body imitates markup and holds a byte 2, which must come through unchanged. The space
    // after \x02 ends the hex escape; without it the b of "body" would be read as another hex
    // digit.
    vcCommMessageHandle message(new vcCommMessage(901, "<Envelope>\x02 body</Envelope>", 5));
    vcCommEnvelope sent(vcCommAddress(evtIdentity("host", 0), 3),
                        vcCommAddress(evtIdentity("cad", 4711), 3), message);
    btkString text;
    ASSERT_TRUE(sent.ToWireString(text));

    vcCommEnvelope received(text.c_str(), text.size());
    EXPECT_EQ(textOf(received), text);
    EXPECT_STREQ(received.GetFrom().GetIdentity()->GetId(1), "host");
    EXPECT_STREQ(received.GetTo().GetIdentity()->GetURL(), "lan://localhost:4711");
    EXPECT_EQ(received.GetTo().GetEntity(), 3);
    // Reading builds new identities, so the received envelope shares none with the sent one.
    EXPECT_NE(received.GetTo().GetIdentity().get(), sent.GetTo().GetIdentity().get());
    vcCommMessageInterface* got = received.GetMessage().get();
    EXPECT_EQ(got->GetNumber(0), 901);
    // The message keeps the number given by its sender, although the object that holds it is new.
    EXPECT_EQ(got->GetNumber(1), message->GetNumber(1));
    EXPECT_EQ(got->GetNumber(2), 5);
    EXPECT_STREQ(got->GetBody(), "<Envelope>\x02 body</Envelope>");

    // Malformed text still gives an envelope with its defaults.
    std::string broken = text.substr(0, text.size() - 3);
    // The cut falls inside the last closing tag, yet fields that were complete before it are not
    // kept either: the entity reads 0, not 3.
    vcCommEnvelope partial(broken.c_str());
    EXPECT_EQ(partial.GetTo().GetEntity(), 0);
    EXPECT_STREQ(partial.GetTo().GetIdentity()->GetId(1), "");
    EXPECT_EQ(partial.GetMessage()->GetNumber(0), 0);
    // A length one too long takes in the NUL after the text, and that single extra byte makes the
    // whole text malformed.
    vcCommEnvelope withNul(text.c_str(), text.size() + 1);  // the terminator counted in
    EXPECT_EQ(withNul.GetMessage()->GetNumber(0), 0);
}

// An envelope read from a buffer received whole: a large body takes the
// buffer (its memory, not a copy) and reads as the copying reader reads it;
// a small body is copied; a malformed text takes nothing.
TEST(VcCommRecordTypes, ALargeBodyTakesTheBufferItWasReceivedIn) {
    // The column taken says whether the body must end up in the memory of the received buffer.
    struct Row {
        std::size_t bodySize;
        bool truncated;
        bool taken;
    };
    // The first row sits exactly on kMinBytes, so the limit itself counts as large. The last is
    // well above it but cut short, which shows that size alone does not decide.
    for (const Row& row : {Row{vcCommTextSource::kMinBytes, false, true}, Row{200, false, false},
                           Row{vcCommTextSource::kMinBytes * 4, true, false}}) {
        SCOPED_TRACE(row.bodySize);
        const std::string body(row.bodySize, 'q');
        vcCommMessageHandle message(new vcCommMessage(901, body.c_str(), 5));
        vcCommEnvelope sent(vcCommAddress(evtIdentity("host", 0), 3),
                            vcCommAddress(evtIdentity("cad", 4711), 3), message);
        btkString text;
        ASSERT_TRUE(sent.ToWireString(text));
        if (row.truncated)
            text.resize(text.size() - 3);
        // The copying reader gets the same text, cut or not, and serves as the reference for the
        // checks below.
        vcCommEnvelope copied(text.c_str(), text.size());

        // Four bytes stand before the text, matching the offset 4 passed below, so the reader must
        // start at the offset and not at the buffer's beginning.
        std::string buffer = "lead" + text;
        // The address has to be noted before the move. Later it is only compared, never read
        // through, since the memory may be gone when the body was copied.
        const char* memory = buffer.data();
        vcCommEnvelope received(std::move(buffer), 4, text.size());
        EXPECT_EQ(textOf(received), textOf(copied));
        EXPECT_STREQ(received.GetMessage()->GetBody(), copied.GetMessage()->GetBody());
        // A taken body starts at the very beginning of the buffer, although it arrived behind the
        // lead and the opening tags.
        EXPECT_EQ(received.GetMessage()->GetBody() == memory, row.taken);
        EXPECT_EQ(received.GetMessage()->GetNumber(0), row.truncated ? 0 : 901);
    }
    // No source may stay current after the reads, or a later read could turn to a buffer that no
    // longer belongs to it.
    EXPECT_EQ(vcCommTextSource::current(), nullptr);
}

// An event reads its payload back from its body within its own read: that
// body is copied even from a source, so the payload is read whole.
TEST(VcCommRecordTypes, AnEventReadFromASourceReadsItsPayload) {
    struct Carrier : vcCommEvent {
        btkString value;
        // The payload field is bound to the address of value, and the body is deferred. That is
        // why a value assigned after construction still reaches the text.
        Carrier() : vcCommEvent(77) {
            mPayload.AddStringField("Value", &value);
            deferBody();
        }
    };
    Carrier sent;
    // The value alone is twice kMinBytes, so the body is certainly large enough that it would be
    // taken if events did not copy it.
    sent.value.assign(vcCommTextSource::kMinBytes * 2, 'v');
    btkString text;
    ASSERT_TRUE(sent.ToWireString(text));
    Carrier read;
    {
        // The source gets its own copy of the text and ends with this block, so the comparison
        // after it runs when that memory is gone.
        vcCommTextSource source{std::string(text)};
        ASSERT_TRUE(read.FromText(source.text()));
    }
    EXPECT_EQ(read.value, sent.value);
}

// ---------------------------------------------------------------------------
// Comm events
// ---------------------------------------------------------------------------

TEST(VcCommEvents, QueueEventsCarryTheirSlots) {
    using Q = vcCommQueueEvents;
    // Arguments are connector, then connection, while the body lists Connection first because of
    // its name.
    Q::vcMsgCommOk ok(2, 0);
    EXPECT_EQ(ok.GetNumber(0), -7);
    EXPECT_EQ(ok.GetNumber(2), 0);
    EXPECT_EQ(std::string(ok.GetBody()), tagged("Connection", "0") + tagged("Connector", "2"));

    struct Case {
        vcCommEvent* event;
        int32_t id;
        std::string body;
    };
    Q::vcMsgCommFailed failed(4);
    Q::vcMsgCommLost lost(5);
    Q::vcMsgCommAccepted accepted(1, 6);
    const std::vector<Case> cases = {
        {&failed, Q::VCMID_COMM_FAILED, tagged("Connector", "4")},
        {&lost, Q::VCMID_COMM_LOST, tagged("Connection", "5")},
        {&accepted, Q::VCMID_COMM_ACCEPTED, tagged("Acceptor", "1") + tagged("Connection", "6")},
    };
    // The rows compare against the enumerators and would follow a renumbering unnoticed; these
    // lines pin the values themselves.
    EXPECT_EQ(Q::VCMID_COMM_FAILED, -6);
    EXPECT_EQ(Q::VCMID_COMM_LOST, -5);
    EXPECT_EQ(Q::VCMID_COMM_ACCEPTED, -4);
    for (const Case& c : cases) {
        EXPECT_EQ(c.event->GetNumber(0), c.id);
        EXPECT_EQ(std::string(c.event->GetBody()), c.body);
    }
}

TEST(VcCommEvents, ReceivedMessageBecomesTheEvent) {
    using Q = vcCommQueueEvents;
    auto* event = new Q::vcMsgCommAccepted(1, 2);
    // The handle owns the event from here on; the raw pointer stays usable only as long as a
    // handle holds it.
    vcCommMessageHandle held(event);
    vcCommEnvelope sent(vcCommAddress(-1), vcCommAddress(0), held);
    event->mConnection = 9;  // written because Prepare runs first
    btkString text;
    ASSERT_TRUE(sent.ToWireString(text));

    vcCommEnvelope received(text.c_str());
    vcCommMessageInterface& generic = *received.GetMessage().get();
    ASSERT_EQ(generic.GetNumber(0), Q::VCMID_COMM_ACCEPTED);
    // The envelope yields a generic message; this constructor reads the typed members back out of
    // its body.
    Q::vcMsgCommAccepted typed(generic);
    EXPECT_EQ(typed.mAcceptor, 1);
    EXPECT_EQ(typed.mConnection, 9);
    EXPECT_EQ(typed.GetNumber(1), event->GetNumber(1));

    // FromString reads the message and then its payload.
    Q::vcMsgCommAccepted other(0, 0);
    EXPECT_TRUE(other.FromString(textOf(*event).c_str()));
    EXPECT_EQ(other.mConnection, 9);
    // The framing is sound here, but "x" is no number for Acceptor, so a failure in the payload
    // alone fails the whole read.
    EXPECT_FALSE(other.FromString(tagged("MessageBody", tagged("Acceptor", "x")).c_str()));
}

// Text that fails before the body is read leaves the event as it was: its
// payload members are not taken back from the old body.
TEST(VcCommEvents, FailedReadLeavesThePayloadAsItWas) {
    using Q = vcCommQueueEvents;
    const std::string body = tagged("Acceptor", "7") + tagged("Connection", "8");
    // The first text never closes MessageBody, the second has an ID that is not a number. Both
    // carry 7 and 8, which must not show up in the event.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"malformed", tagged("ID", "-4") + "\x01MessageBody\x02" + body},
        {"bad number", tagged("ID", "x") + tagged("MessageBody", body)},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        Q::vcMsgCommAccepted event(1, 2);
        // The old body still says 2. If a failed read took the payload back from it, the 9 would
        // be lost.
        event.mConnection = 9;  // changed since the body was written
        EXPECT_FALSE(event.FromString(text.c_str()));
        EXPECT_EQ(event.mAcceptor, 1);
        EXPECT_EQ(event.mConnection, 9);
        EXPECT_EQ(event.GetNumber(0), Q::VCMID_COMM_ACCEPTED);
    }
}

TEST(VcCommEvents, DispatcherEventsCarryAnIdentity) {
    using D = vcCommDispatcherEvents;
    const std::string emptyIdentity =
        tagged("GID", "") + tagged("IdentityBody", "") + tagged("TID", "") + tagged("URL", "");
    D::vcMsgCommOk ok;
    D::vcMsgCommFailed failed;
    D::vcMsgCommLost lost;
    D::vcMsgCommAccepted accepted;
    auto* identityEvent = new D::vcMsgCommIdentity(evtIdentity("cad", 4711));
    vcCommMessageHandle held(identityEvent);
    const std::vector<std::pair<vcCommEvent*, int32_t>> ids = {
        {&ok, -12}, {&failed, -11}, {&lost, -10}, {&accepted, -9}, {identityEvent, -8}};
    for (const auto& [event, id] : ids)
        EXPECT_EQ(event->GetNumber(0), id);
    EXPECT_EQ(std::string(ok.GetBody()), tagged("Identity", emptyIdentity));

    vcCommEnvelope sent(vcCommAddress(-1), vcCommAddress(2), held);
    btkString text;
    ASSERT_TRUE(sent.ToWireString(text));
    vcCommEnvelope received(text.c_str());
    D::vcMsgCommIdentity typed(*received.GetMessage().get());
    EXPECT_STREQ(typed.mIdentity->GetURL(), "lan://localhost:4711");
    // This compares the GID only, which is why the URL has its own check above.
    EXPECT_EQ(CompareIdentities(typed.mIdentity, identityEvent->mIdentity), 0);
    // The two references are held and the sent envelope; the received side works on objects of its
    // own.
    EXPECT_EQ(identityEvent->GetRefCount(), 2);
}

TEST(VcCommEvents, ControlByteInAPayloadIsRefused) {
    // Byte 1 opens a tag in the text, so it cannot stand in a value. Building the event succeeds,
    // and the refusal comes only when it is written for the wire.
    vcCommDispatcherEvents::vcMsgCommIdentity event(
        vcCommIdentityHandle(new vcCommIdentity("a\x01", "b", "", "")));
    // The event lives on the stack, so the handle gets a copy made on the heap.
    vcCommEnvelope envelope(vcCommAddress(-1), vcCommAddress(2),
                            vcCommMessageHandle(new vcCommMessage(event)));
    btkString text;
    EXPECT_FALSE(event.ToWireString(text));
    EXPECT_FALSE(envelope.ToWireString(text));
    // Neither refused write may leave a partial text behind.
    EXPECT_EQ(text, "");
}
