// Base stores and collections: index checks by table, bounded growth,
// reference balance of stored handles, reflection callbacks, the type map.
//
// Divisions, in order:
//   1. Test classes
//   2. Sequences
//   3. Dictionaries
//   4. Collections and the type map
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xobject/xobjectlib.h"

// ===========================================================================
// 1. Test classes
// ===========================================================================

namespace {

// Shared by the tests of this file, so a test that checks it sets it to 0 first and reads it after
// the scope holding its handles has closed.
int g_freed = 0;

class Item : public virtual xobject {
public:
    ~Item() override { ++g_freed; }
};

// A sequence store of counted handles, built on xbasesequence the way the
// typed layer builds its own: elements are handles, positions are bytes.
class HandleSeq : public xobject, public xbasesequence {
public:
    // The base store counts in bytes, so each index and count is multiplied by this on the way in,
    // and mUsed and mCapacity are divided by it on the way out.
    static constexpr int kElem = sizeof(xrchandle<Item>);
    HandleSeq() = default;
    explicit HandleSeq(int capacity) {
        if (capacity > 0)
            BaseAllocate(capacity * kElem);
    }
    // The block is raw malloc memory, so the handles in it must be destroyed by hand before it is
    // freed. The loop runs to mCapacity, not mUsed, because reallocate constructs a handle in
    // every slot, used or not.
    ~HandleSeq() override {
        auto* e = reinterpret_cast<xrchandle<Item>*>(mBlock);
        for (int i = 0; i < mCapacity / kElem; ++i)
            e[i].~xrchandle<Item>();
        std::free(mBlock);
    }
    int length() const { return mUsed / kElem; }
    // Returns a borrowed pointer: no reference is taken and the index is not checked, so the
    // caller keeps i below length().
    Item* at(int i) const { return reinterpret_cast<xrchandle<Item>*>(mBlock)[i].get(); }
    // v is taken by value, so it holds a reference of its own during the call and lies outside the
    // block, even when the caller passes an element of this same sequence. With 8-byte handles,
    // index 2 is byte 16.
    void set(int i, xrchandle<Item> v) { BaseCopy(i * kElem, kElem, &v); }
    void append(xrchandle<Item> v) { BaseInsert(mUsed, kElem, &v); }
    void insert(int i, xrchandle<Item> v) { BaseInsert(i * kElem, kElem, &v); }
    // Passes the other store's used bytes as they lie; the elements are copied as handles, so both
    // sequences then hold a reference to each item.
    void insertAll(int i, const HandleSeq& o) { BaseInsert(i * kElem, o.mUsed, o.mBlock); }
    void insertEmpty(int i, int n) { BaseInsertEmpty(i * kElem, n * kElem); }
    void remove(int i, int n) { BaseRemove(i * kElem, n * kElem); }

protected:
    // Builds and returns the new block, but leaves mBlock and mCapacity as they are for the caller
    // to update. Elements are copied before the old ones are released, so an item held only by
    // this sequence never drops to 0 references on the way.
    void* reallocate(std::int32_t newSize) override {
        void* nb = std::malloc(static_cast<std::size_t>(newSize));
        // Every slot must be a live null handle before assignElements runs: assigning to raw
        // memory would make the handle release whatever pointer the bytes happen to form.
        constructElements(nb, newSize);
        if (mBlock) {
            // The smaller size wins, so shrinking does not write past the new block: with 24 bytes
            // used and a new size of 16, two 8-byte handles are copied and the third is only
            // released below.
            assignElements(nb, mBlock, mUsed < newSize ? mUsed : newSize);
            destroyElements(mBlock, mUsed);
            auto* e = reinterpret_cast<xrchandle<Item>*>(mBlock);
            // destroyElements has set the used slots to null but not ended their lives, so the
            // destructors still run here, over the whole capacity.
            for (int i = 0; i < mCapacity / kElem; ++i)
                e[i].~xrchandle<Item>();
            std::free(mBlock);
        }
        return nb;
    }
    void constructElements(void* b, std::int32_t len) override {
        // Placement new, since the memory holds no handle yet that could be assigned to.
        for (int i = 0; i < len / kElem; ++i)
            new (static_cast<xrchandle<Item>*>(b) + i) xrchandle<Item>();
    }
    void destroyElements(void* b, std::int32_t len) override {
        // Assigning null drops the reference and leaves a live, empty handle, so the slot can be
        // assigned again later without being constructed anew.
        for (int i = 0; i < len / kElem; ++i)
            static_cast<xrchandle<Item>*>(b)[i] = nullptr;
    }
    // Works like memmove for handles: source and target may overlap when elements shift within one
    // block, so the copy direction matters.
    void assignElements(void* t, const void* s, std::int32_t len) override {
        auto* d = static_cast<xrchandle<Item>*>(t);
        auto* r = static_cast<const xrchandle<Item>*>(s);
        const int n = len / kElem;
        if (d == r)
            return;
        // Moving down must start at the front. With slots P, Q, R, S and three handles moved from
        // slot 1 to slot 0, this gives Q, R, S, S; starting at the back would give S four times.
        if (r > d)
            for (int i = 0; i < n; ++i)
                d[i] = r[i];
        else
            for (int i = n - 1; i >= 0; --i)
                d[i] = r[i];
    }
};

// The outcomes that run can report; None means that the call returned normally.
enum class Raised { None, Negative, SeqIndex, DictIndex, Null };

// Runs f and names what it raised; checks the carried index.
Raised run(const std::function<void()>& f, int* index = nullptr) {
    // By their descriptors these four classes each derive straight from cipXException, so none
    // hides another and the order of the handlers does not matter. An exception of another class
    // leaves run and fails the test. The index is written only for the three kinds that carry one.
    try {
        f();
    } catch (cipXNegativeIndex* raw) {
        xcaught<cipXNegativeIndex> e(raw);
        if (index)
            *index = e->getIndex();
        return Raised::Negative;
    } catch (cipXInvalidSeqIndex* raw) {
        xcaught<cipXInvalidSeqIndex> e(raw);
        if (index)
            *index = e->getIndex();
        return Raised::SeqIndex;
    } catch (cipXInvalidDictIndex* raw) {
        xcaught<cipXInvalidDictIndex> e(raw);
        if (index)
            *index = e->getIndex();
        return Raised::DictIndex;
    } catch (cipXNull* raw) {
        xcaught<cipXNull> e(raw);
        return Raised::Null;
    }
    return Raised::None;
}

// ===========================================================================
// 2. Sequences
// ===========================================================================

TEST(SequenceChecks, ByTable) {
    // lengthAfter is checked for refused operations too, which must leave the sequence at its 3
    // elements. A remove that reaches past the end is cut short instead of refused: remove(1, 99)
    // takes two elements and leaves one.
    struct Case {
        const char* what;
        std::function<void(xintsequence&)> op;
        Raised raised;
        int index;
        int lengthAfter;
    };
    // Each case starts from a sequence holding 10, 20, 30.
    const Case cases[] = {
        {"get -1", [](xintsequence& s) { s.get(-1); }, Raised::Negative, -1, 3},
        {"get count", [](xintsequence& s) { s.get(3); }, Raised::SeqIndex, 3, 3},
        {"get last", [](xintsequence& s) { EXPECT_EQ(s.get(2), 30); }, Raised::None, 0, 3},
        {"remove 0,-1", [](xintsequence& s) { s.remove(0, -1); }, Raised::Negative, -1, 3},
        {"remove -2,1", [](xintsequence& s) { s.remove(-2, 1); }, Raised::Negative, -2, 3},
        {"remove past end", [](xintsequence& s) { s.remove(1, 99); }, Raised::None, 0, 1},
        {"set -1", [](xintsequence& s) { s.set(-1, 5); }, Raised::Negative, -1, 3},
        {"set count extends", [](xintsequence& s) { s.set(3, 5); }, Raised::None, 0, 4},
        {"set past end fills nulls",
         [](xintsequence& s) {
             // Setting index 5 on three elements makes the length 6 and fills positions 3 and 4
             // with the null value.
             s.set(5, 5);
             EXPECT_EQ(s.get(4), XINT_NULL);
         },
         Raised::None, 0, 6},
        {"set far past the ceiling", [](xintsequence& s) { s.set(INT32_MAX / 2, 1); },
         Raised::SeqIndex, INT32_MAX / 2, 3},
        {"insert -1", [](xintsequence& s) { s.insert(-1, 1); }, Raised::Negative, -1, 3},
        {"insert at count", [](xintsequence& s) { s.insert(3, 1); }, Raised::None, 0, 4},
        {"removeAll", [](xintsequence& s) { s.removeAll(); }, Raised::None, 0, 0},
    };
    for (const Case& c : cases) {
        // A new sequence for each case, so that no case sees what an earlier one changed.
        xrchandle<xintsequence> s(xintsequence::create());
        s->append(10);
        s->append(20);
        s->append(30);
        int index = 0;
        EXPECT_EQ(run([&] { c.op(*s); }, &index), c.raised) << c.what;
        // run does not write the index for these two outcomes, so the 0 in such rows is only a
        // filler.
        if (c.raised != Raised::None && c.raised != Raised::Null) {
            EXPECT_EQ(index, c.index) << c.what;
        }
        EXPECT_EQ(s->length(), c.lengthAfter) << c.what;
    }
    xrchandle<xintsequence> empty(xintsequence::create());
    // Index 0 equals the length of an empty sequence, so it is past the end, not negative.
    EXPECT_EQ(run([&] { empty->get(0); }), Raised::SeqIndex);
}

TEST(SequenceChecks, InvalidIndexCarriesTheCollection) {
    xrchandle<xstringsequence> s(xstringsequence::create());
    try {
        s->get(0);
        FAIL();
    } catch (cipXInvalidSeqIndex* raw) {
        xcaught<cipXInvalidSeqIndex> e(raw);
        EXPECT_EQ(e->getCipObject().toObject(), s.get());
    }
    // The exception had a reference to the sequence while it lived; only the one of s is left.
    EXPECT_EQ(s->getRefCount(), 1);
    // An unattached collection is not referenced by the exception (dropping
    // the exception must not free it).
    xstringsequence local;
    EXPECT_EQ(run([&] { local.get(0); }), Raised::SeqIndex);
    // This sequence is on the stack and its count starts at 0, so a reference taken and dropped by
    // the exception would end in freeing memory that is not on the heap.
    EXPECT_EQ(local.getRefCount(), 0);
}

TEST(SequenceGrowth, BoundedByTheDeclaredCountAndTheCeiling) {
    // Filled from the wire: created with the declared count, then set by index.
    xrchandle<xanysequence> s(xanysequence::createCapacity(3));
    // The declared count sets aside room and a bound; it adds no elements.
    EXPECT_EQ(s->length(), 0);
    s->set(0, xany("a"));
    // Index 2 is set before index 1, so the length is already 3 here and position 1 stays null
    // until the next line.
    s->set(2, xany("c"));
    s->set(1, xany("b"));
    EXPECT_EQ(s->length(), 3);
    EXPECT_EQ(s->get(1).toXString(), "b");
    int index = 0;
    // Setting by index stops at the declared count of 3, even though the ceiling is far off. A
    // sequence made by create() has no such bound and grows when set past its end.
    EXPECT_EQ(run([&] { s->set(3, xany("d")); }, &index), Raised::SeqIndex);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(s->length(), 3);

    // The ceiling is in bytes and shared by all sequences, so the old value is kept and put back
    // below; otherwise later tests would run under this one. Here it is 256 bytes, which is 64
    // elements of 4 bytes.
    const std::size_t old = xbasesequence::SetCeiling(64 * sizeof(std::int32_t));
    xrchandle<xintsequence> t(xintsequence::create());
    for (int i = 0; i < 64; ++i)
        t->append(i);
    // The 65th element would need 260 bytes. The refused calls leave the 64 elements in place.
    EXPECT_EQ(run([&] { t->append(64); }), Raised::SeqIndex);
    EXPECT_EQ(run([&] { t->set(1000, 1); }), Raised::SeqIndex);
    EXPECT_EQ(t->length(), 64);
    // A declared count above the ceiling is refused when the sequence is made, before any element
    // is set.
    EXPECT_EQ(run([&] { xrchandle<xintsequence> big(xintsequence::createCapacity(65)); }),
              Raised::SeqIndex);
    xbasesequence::SetCeiling(old);
    // Capacity 0 and -5 are the default.
    xrchandle<xintsequence> z(xintsequence::createCapacity(-5));
    // With no declared count in force, setting index 7 of the empty sequence extends it to 8
    // elements.
    z->set(7, 1);
    EXPECT_EQ(z->length(), 8);
}

// A value takes 16 bytes of its sequence's store whatever its kind (a
// string's text has a block of its own): 1,000 values of each kind fit
// under a 16,000-byte ceiling.
TEST(SequenceGrowth, AThousandValuesOfAnyKindFitInSixteenThousandBytes) {
    // Made before the ceiling is lowered; it serves only as the object value in the list below.
    xrchandle<xanysequence> inner(xanysequence::createCapacity(1));
    const std::size_t old = xbasesequence::SetCeiling(16000);
    for (const xany& value :
         {xany(static_cast<xobject*>(inner.get())), xany("some text"), xany(2.5), xany::null()}) {
        SCOPED_TRACE(value.getKind());
        // run turns a refusal into a result that can be compared. 1,000 values of 16 bytes use the
        // 16,000 exactly, so one more byte per value would raise SeqIndex here.
        EXPECT_EQ(run([&] {
                      xrchandle<xanysequence> s(xanysequence::createCapacity(1000));
                      for (int i = 0; i < 1000; ++i)
                          s->set(i, value);
                      EXPECT_EQ(s->get(999), value);
                  }),
                  Raised::None);
    }
    xbasesequence::SetCeiling(old);
}

// A string takes 48 bytes of its sequence's store (its wide view, made only
// when asked for, lives in a block of its own): 1,000 strings fit under a
// 48,000-byte ceiling, and their wide views follow copies and changes.
TEST(SequenceGrowth, AThousandStringsFitInFortyEightThousandBytes) {
    const std::size_t old = xbasesequence::SetCeiling(48000);
    EXPECT_EQ(run([&] {
                  xrchandle<xstringsequence> s(xstringsequence::createCapacity(1000));
                  xstring text("\xc3\xa9t\xc3\xa9");
                  // Asking for the wide view before the copies are made means that they are taken
                  // from a string that already has one.
                  EXPECT_EQ(std::u16string(text.wstr()), u"\u00e9t\u00e9");
                  for (int i = 0; i < 1000; ++i)
                      s->set(i, text);
                  xstring copy = s->get(999);
                  EXPECT_EQ(std::u16string(copy.wstr()), u"\u00e9t\u00e9");
                  copy += "!";
                  // A view kept from before the change would lack the exclamation mark, so it has
                  // to be made anew after the text changes.
                  EXPECT_EQ(std::u16string(copy.wstr()), u"\u00e9t\u00e9!");
                  xstring moved(std::move(copy));
                  EXPECT_EQ(std::u16string(moved.wstr()), u"\u00e9t\u00e9!");
                  // Assigns to a string that was just moved from, which must take the new text and
                  // give the matching wide view.
                  copy = moved;
                  EXPECT_EQ(std::u16string(copy.wstr()), u"\u00e9t\u00e9!");
              }),
              Raised::None);
    xbasesequence::SetCeiling(old);
}

TEST(SequenceStore, HandleReferencesBalance) {
    g_freed = 0;
    {
        // Each item starts with one reference, the one of its local handle.
        xrchandle<Item> a(new Item), b(new Item), x(new Item), y(new Item);
        HandleSeq seq;
        seq.append(x);
        seq.append(y);
        HandleSeq other;
        other.append(a);
        other.append(b);
        seq.insertAll(1, other);  // X, A, B, Y
        ASSERT_EQ(seq.length(), 4);
        EXPECT_EQ(seq.at(0), x.get());
        EXPECT_EQ(seq.at(1), a.get());
        EXPECT_EQ(seq.at(2), b.get());
        EXPECT_EQ(seq.at(3), y.get());
        EXPECT_EQ(a->getRefCount(), 3);  // ours, other's, seq's
        seq.set(1, nullptr);             // overwrite releases
        EXPECT_EQ(a->getRefCount(), 2);
        // The sequence is X, null, B, Y at this point, so these two calls put A in front of it
        // twice.
        seq.insert(0, a);
        seq.insert(0, a);  // stored twice: two references
        EXPECT_EQ(a->getRefCount(), 4);
        // Goes from A, A, X, null, B, Y to A, null, null, A, X, null, B, Y.
        seq.insertEmpty(1, 2);
        EXPECT_EQ(seq.length(), 8);
        EXPECT_EQ(seq.at(1), nullptr);
        // Takes out one A and the two empty slots, so A loses a single reference.
        seq.remove(0, 3);
        EXPECT_EQ(a->getRefCount(), 3);
        for (int i = 0; i < 300; ++i)
            seq.append(b);  // growth moves handles
        // The 300 appended here, one from the earlier insert, one in other and the local handle.
        // Growth that copied without releasing the old block would give more.
        EXPECT_EQ(b->getRefCount(), 303);
        seq.remove(0, seq.length());
        // The local handle and the one in other are left, although the sequence keeps its block.
        EXPECT_EQ(b->getRefCount(), 2);
        EXPECT_EQ(y->getRefCount(), 1);
        // The emptied store must take elements again; this one is still in it when the scope ends,
        // so the destructor has a reference to release.
        seq.append(y);
    }
    EXPECT_EQ(g_freed, 4);
}

// A value appended as an rvalue goes in moved, and the store's growth moves
// what it holds: a long text is not copied on its way into a call's values,
// nor when they grow; peek reads an element where it lies.
TEST(SequenceStore, TextsAreMovedInAndOnGrowthAndPeekedWhereTheyLie) {
    xrchandle<xanysequence> values(xanysequence::createCapacity(1));
    xrchandle<xstringsequence> texts(xstringsequence::createCapacity(1));
    // Addresses of the text taken before each move. If the same address turns up later, the
    // characters were not copied; texts of 100 characters or more cannot fit inside the 48 bytes
    // of a string, where a move would change their address.
    std::vector<const char*> valueText, text;
    for (int i = 0; i < 300; ++i) {
        xany v(xstring(std::string(100 + i, 'v')));
        // Must come before the move in the next line, after which v no longer holds the text.
        valueText.push_back(v.peekString()->view().data());
        values->append(std::move(v));
        xstring t(std::string(100 + i, 't'));
        text.push_back(t.view().data());
        texts->append(std::move(t));
    }
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        // peekString gives null for a value that is not a string, so this is asserted before the
        // result is used.
        ASSERT_NE(values->peek(i).peekString(), nullptr);
        EXPECT_EQ(values->peek(i).peekString()->view().data(), valueText[i]);
        EXPECT_EQ(values->peek(i).peekString()->view(), std::string(100 + i, 'v'));
        EXPECT_EQ(texts->peek(i).view().data(), text[i]);
        // get returns a string of its own, so only the text is compared here, not the address.
        EXPECT_EQ(texts->get(i), xstring(std::string(100 + i, 't')));
    }
    // An lvalue is copied once, and stays as it was.
    const xany kept(xstring("kept"));
    values->append(kept);
    EXPECT_EQ(values->peek(300), kept);
    // Two different string objects with equal text: the sequence has its own copy.
    EXPECT_NE(values->peek(300).peekString(), kept.peekString());
    EXPECT_EQ(xany(std::int32_t{3}).peekString(), nullptr);
    EXPECT_EQ(xany::null().peekString(), nullptr);
}

