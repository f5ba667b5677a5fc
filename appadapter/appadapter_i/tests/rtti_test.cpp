// Descriptors, casts and reading callbacks of the generated test module.
// Expected names, orders and flags are written out here by hand.
//
// Divisions of this file, in order:
//   The zoo and the cast table    one object per class; which targets accept it
//   Casts                         softcast/cast matrix, refused casts
//   Exceptions                    downcasts through ancestors, catching by level
//   Descriptors                   built and registered once; attribute rows
//   Getters                       markers read as null and uninitialised values
//   Collection callbacks          sequence and dictionary reading through reflection
#include <cstring>

#include "bindtest_support.h"

namespace {

// The marker for "uninitialised", a pointer distinct from null. The tests compare its address or
// pass it to a cast, and do not look inside it.
xobject* uninit() { return xUninitObject(); }

// One object of each class of the test module.
struct Zoo {
    // The handles own the objects. The matrix test keeps plain pointers to them, so the zoo has to
    // outlive every use of those pointers.
    xrchandle<Leaf_T> leaf{new Leaf_T_i("n", xstring(), 1, 1, 2.5, xany())};
    xrchandle<Node_T> node{new Node_T_i(nullptr, nullptr, "t", nullptr, 7)};
    xrchandle<LeafSeq_T> seq{LeafSeq_T::create()};
    xrchandle<LeafDict_T> dict{LeafDict_T::create()};
    xrchandle<Gadget_T> gadget{new Gadget_T_i()};
    // The two exceptions are turned into an xobject* with xAsObject, while the objects above
    // convert implicitly.
    xrchandle<XBindSub> sub{new XBindSub_i("d", nullptr, 3, nullptr)};
    xrchandle<XOther> other{new XOther_i("o")};
};

// Which objects of the zoo each target type accepts.
struct CastRow {
    // Compared as text with the type name carried by the mismatch exception, so it must be spelled
    // exactly like the registered name, namespace included.
    const char* target;
    // Returning void* lets rows for unrelated classes share one table. The typed result becomes
    // void* only after the cast, so the address of the right subobject survives.
    std::function<void*(xobject*)> softcast;
    std::function<void*(xobject*)> cast;
    // Keys into the matrix test's object list. An object not named here must be refused, so a new
    // compatible class has to be added to each row that accepts it.
    std::vector<std::string> accepts;
};

// Eight targets meet seven objects, which gives 56 pairs: 8 accepted and 48 refused. Only "sub"
// appears in two rows, since an XBindSub is also an XBind.
std::vector<CastRow> castRows() {
    return {
        {"bindtest::Leaf_T",
         [](xobject* o) { return static_cast<void*>(Leaf_T::softcast(o)); },
         [](xobject* o) { return static_cast<void*>(Leaf_T::cast(o)); },
         {"leaf"}},
        {"bindtest::Node_T",
         [](xobject* o) { return static_cast<void*>(Node_T::softcast(o)); },
         [](xobject* o) { return static_cast<void*>(Node_T::cast(o)); },
         {"node"}},
        {"bindtest::LeafSeq_T",
         [](xobject* o) { return static_cast<void*>(LeafSeq_T::softcast(o)); },
         [](xobject* o) { return static_cast<void*>(LeafSeq_T::cast(o)); },
         {"seq"}},
        {"bindtest::LeafDict_T",
         [](xobject* o) { return static_cast<void*>(LeafDict_T::softcast(o)); },
         [](xobject* o) { return static_cast<void*>(LeafDict_T::cast(o)); },
         {"dict"}},
        {"bindtest::Gadget_T",
         [](xobject* o) { return static_cast<void*>(Gadget_T::softcast(o)); },
         [](xobject* o) { return static_cast<void*>(Gadget_T::cast(o)); },
         {"gadget"}},
        {"bindtest::XBind",
         [](xobject* o) { return static_cast<void*>(XBind::softcast(o)); },
         [](xobject* o) { return static_cast<void*>(XBind::cast(o)); },
         {"sub"}},
        {"bindtest::XBindSub",
         [](xobject* o) { return static_cast<void*>(XBindSub::softcast(o)); },
         [](xobject* o) { return static_cast<void*>(XBindSub::cast(o)); },
         {"sub"}},
        {"bindtest::XOther",
         [](xobject* o) { return static_cast<void*>(XOther::softcast(o)); },
         [](xobject* o) { return static_cast<void*>(XOther::cast(o)); },
         {"other"}},
    };
}

// The address each accepted object must come back as.
void* expectedView(const Zoo& z, const std::string& target, const std::string& obj) {
    // Each branch lets the compiler convert the typed pointer to the target class before it decays
    // to void*. That gives a reference address that does not depend on the runtime cast under
    // test. Call it for accepted pairs only, because it does not check that the target fits the
    // object.
    if (obj == "leaf")
        return static_cast<Leaf_T*>(z.leaf.get());
    if (obj == "node")
        return static_cast<Node_T*>(z.node.get());
    if (obj == "seq")
        return static_cast<LeafSeq_T*>(z.seq.get());
    if (obj == "dict")
        return static_cast<LeafDict_T*>(z.dict.get());
    if (obj == "gadget")
        return static_cast<Gadget_T*>(z.gadget.get());
    if (obj == "other")
        return static_cast<XOther*>(z.other.get());
    // Here the target matters as well as the object: the XBind part need not start at the same
    // address as the whole XBindSub.
    if (target == "bindtest::XBind")
        return static_cast<XBind*>(z.sub.get());
    // The fallback for whatever is left. An object name without a branch above would also end up
    // here and yield the address of "sub".
    return static_cast<XBindSub*>(z.sub.get());
}

}  // namespace

