// Construction, the deserialiser's create functions, reference accounting and
// the order in which objects release what they hold.
#include <cmath>
#include <cstring>

#include "bindtest_support.h"

namespace {

// Copies the log before clearing it, so each call answers just the releases since the call before.
// Tests that take it several times rely on this to tie a release to the statement that caused it.
std::vector<std::string> takeLog() {
    auto l = Graveyard::log();
    Graveyard::log().clear();
    return l;
}

}  // namespace

// Four counted leaves are made, s0, s1, leaf and peer, which is why the live count must stand at
// four above its start until the last handle goes.
TEST_F(BindTest, StructFieldsAreReleasedInReverseOrderByTheLastReference) {
    {
        xrchandle<LeafSeq_T> leaves(LeafSeq_T::create());
        leaves->append(xrchandle<Leaf_T>(new CountedLeaf("s0")));
        leaves->append(xrchandle<Leaf_T>(new CountedLeaf("s1")));
        // The fields are given in the order Leaf, Leaves, title, Peer, number. Released in
        // reverse, the counted ones go Peer, Leaves, Leaf.
        xrchandle<Node_T> node(
            new Node_T_i(new CountedLeaf("leaf"), leaves, "t", new CountedLeaf("peer"), 1));
        // Leaves the node as the sequence's one owner. Otherwise s0 and s1 would live until the
        // end of the block and be logged after leaf.
        leaves = nullptr;
        xrchandle<Node_T> second = node;
        node = nullptr;
        EXPECT_TRUE(Graveyard::log().empty());  // still referenced
        EXPECT_EQ(Graveyard::live(), mLiveBefore + 4);
        second = nullptr;  // the last reference
    }
    // Peer, then Leaves (its elements in index order), then Leaf.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"peer", "s0", "s1", "leaf"}));
}

TEST_F(BindTest, ExceptionReleasesItsOwnFieldsBeforeItsParents) {
    {
        xrchandle<LeafSeq_T> leaves(LeafSeq_T::create());
        leaves->append(xrchandle<Leaf_T>(new CountedLeaf("inherited")));
        xrchandle<XBindSub> e(new XBindSub_i("d", leaves, 9, new CountedLeaf("own")));
        // Needed for the test to prove anything: with this handle still alive, "inherited" would
        // come last whatever order the exception used.
        leaves = nullptr;
        EXPECT_EQ(e->getDescription(), "d");
    }
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"own", "inherited"}));
}

// The count is followed by hand: one for the handle, two for the fields, one for got. Dropping the
// Leaf field, the node and the first handle takes it from 4 to 1.
TEST_F(BindTest, SharedElementIsFreedOnlyByTheLastOwner) {
    xrchandle<Leaf_T> shared(new CountedLeaf("shared"));
    Leaf_T* raw = shared.get();
    xrchandle<Node_T> node(new Node_T_i(shared, nullptr, "t", shared, 1));  // held in two fields
    EXPECT_EQ(raw->getRefCount(), 3);
    xrchandle<Leaf_T> got = node->getPeer();  // a getter hands out a new reference
    EXPECT_EQ(raw->getRefCount(), 4);
    // The getter's temporary holds a reference across the store, so the field can let go of its
    // old value without freeing the object. When the statement ends the count is back at 4.
    node->setPeer(node->getPeer());  // storing what it holds keeps it alive
    EXPECT_EQ(raw->getRefCount(), 4);
    node->setLeaf(nullptr);  // one field released
    EXPECT_EQ(raw->getRefCount(), 3);
    node = nullptr;
    shared = nullptr;
    EXPECT_TRUE(Graveyard::log().empty());  // the getter's handle keeps it
    EXPECT_EQ(got->getName(), "shared");
    got = nullptr;
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"shared"}));
}

TEST_F(BindTest, CollectionsReleaseEveryElementOnceWhenDestroyed) {
    {
        xrchandle<Leaf_T> kept(new CountedLeaf("kept"));
        xrchandle<LeafSeq_T> seq(LeafSeq_T::create());
        xrchandle<LeafDict_T> dict(LeafDict_T::create());
        xrchandle<GadgetDict_T> gadgets(GadgetDict_T::create());
        xrchandle<LeafSeqSeq_T> nested(LeafSeqSeq_T::create());
        seq->append(kept);
        seq->append(kept);  // stored twice: two references
        // One for the handle and two for the sequence; the dictionary adds a fourth below.
        EXPECT_EQ(kept->getRefCount(), 3);
        seq->append(xrchandle<Leaf_T>(new CountedLeaf("only-seq")));
        dict->set("a", xrchandle<Leaf_T>(new CountedLeaf("only-dict")));
        dict->set("b", kept);
        gadgets->set("g", xrchandle<Gadget_T>(new CountedGadget("gadget")));
        nested->append(seq);
        seq = nullptr;  // now held by nested only
        // Frees the outer sequence and with it seq, which gives up both references to kept. The
        // leaf is not logged, since the handle and the dictionary still hold it.
        nested = nullptr;
        EXPECT_EQ(takeLog(), (std::vector<std::string>{"only-seq"}));
        dict = nullptr;
        EXPECT_EQ(takeLog(), (std::vector<std::string>{"only-dict"}));
        gadgets = nullptr;
        EXPECT_EQ(takeLog(), (std::vector<std::string>{"gadget"}));
        EXPECT_EQ(kept->getRefCount(), 1);
    }
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"kept"}));
}