// A value set as an rvalue goes in moved, within the sequence and past its
// end (the gap null): a long text read into a sequence is not copied again.
TEST(SequenceStore, TextsSetAreMovedIn) {
    // Made without a declared count, since index 3 below lies past the end and a declared bound
    // could refuse it.
    xrchandle<xanysequence> values(xanysequence::create());
    xrchandle<xstringsequence> texts(xstringsequence::create());
    values->append(xany(xstring("old")));
    texts->append(xstring("old"));
    // Index 0 replaces the value already there. Index 3 then extends the length from 1 to 4 and
    // leaves positions 1 and 2 null.
    for (int index : {0, 3}) {
        SCOPED_TRACE(index);
        const std::string want(1000 + index, 'v');
        xany v{xstring(want)};
        const char* valueAt = v.peekString()->view().data();
        values->set(index, std::move(v));
        xstring t(want);
        const char* textAt = t.view().data();
        texts->set(index, std::move(t));
        ASSERT_NE(values->peek(index).peekString(), nullptr);
        EXPECT_EQ(values->peek(index).peekString()->view().data(), valueAt);
        EXPECT_EQ(values->peek(index).peekString()->view(), want);
        EXPECT_EQ(texts->peek(index).view().data(), textAt);
        EXPECT_EQ(texts->peek(index).view(), want);
    }
    ASSERT_EQ(values->length(), 4);
    ASSERT_EQ(texts->length(), 4);
    EXPECT_TRUE(values->peek(1).isNull());
    EXPECT_TRUE(values->peek(2).isNull());
    // An lvalue is copied, and stays as it was.
    const xany kept(xstring("kept"));
    // Position 1 is one of the null gaps, so this also shows that a gap can be filled later.
    values->set(1, kept);
    EXPECT_EQ(values->peek(1), kept);
    EXPECT_NE(values->peek(1).peekString(), kept.peekString());
}

