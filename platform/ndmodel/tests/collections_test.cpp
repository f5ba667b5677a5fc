// Sequences, dictionaries and arrays of the model classes: their operations,
// the index errors, growth bounded by the announced room, and the reading
// callbacks of their descriptors.
#include "ndmodel_support.h"

namespace {

// The count serves as the mark by which the tests recognise an element; the other fields are the
// same in each object.
xrchandle<ND_Dependency_J01> dependency(int count) {
    return xrchandle<ND_Dependency_J01>(new ND_Dependency_J01_i(
        nullptr, 0, xstring("r"), count, 0, xstring(), xstring(), xstring(), nullptr));
}

}  // namespace

// Follows the order of elements and their reference counts through each operation that changes a
// sequence.
TEST(NdCollections, SequenceOfStructs) {
    xrchandle<ND_DependencySet> seq(ND_DependencySet::create());
    auto a = dependency(1), b = dependency(2), c = dependency(3);
    seq->append(a);
    seq->append(c);
    // Inserting at 1 pushes the element with count 3 from position 1 to 2.
    seq->insert(1, b);
    ASSERT_EQ(seq->size(), 3);
    EXPECT_EQ(seq->get(0)->getCount(), 1);
    EXPECT_EQ(seq->get(1)->getCount(), 2);
    EXPECT_EQ(seq->get(2)->getCount(), 3);
    EXPECT_EQ(b->getRefCount(), 2);
    // Source and target are the same sequence, so the source must be taken as it stood before the
    // insertion; reading it while it grows would pick up elements already moved.
    seq->insertAll(1, seq.get());  // itself: 1 [1 2 3] 2 3
    ASSERT_EQ(seq->size(), 6);
    const int expected[] = {1, 1, 2, 3, 2, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(seq->get(i)->getCount(), expected[i]) << i;
    // The second argument is a number of elements, not an end position: 1 to 3 go, leaving 1 2 3.
    // The extra reference to b that the copy had added is given back.
    seq->remove(1, 3);
    EXPECT_EQ(seq->size(), 3);
    EXPECT_EQ(b->getRefCount(), 2);
    // Storing null keeps the slot, so the size does not change, but the reference to the old
    // element is released.
    seq->set(0, nullptr);
    EXPECT_EQ(seq->get(0).get(), nullptr);
    EXPECT_EQ(a->getRefCount(), 1);
    seq->removeAll();
    EXPECT_EQ(seq->size(), 0);
    EXPECT_EQ(b->getRefCount(), 1);
}

// Each refused call must report the kind of error, the offending number and, for an index past the
// end, the collection itself.
TEST(NdCollections, IndexErrorsNameTheCollection) {
    xrchandle<ND_DependencySet> seq(ND_DependencySet::create());
    seq->append(dependency(1));
    xrchandle<INFO_NameSeq_T01> names(INFO_NameSeq_T01::create());
    names->append(xstring("a"));
    struct Case {
        const char* what;
        std::function<void()> op;
        const char* type;
        int index;
        // Null where the case makes no statement about the carried object.
        xobject* carried;
    };
    // Negative numbers have an error of their own, and a negative count is reported like a
    // negative index, with the count as the number. The last case uses the largest int, where
    // computing index + 1 would overflow.
    const Case cases[] = {
        {"get -1", [&] { seq->get(-1); }, "negative", -1, nullptr},
        {"get size", [&] { seq->get(1); }, "seqindex", 1, xAsObject(seq.get())},
        {"insert -2", [&] { seq->insert(-2, nullptr); }, "negative", -2, nullptr},
        {"remove -1", [&] { seq->remove(-1, 1); }, "negative", -1, nullptr},
        {"remove count -3", [&] { seq->remove(0, -3); }, "negative", -3, nullptr},
        {"insertAll -1", [&] { seq->insertAll(-1, seq.get()); }, "negative", -1, nullptr},
        {"text get 1", [&] { names->get(1); }, "seqindex", 1, xAsObject(names.get())},
        {"text set -1", [&] { names->set(-1, xstring("x")); }, "negative", -1, nullptr},
        {"huge set", [&] { seq->set(0x7FFFFFFF, nullptr); }, "seqindex", 0x7FFFFFFF,
         xAsObject(seq.get())},
    };
    for (const Case& c : cases) {
        const Raised r = raisedBy(c.op);
        EXPECT_EQ(r.type, c.type) << c.what;
        EXPECT_EQ(r.index, c.index) << c.what;
        if (c.carried) {
            EXPECT_EQ(r.carried, c.carried) << c.what;
        }
    }
    // The refused calls must have left both sequences as they were.
    EXPECT_EQ(seq->size(), 1);
    EXPECT_EQ(names->size(), 1);
}

// The capacity given at creation is the room set() may grow into. With room for 2, positions 0 and
// 1 extend the empty sequence, while position 2 is refused and the size stays 2.
TEST(NdCollections, SetPastTheEndGrowsOnlyIntoTheAnnouncedRoom) {
    xrchandle<ND_DependencySet> seq(ND_DependencySet::createCapacity(2));
    seq->set(0, dependency(1));
    seq->set(1, dependency(2));
    EXPECT_EQ(seq->size(), 2);
    const Raised r = raisedBy([&] { seq->set(2, dependency(3)); });
    EXPECT_EQ(r.type, "seqindex");
    EXPECT_EQ(r.carried, xAsObject(seq.get()));
    EXPECT_EQ(seq->size(), 2);
    xrchandle<INFO_IdSeq_T01> ids(INFO_IdSeq_T01::createCapacity(1));
    ids->set(0, 5);
    // Position 3 would also leave a gap after the only element; the stored 5 must survive the
    // refusal.
    EXPECT_EQ(raisedBy([&] { ids->set(3, 6); }).type, "seqindex");
    EXPECT_EQ(ids->size(), 1);
    EXPECT_EQ(ids->get(0), 5);
}

// Covers sequences of plain values and of other sequences, first by their own methods and then
// through their descriptors.
TEST(NdCollections, ValueAndNestedSequences) {
    xrchandle<INFO_IdSeq_T01> ids(INFO_IdSeq_T01::create());
    ids->append(7);
    ids->insert(0, 6);
    ids->set(2, 8);  // at the end: extends
    // Inserting the sequence into itself at its end doubles it: 6 7 8 becomes 6 7 8 6 7 8.
    ids->insertAll(3, ids.get());
    ASSERT_EQ(ids->size(), 6);
    const int expected[] = {6, 7, 8, 6, 7, 8};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ids->get(i), expected[i]);

    xrchandle<INFO_NameSeq_T01> inner(INFO_NameSeq_T01::create());
    inner->append(xstring("x"));
    // A null string is a valid element and must come back as null.
    inner->append(xstring());
    xrchandle<INFO_NameSeqSeq_T01> outer(INFO_NameSeqSeq_T01::create());
    outer->append(inner);
    outer->append(nullptr);
    EXPECT_EQ(outer->get(0).get(), inner.get());
    EXPECT_EQ(outer->get(1).get(), nullptr);
    EXPECT_EQ(inner->get(0), "x");
    EXPECT_TRUE(inner->get(1).isNull());
    // One reference is the local handle, the other the outer sequence.
    EXPECT_EQ(inner->getRefCount(), 2);

    // Read through the descriptors.
    auto* d = xrttisequence::cast(INFO_IdSeq_T01::getClassRtti());
    EXPECT_STREQ(d->getElementType()->getName(), "int");
    EXPECT_EQ(d->count(xAsObject(ids.get())), 6);
    EXPECT_EQ(d->at(xAsObject(ids.get()), 2).toInt(), 8);
    auto* o = xrttisequence::cast(INFO_NameSeqSeq_T01::getClassRtti());
    EXPECT_STREQ(o->getElementType()->getName(), "ndtest_t01::NameSeq_T01");
    EXPECT_EQ(o->at(xAsObject(outer.get()), 0).toObject(), xAsObject(inner.get()));
    // A null inner sequence reads as a null value; it is not an error.
    EXPECT_TRUE(o->at(xAsObject(outer.get()), 1).isNull());
    // The reading callbacks check their object as a cast does: null raises the null error, and a
    // sequence of another class raises a mismatch naming the expected one.
    EXPECT_EQ(raisedBy([&] { o->count(nullptr); }).type, "null");
    EXPECT_EQ(raisedBy([&] { o->count(xAsObject(ids.get())); }).typeName,
              "ndtest_t01::NameSeqSeq_T01");
}