// Runs every target against every object. Both cast forms must agree on acceptance; on refusal
// softcast returns null, while cast raises a mismatch.
TEST(BindRtti, CastAndSoftcastMatrix) {
    Zoo z;
    const std::vector<std::pair<std::string, xobject*>> objects = {
        {"leaf", z.leaf.get()},
        {"node", z.node.get()},
        {"seq", z.seq.get()},
        {"dict", z.dict.get()},
        {"gadget", z.gadget.get()},
        {"sub", xAsObject(z.sub.get())},
        {"other", xAsObject(z.other.get())}};
    for (const CastRow& row : castRows()) {
        // Null and the uninitialised object pass unchanged, without an exception.
        EXPECT_EQ(row.softcast(nullptr), nullptr) << row.target;
        EXPECT_EQ(row.cast(nullptr), nullptr) << row.target;
        EXPECT_EQ(row.softcast(uninit()), static_cast<void*>(uninit())) << row.target;
        EXPECT_EQ(row.cast(uninit()), static_cast<void*>(uninit())) << row.target;
        for (const auto& entry : objects) {
            const auto& name = entry.first;
            const auto& obj = entry.second;  // a plain name: lambdas below capture it
            const bool accepted =
                std::find(row.accepts.begin(), row.accepts.end(), name) != row.accepts.end();
            // The checks below have no message of their own; this adds the pair, such as
            // "bindtest::XBind <- leaf", to any failure in this round.
            SCOPED_TRACE(std::string(row.target) + " <- " + name);
            if (accepted) {
                void* want = expectedView(z, row.target, name);
                // Comparing addresses, not just testing for non-null, catches a cast that returns
                // the wrong subobject of the right object.
                EXPECT_EQ(row.softcast(obj), want);
                EXPECT_EQ(row.cast(obj), want);
                continue;
            }
            EXPECT_EQ(row.softcast(obj), nullptr);
            // Start values that no correct refusal produces. If cast returned normally, the
            // handler would not run and "none" would fail the comparison below.
            std::string typeName = "none";
            xobject* carried = nullptr;
            xtry<cipXTypeMismatch>([&] { row.cast(obj); },
                                   [&](cipXTypeMismatch* e) {
                                       // The name is copied out as a std::string, so it no longer
                                       // depends on the exception. The object is kept as a bare
                                       // pointer, which is enough because the zoo still owns it.
                                       typeName = e->getTypeName().str();
                                       carried = e->getCipObject().toObject();
                                   });
            // The exception names the wanted type, not the class of the object that was refused.
            EXPECT_EQ(typeName, row.target);
            EXPECT_EQ(carried, obj);
        }
    }
}

