// The system's own neutral-data classes: the matrix and its index rules,
// the sequence and dictionary with their errors and reference balance, casts
// and downcasts, the required-dependency rule, factories and reflection.
//
// Divisions, in order:
//   1. The matrix
//   2. The sequence and the dictionary
//   3. Casts, downcasts, factories, the required rule, reflection
#include <gtest/gtest.h>

#include <ndmodel/deptype.h>

#include "nd3pobject_j01_wire.h"
#include "ndtest/ndtrace.h"
#include "support/j01fixtures.h"

using namespace ndtest;

namespace {

// Both constructor arguments are empty references, so the element carries no content. A call makes
// a new object, which lets the tests tell elements apart by pointer.
xrchandle<SystemParameters3p_J01> sysParams() {
    return xrchandle<SystemParameters3p_J01>(new SystemParameters3p_J01_i({}, {}));
}

// An element that counts the live objects of its kind.
class CountedParams : public SystemParameters3p_J01_i {
public:
    // Counts constructions minus destructions. It is shared by the whole program, so a test that
    // reads it sets it to zero first.
    static int live;
    CountedParams() : SystemParameters3p_J01_i({}, {}) { ++live; }
    // The override compiles because the base destructor is virtual. Deleting through a handle to
    // the interface's implementation therefore still reaches this decrement, which the balance
    // test depends on.
    ~CountedParams() override { --live; }
};
int CountedParams::live = 0;

// One class's mismatch text and its two downcasts.
struct CastRow {
    // The qualified class name that a failed cast must put into the exception's type name. It is
    // also compared with an object's reflected name to skip objects that really are of the class.
    const char* text;
    // Both functions return void* so that classes without a common pointer type fit into one
    // table. The results are good for comparing with null or with the marker, not for calling
    // methods.
    void* (*cast)(xobject*);
    void* (*tryCast)(xobject*);
};
// An operation of a collection that must fail: the exception, its index,
// whether it names the collection; the collection's size stays as it was.
struct IndexCase {
    const char* what;
    // The closures in the tables capture the test's locals by reference, so a table must be used
    // while those locals are alive.
    std::function<void()> op;
    const char* type;
    // Compared in every row, including the null-key rows, where no index is involved and 0 is
    // expected.
    int index;
    // False means that the carried object is not looked at. It does not assert that the exception
    // carries nothing.
    bool carriesSelf;
};
// Runs the failing operations one after another on the same collection and compares type, index
// and size after each. N is deduced from the array, so a new row needs no count. The size comes as
// a callable because it has to be read again after each operation; a plain number would hide a
// change.
template <std::size_t N>
void checkIndexCases(const IndexCase (&cases)[N], xobject* self, const std::function<int()>& size) {
    // Taken once before the first row. If one operation changes the size, the rows after it report
    // the difference too, so the first failing label is the one to look at.
    const int before = size();
    for (const IndexCase& c : cases) {
        const Raised r = raisedBy(c.op);
        EXPECT_EQ(r.type, c.type) << c.what;
        EXPECT_EQ(r.index, c.index) << c.what;
        if (c.carriesSelf) {
            EXPECT_EQ(r.carried, self) << c.what;
        }
        EXPECT_EQ(size(), before) << c.what;
    }
}

// The lambdas capture nothing, which is what allows them to convert to the plain function pointers
// of CastRow. A capture here would stop the conversion.
template <class C>
CastRow castRow(const char* text) {
    return {text, [](xobject* o) -> void* { return C::cast(o); },
            [](xobject* o) -> void* { return C::tryCast(o); }};
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. The matrix
// ---------------------------------------------------------------------------

TEST(OwnMatrix, ElementsLieRowByRowAndStartAtZero) {
    xrchandle<CompMatrix3p_J01> m(CompMatrix3p_J01::create());
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m->get(r, c), 0.0) << r << "," << c;
    // The values r * 3 + c are 0 to 11 with no repeats, so swapped indices or a column-wise layout
    // would show in the trace. For example (2, 1) gets 7 and must come out as the eighth line.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            m->set(r, c, r * 3 + c);
    // Written row by row: the position of (row, column) is row * 3 + column.
    const std::vector<std::string> trace = traceOf(xAsObject(m.get()));
    // A fatal check, because the loop below reads twelve entries without looking at the size.
    ASSERT_EQ(trace.size(), 12u);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(trace[static_cast<std::size_t>(k)], "real - " + std::to_string(k));
}

// The rows fix the order of the checks. Negative indices are looked for in both positions before
// the upper bounds: (5, -1) reports -1 although row 5 is too large as well. Within each kind the
// row wins: (-2, -3) reports -2, and (4, 3) reports dimension 0 with index 4.
TEST(OwnMatrix, IndicesOutOfRangeRaiseTheirErrorRowFirstAndChangeNothing) {
    const struct {
        int row, column;
        const char* type;  // "none": in range
        // Dimension 0 is the row and 1 the column. A negative index is reported with dimension -1,
        // so it does not tell which of the two was wrong. In rows marked "none" both numbers are
        // fillers and are not compared.
        int dimension, index;
    } cases[] = {
        {3, 2, "none", -1, 0},
        {1, 0, "none", -1, 0},
        {4, 0, "cipXInvalidArrayIndex", 0, 4},
        {0, 3, "cipXInvalidArrayIndex", 1, 3},
        {4, 3, "cipXInvalidArrayIndex", 0, 4},
        {2147483647, 0, "cipXInvalidArrayIndex", 0, 2147483647},
        {-1, 5, "cipXNegativeIndex", -1, -1},
        {5, -1, "cipXNegativeIndex", -1, -1},
        {-2, -3, "cipXNegativeIndex", -1, -2},
    };
    xrchandle<CompMatrix3p_J01> m(CompMatrix3p_J01::create());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        // Reading and writing are tried separately and must fail in the same way. The read comes
        // first, so it sees the matrix before 7.5 is written.
        const Raised g = raisedBy([&] { m->get(c.row, c.column); });
        const Raised s = raisedBy([&] { m->set(c.row, c.column, 7.5); });
        for (const Raised& r : {g, s}) {
            EXPECT_EQ(r.type, c.type);
            if (r.type != "none") {
                EXPECT_EQ(r.index, c.index);
                EXPECT_EQ(r.dimension, c.dimension);
            }
        }
        // For a valid position the write has to have taken effect. The element is then put back to
        // zero, because the final loop expects a matrix of zeros.
        if (std::string(c.type) == "none") {
            EXPECT_EQ(m->get(c.row, c.column), 7.5);
            m->set(c.row, c.column, 0.0);
        }
    }
    // Finds a refused write that landed in another element. Without a column check (0, 3) would go
    // to position 0 * 3 + 3 = 3, which is element (1, 0).
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m->get(r, c), 0.0);
}