// Exercises lookup by key and by position, then the errors, then removal.
TEST(NdCollections, DictionaryOfStructs) {
    xrchandle<ND_ParameterDict> dict(ND_ParameterDict::create());
    xrchandle<ND_Parameter_J01> p(new ND_Parameter_J01_i(xstring("Mass"), nullptr, 0, 0, 1));
    dict->set("Mass", p);
    // A key with a null value is still an entry and counts towards the size.
    dict->set("Empty", nullptr);
    EXPECT_EQ(dict->size(), 2);
    xrchandle<ND_Parameter_J01> found;
    EXPECT_TRUE(dict->find("Mass", &found));
    EXPECT_EQ(found.get(), p.get());
    // Keys are case-sensitive. The failed lookup leaves found untouched, which is why p still has
    // three references below.
    EXPECT_FALSE(dict->find("mass", &found));
    xstring key;
    // Positions follow the order of insertion: "Empty" was set second and sits at 1, where sorting
    // would have put it first.
    EXPECT_TRUE(dict->getKeyAt(1, &key));
    EXPECT_EQ(key, "Empty");
    // Reading a key at a position past the end answers false, whereas setAt and removeAt raise an
    // error there. Negative positions raise in each of the cases below.
    EXPECT_FALSE(dict->getKeyAt(2, &key));
    EXPECT_EQ(p->getRefCount(), 3);  // p, found, the dictionary
    // Gives up its reference, so that only p and the dictionary still hold the object when the
    // entry is removed later.
    found.reset();

    struct Case {
        const char* what;
        std::function<void()> op;
        const char* type;
        int index;
    };
    const Case cases[] = {
        {"set null key", [&] { dict->set(nullptr, p); }, "null", 0},
        {"find null key", [&] { dict->find(nullptr, &found); }, "null", 0},
        {"getAt -1", [&] { dict->getAt(-1, &found); }, "negative", -1},
        {"getKeyAt -4", [&] { dict->getKeyAt(-4, &key); }, "negative", -4},
        {"setAt 2", [&] { dict->setAt(2, p); }, "dictindex", 2},
        {"removeAt 9", [&] { dict->removeAt(9); }, "dictindex", 9},
        {"removeAt -1", [&] { dict->removeAt(-1); }, "negative", -1},
    };
    for (const Case& c : cases) {
        const Raised r = raisedBy(c.op);
        EXPECT_EQ(r.type, c.type) << c.what;
        EXPECT_EQ(r.index, c.index) << c.what;
        if (r.type == "dictindex") {
            EXPECT_EQ(r.carried, xAsObject(dict.get())) << c.what;
        }
    }
    EXPECT_EQ(dict->size(), 2);
    // Removing the first entry moves "Empty" from position 1 to 0 and leaves p as the only owner.
    EXPECT_TRUE(dict->removeAt(0));
    EXPECT_EQ(p->getRefCount(), 1);

    auto* d = xrttidictionary::cast(ND_ParameterDict::getClassRtti());
    xany v;
    EXPECT_TRUE(d->keyAt(xAsObject(dict.get()), 0, &key));
    EXPECT_EQ(key, "Empty");
    // The true result says the entry exists; the null is its value. A missing key gives false
    // instead.
    EXPECT_TRUE(d->valueAt(xAsObject(dict.get()), 0, &v));
    EXPECT_TRUE(v.isNull());
    EXPECT_FALSE(d->find(xAsObject(dict.get()), "Mass", &v));
}