// ===========================================================================
// 3. Dictionaries
// ===========================================================================

TEST(DictionaryChecks, ByTable) {
    // The address 1 is a marker for null text, not a string, and must not be read through. find
    // and set treat it like nullptr and raise, while remove just returns false.
    const char* kNull = reinterpret_cast<const char*>(1);
    // Has no index column, so run is called without a place for it and only the kind of exception
    // is compared.
    struct Case {
        const char* what;
        std::function<void(xintdictionary&)> op;
        Raised raised;
        int countAfter;
    };
    // Each case starts from "a" = 1, "b" = 2.
    const Case cases[] = {
        {"find nullptr",
         [](xintdictionary& d) {
             int v;
             d.find(nullptr, &v);
         },
         Raised::Null, 2},
        {"find null text",
         [&](xintdictionary& d) {
             int v;
             d.find(kNull, &v);
         },
         Raised::Null, 2},
        {"set null text", [&](xintdictionary& d) { d.set(kNull, 1); }, Raised::Null, 2},
        {"find missing",
         [](xintdictionary& d) {
             int v = 7;
             EXPECT_FALSE(d.find("zz", &v));
             // A failed find leaves the caller's variable alone, so a default put there beforehand
             // survives.
             EXPECT_EQ(v, 7);
         },
         Raised::None, 2},
        {"set replaces",
         [](xintdictionary& d) {
             d.set("a", 9);
             int v = 0;
             EXPECT_TRUE(d.find("a", &v));
             EXPECT_EQ(v, 9);
         },
         Raised::None, 2},
        {"setAt count", [](xintdictionary& d) { d.setAt(2, 1); }, Raised::DictIndex, 2},
        {"removeAt count", [](xintdictionary& d) { d.removeAt(2); }, Raised::DictIndex, 2},
        {"removeAt -1", [](xintdictionary& d) { d.removeAt(-1); }, Raised::Negative, 2},
        {"getKeyAt -1",
         [](xintdictionary& d) {
             xstring k;
             d.getKeyAt(-1, &k);
         },
         Raised::Negative, 2},
        {"getAt count",
         [](xintdictionary& d) {
             int v = 7;
             // Reading past the end returns false and leaves v as it was, whereas setAt and
             // removeAt raise for the same position. A negative position raises in getKeyAt too.
             EXPECT_FALSE(d.getAt(2, &v));
             EXPECT_EQ(v, 7);
         },
         Raised::None, 2},
        {"remove null", [&](xintdictionary& d) { EXPECT_FALSE(d.remove(kNull)); }, Raised::None, 2},
        {"remove present keeps order",
         [](xintdictionary& d) {
             EXPECT_TRUE(d.remove("a"));
             xstring k;
             // The later entries move down by one, so "b" is now at position 0.
             EXPECT_TRUE(d.getKeyAt(0, &k));
             EXPECT_EQ(k, "b");
         },
         Raised::None, 1},
        {"removeAll", [](xintdictionary& d) { d.removeAll(); }, Raised::None, 0},
    };
    for (const Case& c : cases) {
        xrchandle<xintdictionary> d(xintdictionary::create());
        d->set("a", 1);
        d->set("b", 2);
        EXPECT_EQ(run([&] { c.op(*d); }), c.raised) << c.what;
        EXPECT_EQ(d->count(), c.countAfter) << c.what;
    }
}

