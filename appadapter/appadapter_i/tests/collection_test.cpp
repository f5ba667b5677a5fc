// Index and key checks of every collection kind, element ownership and the
// generic insertAll.
#include "bindtest_support.h"

namespace {

// Fresh elements of each element kind.
xrchandle<Leaf_T> makeLeaf() {
    return xrchandle<Leaf_T>(new Leaf_T_i("e", xstring(), 0, 0, 0.0, xany()));
}
xrchandle<LeafSeq_T> makeLeafSeq() { return xrchandle<LeafSeq_T>(LeafSeq_T::create()); }
xrchandle<xstringsequence> makeText() {
    return xrchandle<xstringsequence>(xstringsequence::create());
}
xrchandle<Gadget_T> makeGadget() { return xrchandle<Gadget_T>(new Gadget_T_i()); }

// Picks the factory from the collection's Element type. The choice must be made with if constexpr:
// the branches return different handle types, and only the discarding of untaken branches lets
// auto deduce one. An element type not named here falls to makeGadget, so a new kind of element
// needs its own branch.
template <class C>
auto makeElement() {
    using T = typename C::Element;
    if constexpr (std::is_same_v<T, Leaf_T>)
        return makeLeaf();
    else if constexpr (std::is_same_v<T, LeafSeq_T>)
        return makeLeafSeq();
    else if constexpr (std::is_same_v<T, xstringsequence>)
        return makeText();
    else
        return makeGadget();
}

// One expected outcome, compared with what raisedBy reports. The index is ignored when no
// exception is expected.
struct Expect {
    const char* what;
    const char* type;  // as raisedBy names it
    int index;
    xobject* carried;  // the collection the exception must name (null: not checked)
};

// Runs the sequence table over a two-element sequence of kind C.
template <class C>
void sequenceChecks(const char* kind) {
    // The operations run against this one sequence of length 2, so index 2 is the first one past
    // the end. Distinct elements at 0 and 1 let the loop notice a swap or an overwrite.
    xrchandle<C> c(C::create());
    auto a = makeElement<C>();
    auto b = makeElement<C>();
    c->append(a);
    c->append(b);
    xrchandle<C> empty(C::create());
    // Negative arguments must be reported as "negative" and not as a bad sequence index, and the
    // exception carries the offending value itself: remove(0, -1) reports the count, remove(-2, 1)
    // the start.
    const std::vector<std::pair<Expect, std::function<void()>>> table = {
        {{"get(-1)", "negative", -1, nullptr}, [&] { c->get(-1); }},
        {{"get(length)", "seqindex", 2, c.get()}, [&] { c->get(2); }},
        {{"get(0) of empty", "seqindex", 0, empty.get()}, [&] { empty->get(0); }},
        {{"set(-1)", "negative", -1, nullptr}, [&] { c->set(-1, a); }},
        {{"insert(-1)", "negative", -1, nullptr}, [&] { c->insert(-1, a); }},
        {{"remove(0, -1)", "negative", -1, nullptr}, [&] { c->remove(0, -1); }},
        {{"remove(-2, 1)", "negative", -2, nullptr}, [&] { c->remove(-2, 1); }},
        {{"insertAll(-1)", "negative", -1, nullptr}, [&] { c->insertAll(-1, c.get()); }},
        {{"get(1)", "none", 0, nullptr}, [&] { c->get(1); }},
    };
    for (const auto& [want, op] : table) {
        SCOPED_TRACE(std::string(kind) + " " + want.what);
        const Raised r = raisedBy(op);
        EXPECT_EQ(r.type, want.type);
        if (r.type != "none") {
            EXPECT_EQ(r.index, want.index);
        }
        if (want.carried) {
            EXPECT_EQ(r.carried, want.carried);
        }
        // A refused operation changes nothing.
        EXPECT_EQ(c->length(), 2);
        EXPECT_EQ(c->get(0).get(), a.get());
        EXPECT_EQ(c->get(1).get(), b.get());
    }
    // A refused set or insert that had already taken a reference to the element would show here as
    // a count above 2.
    EXPECT_EQ(xAsObject(a.get())->getRefCount(), 2);  // ours and the sequence's
}

// Runs the table over a dictionary holding the single key "a", so index 1 equals the count and is
// the first invalid position. Reading there answers false, whereas setAt and removeAt raise an
// exception.
template <class C>
void dictionaryChecks(const char* kind) {
    xrchandle<C> c(C::create());
    auto a = makeElement<C>();
    c->set("a", a);
    // Shared by the lookups in the table, which must all leave it null; the successful find
    // therefore has to come after the loop.
    xrchandle<typename C::Element> out;
    const std::vector<std::pair<Expect, std::function<void()>>> table = {
        {{"find(nullptr)", "null", 0, nullptr}, [&] { c->find(nullptr, &out); }},
        {{"find(null text)", "null", 0, nullptr}, [&] { c->find(xstring().c_str(), &out); }},
        {{"set(nullptr)", "null", 0, nullptr}, [&] { c->set(nullptr, a); }},
        {{"setAt(count)", "dictindex", 1, c.get()}, [&] { c->setAt(1, a); }},
        {{"removeAt(count)", "dictindex", 1, c.get()}, [&] { c->removeAt(1); }},
        {{"removeAt(-1)", "negative", -1, nullptr}, [&] { c->removeAt(-1); }},
        {{"setAt(-1)", "negative", -1, nullptr}, [&] { c->setAt(-1, a); }},
        {{"getKeyAt(-1)", "negative", -1, nullptr},
         [&] {
             xstring k;
             c->getKeyAt(-1, &k);
         }},
        {{"getAt(-1)", "negative", -1, nullptr}, [&] { c->getAt(-1, &out); }},
        {{"getAt(count)", "none", 0, nullptr}, [&] { EXPECT_FALSE(c->getAt(1, &out)); }},
        {{"find(missing)", "none", 0, nullptr}, [&] { EXPECT_FALSE(c->find("zz", &out)); }},
    };
    for (const auto& [want, op] : table) {
        SCOPED_TRACE(std::string(kind) + " " + want.what);
        const Raised r = raisedBy(op);
        EXPECT_EQ(r.type, want.type);
        // A "null" exception carries no index that raisedBy reads, so only the index kinds are
        // compared.
        if (r.type != "none" && r.type != "null") {
            EXPECT_EQ(r.index, want.index);
        }
        if (want.carried) {
            EXPECT_EQ(r.carried, want.carried);
        }
        // Checked after each row, so a refused set or removal that still altered the dictionary is
        // tied to the operation that did it.
        EXPECT_EQ(c->count(), 1);
        EXPECT_TRUE(out.isNull());
    }
    ASSERT_TRUE(c->find("a", &out));
    EXPECT_EQ(out.get(), a.get());
    xstring key;
    ASSERT_TRUE(c->getKeyAt(0, &key));
    EXPECT_EQ(key, "a");
}

}  // namespace