TEST(NdCollections, DictionaryOfIntsAndOfUnions) {
    xrchandle<INFO_CountDict_T01> counts(INFO_CountDict_T01::createCapacity(4));
    counts->set("a", 1);
    counts->set("b", 2);
    // Setting an existing key replaces its value in place: the size stays 2, and position 0 now
    // holds 3.
    counts->set("a", 3);
    EXPECT_EQ(counts->size(), 2);
    int v = 0;
    EXPECT_TRUE(counts->getAt(0, &v));
    EXPECT_EQ(v, 3);
    // setAt changes the value at a position and leaves the key there alone, so "b" now finds 9.
    counts->setAt(1, 9);
    EXPECT_TRUE(counts->find("b", &v));
    EXPECT_EQ(v, 9);
    auto* d = xrttidictionary::cast(INFO_CountDict_T01::getClassRtti());
    EXPECT_STREQ(d->getValueType()->getName(), "int");
    xany any;
    EXPECT_TRUE(d->find(xAsObject(counts.get()), "b", &any));
    EXPECT_EQ(any.toInt(), 9);

    // Union values are kept by handle, so the lookup must return the same object.
    xrchandle<INFO_ChoiceDict_T01> choices(INFO_ChoiceDict_T01::create());
    xrchandle<INFO_Choice_T01_i> c(new INFO_Choice_T01_i());
    choices->set("c", c);
    xrchandle<INFO_Choice_T01> back;
    EXPECT_TRUE(choices->find("c", &back));
    EXPECT_EQ(back.get(), c.get());
    EXPECT_STREQ(
        xrttidictionary::cast(INFO_ChoiceDict_T01::getClassRtti())->getValueType()->getName(),
        "ndtest_t01::Choice_T01");
}