TEST(DictionaryStore, HandleValuesBalanceAndKeysKeepInsertionOrder) {
    g_freed = 0;
    {
        xrchandle<Item> a(new Item), b(new Item);
        xtcdictionary<xrchandle<Item>> d;
        for (int i = 0; i < 50; ++i) {
            std::string k(1, 'k');
            k += std::to_string(i);
            // Odd numbers store a and even ones b, 25 entries each; with the local handle both
            // counts are 26.
            d.set(k.c_str(), i % 2 ? a : b);
        }
        EXPECT_EQ(d.count(), 50);
        EXPECT_EQ(a->getRefCount(), 26);
        xstring key;
        EXPECT_TRUE(d.getKeyAt(17, &key));
        EXPECT_EQ(key, "k17");
        // "k1" held a, so a loses one reference and b gains one; the entry keeps its position.
        d.set("k1", b);  // replacing releases
        EXPECT_EQ(a->getRefCount(), 25);
        EXPECT_EQ(b->getRefCount(), 27);
        d.removeAt(0);  // "k0" held b
        EXPECT_EQ(b->getRefCount(), 26);
        xrchandle<Item> out;
        EXPECT_TRUE(d.find("k3", &out));
        EXPECT_EQ(out.get(), a.get());
        // Only the value goes: the key stays in the dictionary with an empty handle.
        d.setAt(0, nullptr);  // now "k1", holding b
        EXPECT_EQ(b->getRefCount(), 25);
    }
    // The handle in out and those still in the dictionary are gone as well, so both items are
    // freed, each once.
    EXPECT_EQ(g_freed, 2);
}