TEST(OwnMatrix, ReflectionReadsElementsAsRealsWithTheSentinelsAsMarkers) {
    xrchandle<CompMatrix3p_J01> m(CompMatrix3p_J01::create());
    m->set(2, 1, 5.0);
    // The null and uninitialised sentinels are stored as ordinary doubles. Reflection has to turn
    // them into values of kind Null and Uninit instead of returning them as reals.
    m->set(0, 0, XREAL_NULL);
    m->set(0, 1, XREAL_UNINIT);
    auto* rtti = xrttiarray::cast(CompMatrix3p_J01::getClassRtti());
    ASSERT_NE(rtti, nullptr);
    EXPECT_STREQ(rtti->getName(), "nd3pobject_j01::CompMatrix3p_J01");
    EXPECT_EQ(rtti->getRows(), 4);
    EXPECT_EQ(rtti->getColumns(), 3);
    // Compared by pointer: the element type must be the shared descriptor of real, not an equal
    // copy.
    EXPECT_EQ(rtti->getElementType(), cipGetRtti_real());
    EXPECT_EQ(dumpValue(rtti->at(xAsObject(m.get()), 2, 1)), "5");
    EXPECT_EQ(rtti->at(xAsObject(m.get()), 0, 0).getKind(), xany::Null);
    EXPECT_EQ(rtti->at(xAsObject(m.get()), 0, 1).getKind(), xany::Uninit);
    // An element that was not set reads as a real, since the matrix starts with zeros and not with
    // the uninitialised sentinel.
    EXPECT_EQ(rtti->at(xAsObject(m.get()), 1, 1).getKind(), xany::Real);
}