// Checks where elements land, which index is blamed when both are wrong, and what the descriptors
// report.
TEST(NdCollections, ArrayElementsByRowAndColumn) {
    xrchandle<INFO_Matrix_T01> m(INFO_Matrix_T01::create());
    EXPECT_EQ(m->get(0, 0), XREAL_NULL);  // elements start null
    // Gives each of the 12 cells a different value, so a mixed-up row and column would show: (3,
    // 2) holds 3 * 3 + 2 + 0.5 = 11.5. Halves are exact in binary, so plain equality is enough.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            m->set(r, c, r * 3 + c + 0.5);
    EXPECT_EQ(m->get(3, 2), 11.5);
    EXPECT_EQ(m->get(1, 0), 3.5);
    struct Case {
        int row, column;
        const char* type;
        int dimension, index;
    };
    // The order of the checks decides the answer, as in ndArrayPos: (-1, 5) reports the negative
    // row, not the column that is too large, and (9, 9) blames dimension 0, the row. For negative
    // indexes the dimension is not compared.
    const Case cases[] = {
        {4, 0, "arrayindex", 0, 4},  {0, 3, "arrayindex", 1, 3}, {-1, 5, "negative", -1, -1},
        {2, -7, "negative", -1, -7}, {9, 9, "arrayindex", 0, 9},
    };
    for (const Case& c : cases) {
        // Reading and writing must refuse the same positions in the same way.
        for (bool write : {false, true}) {
            const Raised r = raisedBy([&] {
                if (write)
                    m->set(c.row, c.column, 1.0);
                else
                    m->get(c.row, c.column);
            });
            EXPECT_EQ(r.type, c.type) << c.row << "," << c.column;
            EXPECT_EQ(r.index, c.index) << c.row << "," << c.column;
            if (r.type == "arrayindex") {
                EXPECT_EQ(r.dimension, c.dimension);
            }
        }
    }
    auto* d = xrttiarray::cast(INFO_Matrix_T01::getClassRtti());
    EXPECT_EQ(d->getRows(), 4);
    EXPECT_EQ(d->getColumns(), 3);
    EXPECT_STREQ(d->getElementType()->getName(), "real");
    EXPECT_EQ(d->at(xAsObject(m.get()), 3, 2).toReal(), 11.5);

    xrchandle<INFO_Grid_T01> g(INFO_Grid_T01::create());
    // An array of integers starts with its own null, XINT_NULL, in its elements.
    EXPECT_EQ(g->get(1, 1), XINT_NULL);
    g->set(1, 1, 4);
    EXPECT_EQ(xrttiarray::cast(INFO_Grid_T01::getClassRtti())->at(xAsObject(g.get()), 1, 1).toInt(),
              4);
}