TEST(DictionaryStore, UniHandlesAndPlainValues) {
    g_freed = 0;
    {
        xtcdictionary<xrcunihandle<xobject>> proxies(4);
        xrcunihandle<xobject> h(new Item);
        proxies.set("Client#1", h);
        EXPECT_EQ(h->getRefCount(), 2);
        proxies.removeAll();
        EXPECT_EQ(h->getRefCount(), 1);
        // Stored again so that this time the dictionary's destructor, not removeAll, has to drop
        // the reference.
        proxies.set("Client#1", h);
    }
    EXPECT_EQ(g_freed, 1);
    using Builder = int (*)(int);
    // The values are plain function pointers with no references to count; the lambdas below
    // capture nothing, so they convert to Builder.
    xtsdictionary<Builder> ops;
    ops.set("b-op", [](int x) { return x + 1; });
    ops.set("a-op", [](int x) { return x * 2; });
    Builder f = nullptr;
    ASSERT_TRUE(ops.find("a-op", &f));
    // Tells the two entries apart: the other function would return 5.
    EXPECT_EQ(f(4), 8);
    xstring k;
    ops.getKeyAt(0, &k);
    // Positions follow insertion, not the alphabet, which would put "a-op" first.
    EXPECT_EQ(k, "b-op");
}