// ---------------------------------------------------------------------------
// 2. The sequence and the dictionary
// ---------------------------------------------------------------------------

TEST(OwnCollections, SequenceOperationsAndTheirErrors) {
    xrchandle<SystemParameters3pSeq_J01> seq(SystemParameters3pSeq_J01::create());
    auto a = sysParams();
    // The same object is appended twice. Duplicates are kept, so the size is 2 and index 2 is the
    // first one outside for reading.
    seq->append(a);
    seq->append(a);
    xobject* self = xAsObject(seq.get());
    // A negative index raises cipXNegativeIndex without the collection, while reading at the size
    // raises cipXInvalidSeqIndex with it. A negative count given to remove is reported as a
    // negative index as well, with the count as its value.
    const IndexCase cases[] = {
        {"get -1", [&] { seq->get(-1); }, "cipXNegativeIndex", -1, false},
        {"get size", [&] { seq->get(2); }, "cipXInvalidSeqIndex", 2, true},
        {"set -1", [&] { seq->set(-1, a); }, "cipXNegativeIndex", -1, false},
        {"insert -1", [&] { seq->insert(-1, a); }, "cipXNegativeIndex", -1, false},
        {"insertAll -1", [&] { seq->insertAll(-1, seq.get()); }, "cipXNegativeIndex", -1, false},
        {"remove -1", [&] { seq->remove(-1, 1); }, "cipXNegativeIndex", -1, false},
        {"remove count -1", [&] { seq->remove(0, -1); }, "cipXNegativeIndex", -1, false},
    };
    checkIndexCases(cases, self, [&] { return seq->size(); });
    // A set at the end extends; insertAll of itself doubles it.
    seq->set(2, sysParams());
    EXPECT_EQ(seq->size(), 3);
    // Inserting the sequence into itself has to work from the contents before the call. With a, a,
    // s the result is a, then a, a, s, then a, s: six elements. Reading the source while it grows
    // would give another result or not end.
    seq->insertAll(1, seq.get());
    EXPECT_EQ(seq->size(), 6);
    EXPECT_EQ(seq->get(1).get(), seq->get(0).get());
    // A count that reaches past the end is cut down and raises nothing. From index 1 there are
    // five elements left, so asking for ten removes five and leaves the first.
    seq->remove(1, 10);
    EXPECT_EQ(seq->size(), 1);
    seq->removeAll();
    EXPECT_EQ(seq->size(), 0);
}

TEST(OwnCollections, ASetBeyondTheDeclaredRoomIsRefusedAndWritesNothing) {
    // With a declared capacity of 2 the set at index 2 fails, although the sequence made by
    // create() in the test above accepts a set at its end. The sets at 0 and 1 still extend the
    // empty sequence.
    xrchandle<SystemParameters3pSeq_J01> seq(SystemParameters3pSeq_J01::createCapacity(2));
    seq->set(0, sysParams());
    seq->set(1, sysParams());
    const Raised r = raisedBy([&] { seq->set(2, sysParams()); });
    EXPECT_EQ(r.type, "cipXInvalidSeqIndex");
    EXPECT_EQ(r.index, 2);
    EXPECT_EQ(r.carried, xAsObject(seq.get()));
    EXPECT_EQ(seq->size(), 2);
    // A huge index must be refused in the same way, without trying to grow the sequence up to it.
    EXPECT_EQ(raisedBy([&] { seq->set(2147483000, sysParams()); }).type, "cipXInvalidSeqIndex");
    EXPECT_EQ(seq->size(), 2);
}