TEST_F(BindTest, SequenceIndexChecksOfEveryElementKind) {
    sequenceChecks<LeafSeq_T>("seq of struct");
    sequenceChecks<LeafSeqSeq_T>("seq of seq");
    sequenceChecks<TextSeqSeq_T>("seq of library seq");
    sequenceChecks<GadgetSeq_T>("seq of interface");
}

TEST_F(BindTest, DictionaryKeyAndIndexChecksOfEveryElementKind) {
    dictionaryChecks<LeafDict_T>("dict of struct");
    dictionaryChecks<LeafSeqDict_T>("dict of seq");
    dictionaryChecks<GadgetDict_T>("dict of interface");
}

TEST_F(BindTest, SequenceOperationsKeepOrderAndReferences) {
    xrchandle<Leaf_T> x(new CountedLeaf("X")), y(new CountedLeaf("Y"));
    xrchandle<Leaf_T> a(new CountedLeaf("A")), b(new CountedLeaf("B"));
    xrchandle<LeafSeq_T> seq(LeafSeq_T::create());
    seq->insert(0, x);              // insert at 0 into an empty sequence
    seq->insert(seq->length(), y);  // insert at the count is append
    // The argument is a capacity, not a length: the sequence starts empty, so the two appends land
    // at 0 and 1.
    xrchandle<LeafSeq_T> other(LeafSeq_T::createCapacity(4));
    other->append(a);
    other->append(b);
    // Position 1 lies between X and Y, and the inserted block keeps its own order: XY becomes
    // XABY.
    seq->insertAll(1, other.get());
    auto names = [&] {
        std::string s;
        for (int i = 0; i < seq->length(); ++i)
            s += seq->get(i)->getName().str();
        return s;
    };
    EXPECT_EQ(names(), "XABY");
    EXPECT_EQ(a->getRefCount(), 3);  // a, other, seq
    xrchandle<LeafSeq_T> none(LeafSeq_T::create());
    seq->insertAll(2, none.get());
    EXPECT_EQ(names(), "XABY");
    seq->insertAll(1, nullptr);  // a null other inserts nothing
    EXPECT_EQ(names(), "XABY");
    // Source and target are the same object, so the four original elements must be inserted once,
    // without picking up those just added: 4 becomes 8.
    seq->insertAll(0, seq.get());  // a sequence into itself
    EXPECT_EQ(names(), "XABYXABY");
    // The arguments are start and count: A and B at positions 1 and 2 go, leaving 6 of the 8
    // elements.
    seq->remove(1, 2);
    EXPECT_EQ(names(), "XYXABY");
    // From here names() must not be called, since it dereferences every element.
    seq->set(0, nullptr);  // a null element; the count is unchanged
    EXPECT_TRUE(seq->get(0).isNull());
    EXPECT_EQ(seq->length(), 6);
    seq->removeAll();
    EXPECT_EQ(seq->length(), 0);
    // X was held at two positions after the self-insertion. Back at 1, it shows that set and
    // removeAll each gave up their reference.
    EXPECT_EQ(x->getRefCount(), 1);
    EXPECT_EQ(a->getRefCount(), 2);         // a, other
    EXPECT_TRUE(Graveyard::log().empty());  // every element is held elsewhere
}