// A refused cast of an object that nobody references yet (fresh from a
// factory) leaves it to its creator: dropping the exception must not free it.
TEST_F(BindTest, RefusedCastOfAnUnreferencedObjectLeavesItAlive) {
    // Deliberately a raw pointer: the count has to be 0 when the cast is refused. With a handle
    // here, the exception's reference would not be the last one and the test would prove nothing.
    auto* gadget = new CountedGadget("fresh");
    const Raised r = raisedBy([&] { Leaf_T::cast(gadget); });
    EXPECT_EQ(r.type, "other");
    EXPECT_TRUE(Graveyard::log().empty());
    // Back at 0 with an empty log: a reference taken for the exception was given up without
    // destroying the object.
    EXPECT_EQ(gadget->getRefCount(), 0);
    // The handle raises the count from 0 to 1 and clearing it brings it back to 0, this time
    // destroying the gadget. A single "fresh" in the log shows it was destroyed exactly once.
    xrchandle<Gadget_T> owner(gadget);  // the creator stores it after all
    owner = nullptr;
    EXPECT_EQ(Graveyard::log(), (std::vector<std::string>{"fresh"}));
}

TEST(BindRtti, ExceptionDowncastsThroughItsAncestors) {
    xrchandle<XBindSub> sub(new XBindSub_i("boom", nullptr, 4, nullptr));
    xobject* o = xAsObject(sub.get());
    // The expected side converts to the base class first and to void* second. Going straight to
    // void* would give the start of the whole object, which can differ from the base part.
    EXPECT_EQ(o->dyndowncast(cipXException::getClassRtti()),
              static_cast<void*>(static_cast<cipXException*>(sub.get())));
    EXPECT_EQ(o->dyndowncast(XBind::getClassRtti()),
              static_cast<void*>(static_cast<XBind*>(sub.get())));
    EXPECT_EQ(o->dyndowncast(XBindSub::getClassRtti()), static_cast<void*>(sub.get()));
    // The root object descriptor gives back the very pointer the call was made on.
    EXPECT_EQ(o->dyndowncast(cipGetRtti_object()), static_cast<void*>(o));
    EXPECT_EQ(o->dyndowncast(XOther::getClassRtti()), nullptr);
    EXPECT_EQ(o->dyndowncast(Leaf_T::getClassRtti()), nullptr);
    // XOther is a cipXException but not an XBind.
    xrchandle<XOther> other(new XOther_i("x"));
    EXPECT_NE(cipXException::softcast(xAsObject(other.get())), nullptr);
    EXPECT_EQ(XBind::softcast(xAsObject(other.get())), nullptr);
}

TEST(BindRtti, ThrownExceptionIsCaughtAtEveryLevelWithItsFields) {
    xrchandle<LeafSeq_T> leaves(LeafSeq_T::create());
    std::string caughtAs;
    xtry<XBind>(
        [&] {
            // Thrown as the derived XBindSub but caught as XBind, so the handler has to be found
            // through the base class.
            xthrow(xrcunihandle<xthrowable>(new XBindSub_i("went wrong", leaves, 12, nullptr)));
        },
        [&](XBind* e) {
            caughtAs = e->getDescription().str();
            EXPECT_EQ(e->getLeaves().get(), leaves.get());
            // Recovers the derived class from the base pointer to reach the code, which belongs to
            // XBindSub.
            XBindSub* s = XBindSub::cast(xAsObject(e));
            // Inside the lambda this assertion leaves only the handler; the checks after xtry
            // still run.
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->getCode(), 12);
        });
    EXPECT_EQ(caughtAs, "went wrong");
    EXPECT_EQ(leaves->getRefCount(), 1);  // the exception's reference is gone
}