TEST(OwnCollections, DictionaryOperationsAndTheirErrors) {
    xrchandle<SystemParameters3pDict_J01> dict(SystemParameters3pDict_J01::create());
    auto a = sysParams();
    dict->set("a", a);
    dict->set("b", sysParams());
    xobject* self = xAsObject(dict.get());
    xrchandle<SystemParameters3p_J01> out;
    xstring key;
    // Null keys raise cipXNull, and so does the pointer value 1, which is treated as a null marker
    // and must not be read as text. At the size, setAt and removeAt raise cipXInvalidDictIndex and
    // carry the dictionary.
    const IndexCase cases[] = {
        {"find null", [&] { dict->find(nullptr, &out); }, "cipXNull", 0, false},
        {"find marker", [&] { dict->find(reinterpret_cast<const char*>(1), &out); }, "cipXNull", 0,
         false},
        {"set null", [&] { dict->set(nullptr, a); }, "cipXNull", 0, false},
        {"getKeyAt -1", [&] { dict->getKeyAt(-1, &key); }, "cipXNegativeIndex", -1, false},
        {"getAt -1", [&] { dict->getAt(-1, &out); }, "cipXNegativeIndex", -1, false},
        {"setAt -1", [&] { dict->setAt(-1, a); }, "cipXNegativeIndex", -1, false},
        {"setAt size", [&] { dict->setAt(2, a); }, "cipXInvalidDictIndex", 2, true},
        {"removeAt -1", [&] { dict->removeAt(-1); }, "cipXNegativeIndex", -1, false},
        {"removeAt size", [&] { dict->removeAt(2); }, "cipXInvalidDictIndex", 2, true},
    };
    checkIndexCases(cases, self, [&] { return dict->size(); });
    // Reading a key at the size returns false, unlike setAt and removeAt at the same index, which
    // raise. A missing key in find is likewise an ordinary false.
    EXPECT_FALSE(dict->getKeyAt(2, &key));
    EXPECT_FALSE(dict->find("c", &out));
    ASSERT_TRUE(dict->find("a", &out));
    EXPECT_EQ(out.get(), a.get());
    ASSERT_TRUE(dict->getKeyAt(1, &key));
    EXPECT_EQ(key.view(), "b");
    // Replaces the value at position 1 and leaves the number of entries alone. The value read back
    // must be the same object a, which is now held under both keys.
    dict->setAt(1, a);
    ASSERT_TRUE(dict->getAt(1, &out));
    EXPECT_EQ(out.get(), a.get());
    EXPECT_TRUE(dict->remove("a"));
    // Removing a key that is no longer there returns false and raises nothing. After the first
    // removal "b" has moved from position 1 to 0, which is why removeAt(0) below empties the
    // dictionary.
    EXPECT_FALSE(dict->remove("a"));
    EXPECT_TRUE(dict->removeAt(0));
    EXPECT_EQ(dict->size(), 0);
}

TEST(OwnCollections, ElementsAreReleasedOnceWhateverHappensToThem) {
    // Set before the inner block, whose end destroys the collections. The balance can be read
    // after that block, when their references are gone.
    CountedParams::live = 0;
    {
        xrchandle<SystemParameters3pSeq_J01> seq(SystemParameters3pSeq_J01::create());
        xrchandle<SystemParameters3pDict_J01> dict(SystemParameters3pDict_J01::create());
        for (int i = 0; i < 5; ++i) {
            xrchandle<SystemParameters3p_J01> e(new CountedParams());
            seq->append(e);
            // The keys run 0, 1, 2, 0, 1, so the last two rounds replace the values of the first
            // two. The replaced objects stay alive here because the sequence still refers to them.
            dict->set(std::to_string(i % 3).c_str(), e);  // replaces some
        }
        // The first element was already replaced in the dictionary under "0", so this drops its
        // last reference and destroys it. Six objects have been made by now and five are alive.
        seq->set(0, xrchandle<SystemParameters3p_J01>(new CountedParams()));  // replaces one
        // Doubles five references to ten without making new elements, and the removal below takes
        // three away. Copying and removing must each adjust the reference counts, or the final
        // balance is off.
        seq->insertAll(2, seq.get());
        seq->remove(0, 3);
        // Index 99 and position 9 lie outside both collections. The exceptions are swallowed here,
        // because what counts is that the failing path neither keeps nor drops a reference.
        raisedBy([&] { seq->get(99); });
        raisedBy([&] { dict->setAt(9, {}); });
        dict->removeAt(0);
        // Shows that the counter really moved. Without this the zero after the block would also
        // hold if no counted element had been stored.
        EXPECT_GT(CountedParams::live, 0);
    }
    // A positive rest means a reference was kept too long, a negative one that an element was
    // destroyed too often.
    EXPECT_EQ(CountedParams::live, 0);
}