TEST_F(BindTest, CapacityFactoriesGiveEmptyCollections) {
    // Zero and negative capacities are accepted like any other and raise nothing.
    for (int n : {0, -5, 3}) {
        xrchandle<LeafSeq_T> s(LeafSeq_T::createCapacity(n));
        xrchandle<LeafDict_T> d(LeafDict_T::createCapacity(n));
        EXPECT_EQ(s->length(), 0) << n;
        EXPECT_EQ(d->count(), 0) << n;
        EXPECT_EQ(s->giveRtti(), LeafSeq_T::getClassRtti());
    }
    // A set at an index extends the sequence, as the wire reader fills it.
    xrchandle<LeafSeq_T> s(LeafSeq_T::createCapacity(3));
    // Counting down makes the first set, at index 2, land beyond the end of an empty sequence. It
    // extends the length to 3, and the later sets fill the gaps at 1 and 0.
    for (int i = 2; i >= 0; --i)
        s->set(i, makeLeaf());
    EXPECT_EQ(s->length(), 3);
    EXPECT_FALSE(s->get(0).isNull());
}

TEST_F(BindTest, DictionaryReplacesAndRemoves) {
    xrchandle<Leaf_T> a(new CountedLeaf("A")), b(new CountedLeaf("B"));
    xrchandle<LeafDict_T> d(LeafDict_T::create());
    d->set("k", a);
    d->set("k", b);  // replaces: a loses the dictionary's reference
    EXPECT_EQ(d->count(), 1);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(b->getRefCount(), 2);
    // The new key takes position 1 after "k", which the setAt below relies on.
    d->set("j", a);
    // Replaces the value under "j" and keeps the key, so both entries now hold b and a is left
    // with the test's handle alone.
    d->setAt(1, b);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_TRUE(d->remove("k"));
    // Removing a missing key answers false and raises nothing.
    EXPECT_FALSE(d->remove("k"));
    // With "k" gone, "j" has moved down to position 0.
    EXPECT_TRUE(d->removeAt(0));
    EXPECT_EQ(d->count(), 0);
    EXPECT_EQ(b->getRefCount(), 1);
}