// ===========================================================================
// 4. Collections and the type map
// ===========================================================================

TEST(Collections, ValueKindsAndReflectionCallbacks) {
    xrchandle<xstringdictionary> d(xstringdictionary::create());
    d->set("path", "D:\\x");
    // A null string is stored as an entry of its own: it counts, and it has a key and a position.
    d->set("none", xstring());
    auto* rd = xrttidictionary::cast(xstringdictionary::getClassRtti());
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->getValueType(), cipGetRtti_string());
    EXPECT_EQ(rd->count(d.get()), 2);
    xany v = xany(std::int32_t{3});
    EXPECT_FALSE(rd->find(d.get(), "missing", &v));
    EXPECT_EQ(v.toInt(), 3);  // untouched
    EXPECT_TRUE(rd->find(d.get(), "path", &v));
    EXPECT_EQ(v.toXString(), "D:\\x");
    EXPECT_TRUE(rd->valueAt(d.get(), 1, &v));
    // The null string comes back as a null value, yet valueAt returns true because the position
    // exists.
    EXPECT_TRUE(v.isNull());
    xstring key;
    EXPECT_TRUE(rd->keyAt(d.get(), 1, &key));
    EXPECT_EQ(key, "none");

    xrchandle<xboolsequence> b(xboolsequence::create());
    b->append(1);
    // The element type has a third state besides true and false, and reflection reports it as a
    // kind of its own instead of as a Bool.
    b->append(XBOOL_UNINIT);
    auto* rs = xrttisequence::cast(xboolsequence::getClassRtti());
    EXPECT_EQ(rs->count(b.get()), 2);
    EXPECT_EQ(rs->at(b.get(), 0).getKind(), xany::Bool);
    EXPECT_EQ(rs->at(b.get(), 1).getKind(), xany::Uninit);
    // The callbacks leave no reference behind on the object they are given.
    EXPECT_EQ(b->getRefCount(), 1);
    // A callback handed another class raises the mismatch with the name.
    bool raised = false;
    try {
        // The descriptor takes any object, so it checks the class itself; the exception names the
        // class that it wanted, not the one that it got.
        rs->count(d.get());
    } catch (cipXTypeMismatch* raw) {
        xcaught<cipXTypeMismatch> e(raw);
        raised = e->getTypeName() == "xboolsequence";
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(xstringsequence::cast(xUninitObject()), xUninitObject<xstringsequence>());
    EXPECT_EQ(xstringsequence::softcast(d.get()), nullptr);
}