// ---------------------------------------------------------------------------
// 3. Casts, downcasts, factories, the required rule, reflection
// ---------------------------------------------------------------------------

TEST(OwnClasses, DowncastsAcceptTheClassItsImportedBaseAndXobjectOnly) {
    // Nine objects are tried against twelve target classes. An own model descriptor, for instance,
    // must answer to three of them: its own class, its imported base and xobject. The imported
    // descriptor must not answer to the own class, since a downcast does not turn a base object
    // into a derived one.
    xrchandle<ModelDescriptor3p_J01> md(
        new ModelDescriptor3p_J01_i(xstring("n"), xstring("l"), xstring("t"), xstring("s")));
    xrchandle<Dependency3p_J01> dep(
        new Dependency3p_J01_i({}, xstring(), xstring(), 0, xstring(), 0, 0, {}, xstring(), {}));
    xrchandle<GenericInstanceRelationship3p_J01> gir(
        new GenericInstanceRelationship3p_J01_i(xstring("i"), xstring("i.prt"), {}));
    xrchandle<SystemParameters3p_J01> sp = sysParams();
    xrchandle<CompMatrix3p_J01> mx(CompMatrix3p_J01::create());
    xrchandle<SystemParameters3pSeq_J01> seq(SystemParameters3pSeq_J01::create());
    xrchandle<SystemParameters3pDict_J01> dict(SystemParameters3pDict_J01::create());
    auto imported = descriptor("n", "l", "t", "s");
    auto unrelated = parameter("p", {});

    const struct {
        const char* name;
        xobject* obj;
        const char* imports;  // the imported base's descriptor name, or ""
    } objects[] = {
        {"nd3pobject_j01::ModelDescriptor3p_J01", xAsObject(md.get()),
         "ndpobject_j01::ModelDescriptor_J01"},
        {"nd3pobject_j01::Dependency3p_J01", xAsObject(dep.get()), "ndpobject_j01::Dependency_J01"},
        {"nd3pobject_j01::GenericInstanceRelationship3p_J01", xAsObject(gir.get()),
         "ndpobject_j01::GenericInstanceRelationship_J01"},
        {"nd3pobject_j01::SystemParameters3p_J01", xAsObject(sp.get()), ""},
        {"nd3pobject_j01::CompMatrix3p_J01", xAsObject(mx.get()), ""},
        {"nd3pobject_j01::SystemParameters3pSeq_J01", xAsObject(seq.get()), ""},
        {"nd3pobject_j01::SystemParameters3pDict_J01", xAsObject(dict.get()), ""},
        {"ndpobject_j01::ModelDescriptor_J01", xAsObject(imported.get()), ""},
        {"ndpobject_j01::Parameter_J01", xAsObject(unrelated.get()), ""},
    };
    const xrtti* targets[] = {ModelDescriptor3p_J01::getClassRtti(),
                              Dependency3p_J01::getClassRtti(),
                              GenericInstanceRelationship3p_J01::getClassRtti(),
                              SystemParameters3p_J01::getClassRtti(),
                              CompMatrix3p_J01::getClassRtti(),
                              SystemParameters3pSeq_J01::getClassRtti(),
                              SystemParameters3pDict_J01::getClassRtti(),
                              ND_ModelDescriptor_J01::getClassRtti(),
                              ND_Dependency_J01::getClassRtti(),
                              ND_GenericInstanceRelationship_J01::getClassRtti(),
                              ND_Parameter_J01::getClassRtti(),
                              cipGetRtti_object()};
    for (const auto& o : objects) {
        for (const xrtti* t : targets) {
            const std::string tn = t->getName();
            // The expectation is worked out from names alone, so it does not lean on the
            // inheritance data under test. A new class needs a row in both tables and its imported
            // base filled in.
            const bool expected = tn == o.name || tn == o.imports || tn == "xobject";
            void* p = o.obj->dyndowncast(static_cast<const xrttiobject*>(t));
            EXPECT_EQ(p != nullptr, expected) << o.name << " as " << tn;
        }
        // The reflected class is that of the object itself, also when it is held through a handle
        // to an interface.
        EXPECT_STREQ(o.obj->giveRtti()->getName(), o.name);
    }
    // The imported view is the object seen as the imported interface.
    EXPECT_EQ(md->dyndowncast(ND_ModelDescriptor_J01::getClassRtti()),
              static_cast<ND_ModelDescriptor_J01*>(md.get()));
}