TEST(BindRtti, DescriptorsAreBuiltOnceAndRegisteredOnce) {
    // The first call makes sure the module's types are already counted, whichever tests ran
    // earlier. Only then does an unchanged count after the second call show that nothing is
    // registered twice.
    registerTypes_bindtest();
    const int before = cipRttiMapCount();
    registerTypes_bindtest();
    EXPECT_EQ(cipRttiMapCount(), before);
    EXPECT_EQ(Leaf_T::getClassRtti(), Leaf_T::getClassRtti());
    // An instance reports the same descriptor as its interface class. The lines below check that
    // the implementation classes share it too.
    EXPECT_EQ(Leaf_T_i(xstring(""), xstring(), 0, 0, 0.0, xany()).giveRtti(),
              Leaf_T::getClassRtti());
    EXPECT_EQ(LeafSeq_T_i::getClassRtti(), LeafSeq_T::getClassRtti());
    EXPECT_EQ(Gadget_T_i::getClassRtti(), Gadget_T::getClassRtti());
    const char* names[] = {
        "bindtest::Leaf_T",      "bindtest::Node_T",       "bindtest::LeafSeq_T",
        "bindtest::LeafDict_T",  "bindtest::LeafSeqSeq_T", "bindtest::LeafSeqDict_T",
        "bindtest::GadgetSeq_T", "bindtest::GadgetDict_T", "bindtest::Gadget_T",
        "bindtest::XBind",       "bindtest::XBindSub",     "bindtest::XOther"};
    for (const char* n : names) {
        xrtti* d = cipRttiFindInMap(n);
        ASSERT_NE(d, nullptr) << n;
        EXPECT_STREQ(d->getName(), n);
        EXPECT_EQ(d->getFlag(), 1) << n;
        // A lookup by name returns a single entry and would hide a duplicate, so the whole map is
        // walked and matching names are counted.
        int seen = 0;
        for (xrtti* e : cipRttiMapEntries())
            seen += std::strcmp(e->getName(), n) == 0;
        EXPECT_EQ(seen, 1) << n;
    }
}

TEST(BindRtti, StructDescriptorListsAttributesInOrder) {
    struct Attr {
        const char* name;
        xrtti* type;
        int flag;
    };
    const std::vector<Attr> leaf = {
        {"Name", cipGetRtti_string(), 0}, {"Label", cipGetRtti_string(), 1},
        {"Count", cipGetRtti_int(), 1},   {"On", cipGetRtti_bool(), 0},
        {"Weight", cipGetRtti_real(), 1}, {"Extra", cipGetRtti_any(), 1}};
    // Leaf and Peer have the same type but different flags: the flag belongs to the attribute, not
    // to the type.
    const std::vector<Attr> node = {{"Leaf", Leaf_T::getClassRtti(), 0},
                                    {"Leaves", LeafSeq_T::getClassRtti(), 1},
                                    {"Title", cipGetRtti_string(), 0},
                                    {"Peer", Leaf_T::getClassRtti(), 1},
                                    {"Serial", cipGetRtti_int(), 0}};
    for (auto [desc, attrs] :
         {std::pair{Leaf_T::getClassRtti(), leaf}, std::pair{Node_T::getClassRtti(), node}}) {
        auto* s = xrttistruct::cast(desc);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getBaseCount(), 0);
        // Stops the test on a length mismatch, because the loop indexes the handwritten list with
        // the descriptor's count.
        ASSERT_EQ(s->getAttributeCount(), static_cast<int>(attrs.size()));
        for (int i = 0; i < s->getAttributeCount(); ++i) {
            // Names are compared by content, types by pointer. The latter works because each class
            // has a single descriptor.
            EXPECT_STREQ(s->getAttribute(i)->getName(), attrs[i].name);
            EXPECT_EQ(s->getAttribute(i)->getType(), attrs[i].type) << attrs[i].name;
            EXPECT_EQ(s->getAttribute(i)->getFlag(), attrs[i].flag) << attrs[i].name;
        }
    }
    // An exception names its direct base and only its own attributes.
    auto* sub = xrttistruct::cast(XBindSub::getClassRtti());
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->getBaseCount(), 1);
    EXPECT_EQ(sub->getBase(0), XBind::getClassRtti());
    // Leaves is inherited from XBind and so is not counted here; a reader who wants all attributes
    // has to follow the bases too.
    ASSERT_EQ(sub->getAttributeCount(), 2);
    EXPECT_STREQ(sub->getAttribute(0)->getName(), "Code");
    EXPECT_STREQ(sub->getAttribute(1)->getName(), "Last");
    auto* xbind = xrttistruct::cast(XBind::getClassRtti());
    EXPECT_EQ(xbind->getBase(0), cipXException::getClassRtti());
    // Collections: element types.
    EXPECT_EQ(xrttisequence::cast(LeafSeq_T::getClassRtti())->getElementType(),
              Leaf_T::getClassRtti());
    EXPECT_EQ(xrttisequence::cast(LeafSeqSeq_T::getClassRtti())->getElementType(),
              LeafSeq_T::getClassRtti());
    EXPECT_EQ(xrttidictionary::cast(GadgetDict_T::getClassRtti())->getValueType(),
              Gadget_T::getClassRtti());
    EXPECT_EQ(xrttisequence::cast(LeafSeq_T::getClassRtti())->getElementFlag(), 0);
}