TEST_F(BindTest, CreateForTheDeserialiserGivesNullFields) {
    // The create function answers a void*, so it is cast to exactly the class that made it; a cast
    // to a base could give a wrong address.
    xrchandle<Leaf_T_i> leaf(static_cast<Leaf_T_i*>(Leaf_T_i::_s11n_create(nullptr)));
    EXPECT_EQ(leaf->getRefCount(), 1);       // created without a reference of its own
    EXPECT_TRUE(leaf->getName().isEmpty());  // flag 0 text: empty
    EXPECT_TRUE(leaf->getLabel().isNull());  // flag 1 text: null
    // The null values of the plain types: the lowest int, -2147483648, for integers, 0x80 for
    // flags and 1e126 for floating point.
    EXPECT_EQ(leaf->getCount(), static_cast<int>(0x80000000u));
    EXPECT_EQ(leaf->getOn(), 0x80);
    EXPECT_EQ(leaf->getWeight(), 1e126);
    EXPECT_TRUE(leaf->getExtra().isUninit());  // any keeps the constructor's value

    xrchandle<Node_T_i> node(static_cast<Node_T_i*>(Node_T_i::_s11n_create(nullptr)));
    EXPECT_TRUE(node->getLeaf().isNull());
    EXPECT_TRUE(node->getLeaves().isNull());
    EXPECT_TRUE(node->getTitle().isEmpty());
    EXPECT_EQ(node->getSerial(),
              static_cast<int>(0x80000000u));  // read-only: set by the wire setter
    node->_s11n_setSerial(5);
    EXPECT_EQ(node->getSerial(), 5);

    xrchandle<XBindSub_i> e(static_cast<XBindSub_i*>(XBindSub_i::_s11n_create(nullptr)));
    EXPECT_TRUE(e->getLeaves().isNull());
    EXPECT_EQ(e->getCode(), static_cast<int>(0x80000000u));
    EXPECT_TRUE(e->getLast().isNull());
    e->_s11n_setDescription("from the wire");
    // Read back through XBind, which shows that the setter on the created object reached the
    // description seen from there.
    EXPECT_EQ(XBind::cast(xAsObject(e.get()))->getDescription(), "from the wire");

    xrchandle<Gadget_T_i> g(static_cast<Gadget_T_i*>(Gadget_T_i::_s11n_create(nullptr)));
    EXPECT_EQ(g->giveRtti(), Gadget_T::getClassRtti());
}

TEST_F(BindTest, SkeletonDefaultsStopWithNotImplementedAndAnswerPlaceholders) {
    struct Call {
        // The texts are copied into strings, so the records do not depend on the pointers staying
        // valid after the handler returns.
        std::string text, file;
        int line;
    };
    std::vector<Call> calls;
    // The handler returns, which lets each method go on and answer its placeholder. It refers to
    // the local calls, so the old handler must be back in place before the function ends.
    btkAbortHandler old = btkSetAbortHandler([&](const char* text, const char* file, int line) {
        calls.push_back({text, file, line});
    });
    {
        xrchandle<Gadget_T> g(new Gadget_T_i());
        xrchandle<Leaf_T> arg(new CountedLeaf("arg"));
        g->ping();
        EXPECT_EQ(g->count("k", arg), static_cast<int>(0x80000000u));
        EXPECT_EQ(arg->getRefCount(), 1);  // the by-value parameter was released
        EXPECT_TRUE(g->find(3).isNull());
        EXPECT_TRUE(g->name().isNull());
        EXPECT_EQ(g->ready(), 0x80);
        EXPECT_TRUE(g->value().isNull());
        EXPECT_EQ(g->weight(), 1e126);
    }
    btkSetAbortHandler(old);
    // One abort for each of the seven calls, in call order, which makes count the entry at index
    // 1.
    ASSERT_EQ(calls.size(), 7u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.text, "Not implemented");
        EXPECT_EQ(c.file, "appadapter/appadapter_i/tests/bindtest_i");
    }
    EXPECT_EQ(calls[1].line, 42);  // the line the table gives for count
}

namespace {

// A Gadget_T that answers and records what reached it.
class RecordingGadget : public Gadget_T_i {
public:
    int count(const char* key, xrchandle<Leaf_T> item) override {
        lastKey = key;
        // A plain pointer, for comparing identity only. Holding a reference here would upset the
        // test's check that the argument's count returns to 1.
        lastItem = item.get();
        return 17;
    }
    xstring name() override { return "recorder"; }
    void ping() override { xthrow(xrcunihandle<xthrowable>(new XOther_i("from the target"))); }
    std::string lastKey;
    Leaf_T* lastItem = nullptr;
};

}  // namespace

TEST_F(BindTest, DelegateForwardsArgumentsResultsAndExceptions) {
    xrchandle<RecordingGadget> target(new RecordingGadget());
    xrchandle<Leaf_T> leaf(new CountedLeaf("arg"));
    {
        // The inner block ends the delegate's life, so the last line can check that it gave its
        // target back.
        xrchandle<Gadget_T> d(new Gadget_T_delegate(target));
        EXPECT_EQ(target->getRefCount(), 2);  // the delegate keeps its target
        EXPECT_EQ(d->count("key", leaf), 17);
        EXPECT_EQ(target->lastKey, "key");
        EXPECT_EQ(target->lastItem, leaf.get());
        EXPECT_EQ(leaf->getRefCount(), 1);
        EXPECT_EQ(d->name(), "recorder");
        EXPECT_EQ(d->giveRtti(), Gadget_T::getClassRtti());
        std::string description;
        // The description stays empty unless the exception crosses the delegate and is caught as
        // XOther, so a lost or changed exception fails the check below.
        xtry<XOther>([&] { d->ping(); },
                     [&](XOther* e) { description = e->getDescription().str(); });
        EXPECT_EQ(description, "from the target");
    }
    EXPECT_EQ(target->getRefCount(), 1);
}