TEST(OwnClasses, CastsRaiseTheClassTextAndLetNullAndTheMarkerPass) {
    xrchandle<ModelDescriptor3p_J01> md(
        new ModelDescriptor3p_J01_i(xstring("n"), xstring("l"), xstring("t"), xstring("s")));
    xrchandle<CompMatrix3p_J01> mx(CompMatrix3p_J01::create());
    // Two objects of different classes guarantee at least one wrong object for each row. The
    // matrix and the model descriptor are skipped for their own class, and the other five classes
    // are tried with both.
    xobject* wrongs[] = {xAsObject(md.get()), xAsObject(mx.get())};
    const CastRow classes[] = {
        castRow<CompMatrix3p_J01>("nd3pobject_j01::CompMatrix3p_J01"),
        castRow<Dependency3p_J01>("nd3pobject_j01::Dependency3p_J01"),
        castRow<ModelDescriptor3p_J01>("nd3pobject_j01::ModelDescriptor3p_J01"),
        castRow<GenericInstanceRelationship3p_J01>(
            "nd3pobject_j01::GenericInstanceRelationship3p_J01"),
        castRow<SystemParameters3p_J01>("nd3pobject_j01::SystemParameters3p_J01"),
        castRow<SystemParameters3pSeq_J01>("nd3pobject_j01::SystemParameters3pSeq_J01"),
        castRow<SystemParameters3pDict_J01>("nd3pobject_j01::SystemParameters3pDict_J01"),
    };
    // A small number that is no object address. The casts have to hand it back unchanged before
    // they touch the object, because reading through it would crash.
    xobject* marker = reinterpret_cast<xobject*>(22);
    for (const auto& c : classes) {
        EXPECT_EQ(c.cast(nullptr), nullptr) << c.text;
        EXPECT_EQ(c.cast(marker), static_cast<void*>(marker)) << c.text;
        EXPECT_EQ(c.tryCast(marker), static_cast<void*>(marker)) << c.text;
        for (xobject* w : wrongs) {
            if (std::string(w->giveRtti()->getName()) == c.text)
                continue;
            // The two casts differ in how they refuse: cast raises with the name of the wanted
            // class, while tryCast returns null for the same object.
            const Raised r = raisedBy([&] { c.cast(w); });
            EXPECT_EQ(r.type, "cipXTypeMismatch") << c.text;
            EXPECT_EQ(r.typeName, c.text);
            EXPECT_EQ(c.tryCast(w), nullptr) << c.text;
        }
    }
}