TEST(TypeMap, HoldsTheLibraryTypesOnceInOrderBeforeAnyCall) {
    // Registered at load, in the documented order.
    const auto entries = cipRttiMapEntries();
    // At least, not exactly: others may register types as well. Asserted because the lines below
    // index up to 28.
    ASSERT_GE(entries.size(), static_cast<std::size_t>(XOBJECT_REGISTERED_TYPES));
    EXPECT_STREQ(entries[0]->getName(), "cipXException");
    // Positions 18 and 19 are where the exceptions end and the collections begin.
    EXPECT_STREQ(entries[18]->getName(), "cipXSoapHttpTransport");
    EXPECT_STREQ(entries[19]->getName(), "xboolsequence");
    EXPECT_STREQ(entries[28]->getName(), "xanydictionary");
    const int before = cipRttiMapCount();
    cipRttiAddToMap(cipXException::getClassRtti());
    EXPECT_EQ(cipXException::getClassRtti(), cipXException::getClassRtti());
    // Adding a descriptor that is already in the map changes nothing.
    EXPECT_EQ(cipRttiMapCount(), before);
    EXPECT_EQ(cipRttiFindInMap("cipXNull"), cipXNull::getClassRtti());

    // Not deleted, because the map keeps this very pointer, as the check on its last entry shows.
    auto* s = new xrttistruct;
    s->initializeRttiStruct("test::Added", 1, 0, nullptr, 0, nullptr);
    cipRttiAddToMap(s);
    cipRttiAddToMap(s);
    EXPECT_EQ(cipRttiMapCount(), before + 1);
    EXPECT_EQ(cipRttiMapEntries().back(), s);
    int data = 5;
    // User data is found by descriptor and key together; a key that was not set gives null.
    EXPECT_EQ(cipRttiGetUserData(s, "s11n_K01"), nullptr);
    cipRttiAddUserData(s, "s11n_K01", &data);
    EXPECT_EQ(cipRttiGetUserData(s, "s11n_K01"), &data);
    EXPECT_EQ(cipRttiGetUserData(s, "other"), nullptr);
    EXPECT_TRUE(s->isKindOf(s));
    // Holds across two steps, by way of cipXSerialization; a type is also of its own kind.
    EXPECT_TRUE(
        xrttiobject::cast(cipXSoapFault::getClassRtti())->isKindOf(cipXException::getClassRtti()));
    // Both derive from cipXException, but a shared base does not make one a kind of the other.
    EXPECT_FALSE(
        xrttiobject::cast(cipXNull::getClassRtti())->isKindOf(cipXSerialization::getClassRtti()));
}

}  // namespace