TEST(BindRtti, GettersTurnMarkersIntoNullAndUninitialisedValues) {
    auto* s = xrttistruct::cast(Leaf_T::getClassRtti());
    // Reads through the descriptor's getter instead of the typed accessor, so the value passes
    // through the conversion to xany that is being tested.
    auto read = [&](Leaf_T* leaf, const char* attr) {
        return s->findAttribute(attr)->getValue(leaf);
    };
    struct Row {
        std::function<void(Leaf_T*)> set;
        const char* attr;
        xany::Kind kind;
    };
    // Markers are single reserved values, not ranges. For Count, 0x80000000 is -2147483648 and
    // reads as null, 0x80000001 is -2147483647 and reads as uninitialised, yet -5 stays an
    // ordinary Int. The Label marker is the address 1, which must be recognised by its value and
    // not read as text.
    const std::vector<Row> rows = {
        {[](Leaf_T* l) { l->setLabel(reinterpret_cast<const char*>(1)); }, "Label", xany::Null},
        {[](Leaf_T* l) { l->setLabel(""); }, "Label", xany::String},
        {[](Leaf_T* l) { l->setOn(0x80); }, "On", xany::Null},
        {[](Leaf_T* l) { l->setOn(0x81); }, "On", xany::Uninit},
        {[](Leaf_T* l) { l->setOn(1); }, "On", xany::Bool},
        {[](Leaf_T* l) { l->setCount(static_cast<int>(0x80000000u)); }, "Count", xany::Null},
        {[](Leaf_T* l) { l->setCount(static_cast<int>(0x80000001u)); }, "Count", xany::Uninit},
        {[](Leaf_T* l) { l->setCount(-5); }, "Count", xany::Int},
        {[](Leaf_T* l) { l->setWeight(1e126); }, "Weight", xany::Null},
        {[](Leaf_T* l) { l->setWeight(9e125); }, "Weight", xany::Uninit},
        {[](Leaf_T* l) { l->setWeight(0.5); }, "Weight", xany::Real},
        {[](Leaf_T* l) { l->setExtra(xany(std::int32_t{3})); }, "Extra", xany::Int},
    };
    for (const Row& r : rows) {
        // A fresh leaf for each row, so a marker set by one row cannot affect the next.
        xrchandle<Leaf_T> leaf(new Leaf_T_i("n", xstring(), 0, 0, 0.0, xany()));
        r.set(leaf.get());
        EXPECT_EQ(read(leaf.get(), r.attr).getKind(), r.kind) << r.attr;
    }
    // An object attribute reads as the object; the value keeps its own reference.
    xrchandle<Leaf_T> peer(new Leaf_T_i("p", xstring(), 0, 0, 0.0, xany()));
    xrchandle<Node_T> node(new Node_T_i(nullptr, nullptr, "t", peer, 1));
    auto* ns = xrttistruct::cast(Node_T::getClassRtti());
    {
        xany v = ns->findAttribute("Peer")->getValue(node.get());
        EXPECT_EQ(v.toObject(), xAsObject(peer.get()));
        // Three references: the peer handle, the node's attribute and v. The count drops to 2 when
        // v leaves the block.
        EXPECT_EQ(peer->getRefCount(), 3);
    }
    EXPECT_EQ(peer->getRefCount(), 2);
    EXPECT_TRUE(ns->findAttribute("Leaf")->getValue(node.get()).isNull());
    // A getter handed another class raises the mismatch with its type's name.
    std::string typeName;
    // The getter belongs to Node_T but is handed a Leaf_T. The check has to come before the field
    // is read, as a leaf has no Title.
    xtry<cipXTypeMismatch>([&] { ns->findAttribute("Title")->getValue(peer.get()); },
                           [&](cipXTypeMismatch* e) { typeName = e->getTypeName().str(); });
    EXPECT_EQ(typeName, "bindtest::Node_T");
}