TEST(OwnClasses, RequiredDependencyAlsoForType776) {
    // The imported rule: bit 0x001 of DepType (ndmodel/deptype.h).
    const struct {
        // 776 is 0x308, with the lowest bit clear, so the imported rule says no and the own class
        // says yes. 775 and 777 are odd and count under both rules. 0x308 | 0x400 is 1800 and
        // stays false, which shows that the own rule compares the whole number and does not test
        // for contained bits.
        int depType;
        bool imported;
    } cases[] = {{0, false},         {1, true},
                 {776, false},       {777, true},
                 {775, true},        {0x308 | 0x400, false},
                 {XINT_NULL, false}, {XINT_UNINIT, false},
                 {-776, false}};
    for (const auto& c : cases) {
        // The two constructors take DepType at different places, second here and sixth in the own
        // class. Both objects get the same number, so a difference in the flag comes from the
        // rule.
        xrchandle<ND_Dependency_J01> plain(new ND_Dependency_J01_i(
            {}, c.depType, xstring(), 0, 0, xstring(), xstring(), xstring(), {}));
        xrchandle<Dependency3p_J01> own(new Dependency3p_J01_i(
            {}, xstring(), xstring(), 0, xstring(), c.depType, 0, {}, xstring(), {}));
        EXPECT_EQ(plain->getIsRequiredDependency(), c.imported) << c.depType;
        EXPECT_EQ(own->getIsRequiredDependency(), c.imported || c.depType == 776) << c.depType;
        // The other derived flags are the imported ones.
        EXPECT_EQ(own->getIsMemberDependency(), plain->getIsMemberDependency()) << c.depType;
    }
}

TEST(OwnClasses, FactoriesPresetNullsAndConstructorsKeepTheirOrder) {
    // The raw pointer goes into a handle at once, which then owns the object. The pointer stays in
    // use for the checks and is valid as long as the handle lives.
    auto* dep = static_cast<Dependency3p_J01_i*>(Dependency3p_J01_i::_s11n_create(nullptr));
    xrchandle<Dependency3p_J01> held(dep);
    // The integers start as the null sentinel and not as 0, so a field that was never filled can
    // be told from one holding zero.
    EXPECT_EQ(dep->getComponentId(), XINT_NULL);
    EXPECT_EQ(dep->getDepType(), XINT_NULL);
    EXPECT_EQ(dep->getCount(), XINT_NULL);
    EXPECT_EQ(dep->getToModelDescriptor().get(), nullptr);
    EXPECT_EQ(dep->getParameters().get(), nullptr);
    EXPECT_EQ(dep->getComponentMatrix().get(), nullptr);

    xrchandle<CompMatrix3p_J01> mx(CompMatrix3p_J01::create());
    // Neighbouring arguments of the same type get different values, such as 12, 9 and 3 for the
    // numbers. Two swapped parameters would still compile but fail here.
    xrchandle<Dependency3p_J01> full(
        new Dependency3p_J01_i(descriptor("to", "l", "t", "s"), xstring("to.prt"), xstring("lib"),
                               12, xstring("TO_1"), 9, 3, {}, xstring("why"), mx));
    EXPECT_EQ(full->getToModelNameAsStored().view(), "to.prt");
    EXPECT_EQ(full->getToLibraryNameAsStored().view(), "lib");
    EXPECT_EQ(full->getComponentId(), 12);
    EXPECT_EQ(full->getComponentName().view(), "TO_1");
    EXPECT_EQ(full->getDepType(), 9);
    EXPECT_EQ(full->getCount(), 3);
    EXPECT_EQ(full->getReason().view(), "why");
    // The dependency keeps a reference to the given matrix and not a copy, so a later change to
    // the matrix shows through both.
    EXPECT_EQ(full->getComponentMatrix().get(), mx.get());

    xrchandle<ModelDescriptor3p_J01> md(
        new ModelDescriptor3p_J01_i(xstring("name"), xstring("lib"), xstring("type"), xstring()));
    EXPECT_EQ(md->getName().view(), "name");
    EXPECT_EQ(md->getLibraryName().view(), "lib");
    EXPECT_EQ(md->getType().view(), "type");
    // A default-built string stays null on its way through the constructor and does not turn into
    // an empty text.
    EXPECT_TRUE(md->getSubType().isNull());

    auto* sp =
        static_cast<SystemParameters3p_J01_i*>(SystemParameters3p_J01_i::_s11n_create(nullptr));
    xrchandle<SystemParameters3p_J01> spHeld(sp);
    EXPECT_EQ(sp->getParameters().get(), nullptr);
    EXPECT_EQ(sp->getParamsToIgnoreIfRequired().get(), nullptr);
}

TEST(OwnClasses, ReflectionDescriptors) {
    const struct {
        xrtti* rtti;
        const char* name;
        xrttikind kind;
        const char* base;
        // Lists the attributes the class itself adds. The dependency shows one, although it
        // inherits more fields from its imported base.
        std::vector<std::string> attrs;  // name:flag
    } golden[] = {
        {CompMatrix3p_J01::getClassRtti(),
         "nd3pobject_j01::CompMatrix3p_J01",
         xrttikind::Array,
         "",
         {}},
        {Dependency3p_J01::getClassRtti(),
         "nd3pobject_j01::Dependency3p_J01",
         xrttikind::Struct,
         "ndpobject_j01::Dependency_J01",
         {"ComponentMatrix:1"}},
        {ModelDescriptor3p_J01::getClassRtti(),
         "nd3pobject_j01::ModelDescriptor3p_J01",
         xrttikind::Struct,
         "ndpobject_j01::ModelDescriptor_J01",
         {}},
        {GenericInstanceRelationship3p_J01::getClassRtti(),
         "nd3pobject_j01::GenericInstanceRelationship3p_J01",
         xrttikind::Struct,
         "ndpobject_j01::GenericInstanceRelationship_J01",
         {}},
        {SystemParameters3p_J01::getClassRtti(),
         "nd3pobject_j01::SystemParameters3p_J01",
         xrttikind::Struct,
         "",
         {"Parameters:0", "ParamsToIgnoreIfRequired:1"}},
        {SystemParameters3pSeq_J01::getClassRtti(),
         "nd3pobject_j01::SystemParameters3pSeq_J01",
         xrttikind::Sequence,
         "",
         {}},
        {SystemParameters3pDict_J01::getClassRtti(),
         "nd3pobject_j01::SystemParameters3pDict_J01",
         xrttikind::Dictionary,
         "",
         {}},
    };
    for (const auto& g : golden) {
        SCOPED_TRACE(g.name);
        EXPECT_STREQ(g.rtti->getName(), g.name);
        EXPECT_EQ(g.rtti->getKind(), g.kind);
        // The lookup by name must return the very same descriptor. A second one registered under
        // the name would break comparisons by pointer.
        EXPECT_EQ(cipRttiFindInMap(g.name), g.rtti);
        auto* obj = xrttiobject::cast(g.rtti);
        // Classes without a base are compared as an empty text, so getBase(0) is not called when
        // the count is zero.
        EXPECT_EQ(std::string(obj->getBaseCount() ? obj->getBase(0)->getName() : ""), g.base);
        std::vector<std::string> attrs;
        // The array, sequence and dictionary descriptors are not structs. They skip this block,
        // and their attribute list stays empty as the table expects.
        if (auto* s = xrttistruct::cast(g.rtti)) {
            for (int i = 0; i < s->getAttributeCount(); ++i)
                attrs.push_back(std::string(s->getAttribute(i)->getName()) + ":" +
                                std::to_string(s->getAttribute(i)->getFlag()));
        }
        EXPECT_EQ(attrs, g.attrs);
    }
    // The collections must refer to the registered element class by pointer, since type checks on
    // elements start from this descriptor.
    EXPECT_EQ(xrttisequence::cast(SystemParameters3pSeq_J01::getClassRtti())->getElementType(),
              SystemParameters3p_J01::getClassRtti());
    EXPECT_EQ(xrttidictionary::cast(SystemParameters3pDict_J01::getClassRtti())->getValueType(),
              SystemParameters3p_J01::getClassRtti());
}