TEST(BindRtti, CollectionCallbacksReadThroughTheInterface) {
    xrchandle<Leaf_T> a(new Leaf_T_i("a", xstring(), 0, 0, 0.0, xany()));
    xrchandle<LeafSeq_T> seq(LeafSeq_T::create());
    seq->append(a);
    // A null element takes up a place: the count becomes 2 and index 1 reads as a null value.
    seq->append(nullptr);
    auto* sd = xrttisequence::cast(LeafSeq_T::getClassRtti());
    EXPECT_EQ(sd->count(seq.get()), 2);
    EXPECT_EQ(sd->at(seq.get(), 0).toObject(), xAsObject(a.get()));
    EXPECT_TRUE(sd->at(seq.get(), 1).isNull());
    // Index 2 equals the count, so it is the first one past the end; the sequence raises an
    // exception for it.
    EXPECT_EQ(raisedBy([&] { sd->at(seq.get(), 2); }).type, "seqindex");

    xrchandle<LeafDict_T> dict(LeafDict_T::create());
    dict->set("k", a);
    auto* dd = xrttidictionary::cast(LeafDict_T::getClassRtti());
    EXPECT_EQ(dd->count(dict.get()), 1);
    // A recognisable start value. A failed find that cleared or overwrote its output would be
    // noticed, which the return value alone would not show.
    xany out(std::int32_t{77});
    EXPECT_FALSE(dd->find(dict.get(), "missing", &out));
    EXPECT_EQ(out.toInt(), 77);  // left as it was
    EXPECT_TRUE(dd->find(dict.get(), "k", &out));
    EXPECT_EQ(out.toObject(), xAsObject(a.get()));
    xstring key;
    EXPECT_TRUE(dd->keyAt(dict.get(), 0, &key));
    EXPECT_EQ(key, "k");
    // Unlike the sequence, the dictionary answers a position past the end with false and raises
    // nothing.
    EXPECT_FALSE(dd->keyAt(dict.get(), 1, &key));
    xany v;
    EXPECT_TRUE(dd->valueAt(dict.get(), 0, &v));
    EXPECT_EQ(v.toObject(), xAsObject(a.get()));
    // The callbacks check the object's class.
    std::string refusedAs;
    // A sequence is handed to the dictionary's count callback. The exception must name the
    // dictionary type the callback expected, not the sequence it was given.
    xtry<cipXTypeMismatch>([&] { dd->count(seq.get()); },
                           [&](cipXTypeMismatch* e) { refusedAs = e->getTypeName().str(); });
    EXPECT_EQ(refusedAs, "bindtest::LeafDict_T");
}
