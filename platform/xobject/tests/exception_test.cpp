// Exceptions: throw-self, catch by type through a three-level chain,
// reflection casts, the raisers, no leak.
#include <gtest/gtest.h>

#include "xobject/xobjectlib.h"

namespace {

// A three-level chain of our own: cipXException -> cipXSerialization ->
// cipXSoapFault, with a counter of live objects.
int g_live = 0;

// The constructor adds to g_live and the destructor takes away, so a test that ends with g_live at
// 0 has shown that the exception was destroyed, not merely caught.
class CountedFault : public cipXSoapFault {
public:
    CountedFault() : cipXSoapFault("boom", "code", "string", xany(std::int32_t{5})) { ++g_live; }
    ~CountedFault() override { --g_live; }
    // The static type of the thrown pointer is CountedFault*, and a handler for a pointer to any
    // of its base classes in the chain matches it. That is why the handlers below catch pointers
    // and not references.
    [[noreturn]] void throwSelf() override { throw this; }
};

// A new object holds no reference; the temporary handle takes the first one before xthrow sends
// the object off.
[[noreturn]] void raise() { xthrow(xrcunihandle<xthrowable>(new CountedFault)); }

TEST(Exceptions, CaughtAsEachClassOfTheChainWithoutLeak) {
    g_live = 0;
    int caught = 0;
    try {
        raise();
    } catch (cipXSoapFault* raw) {
        // The wrapper takes over the reference that travelled with the throw and drops it when the
        // handler ends. The count of 1 below shows that it adds none of its own, and the g_live
        // check at the end depends on that release.
        xcaught<cipXSoapFault> e(raw);
        EXPECT_EQ(e->getFaultCode(), "code");
        EXPECT_EQ(e->getRefCount(), 1);  // the flight's reference only
        ++caught;
    }
    try {
        raise();
    } catch (cipXSerialization* raw) {
        xcaught<cipXSerialization> e(raw);
        EXPECT_EQ(e->getDescription(), "boom");
        ++caught;
    }
    try {
        raise();
    } catch (cipXException* raw) {
        xcaught<cipXException> e(raw);
        // CountedFault has no descriptor of its own, so the name comes from its nearest described
        // base, although the pointer here is only a cipXException*.
        EXPECT_STREQ(getCipTypeName(e.get()), "cipXSoapFault");
        ++caught;
    }
    try {
        raise();
    } catch (xthrowable* raw) {
        xcaught<xthrowable> e(raw);
        ++caught;
    }
    EXPECT_EQ(caught, 4);
    EXPECT_EQ(g_live, 0);
}

TEST(Exceptions, RethrowPassesTheSameObjectOn) {
    g_live = 0;
    cipXException* seen = nullptr;
    try {
        try {
            raise();
        } catch (cipXSerialization* raw) {
            xcaught<cipXSerialization> e(raw);
            // Kept as a cipXException*, the type the outer handler compares with, so both
            // addresses are of the same base part of the object.
            seen = e.get();
            // The reference goes on with the second throw, so the inner wrapper must not release
            // it while unwinding; g_live is still 1 in the outer handler.
            e.rethrow();
        }
    } catch (cipXException* raw) {
        xcaught<cipXException> e(raw);
        EXPECT_EQ(e.get(), seen);
        EXPECT_EQ(g_live, 1);
    }
    EXPECT_EQ(g_live, 0);
}

TEST(Exceptions, XtryCatchesOnlyItsClass) {
    g_live = 0;
    bool handled = false;
    // The first callable runs, and the second gets the exception if its class matches.
    xtry<cipXSerialization>([] { raise(); },
                            [&](cipXSerialization* e) { handled = e->getDescription() == "boom"; });
    EXPECT_TRUE(handled);
    bool passed = false;
    try {
        // cipXNegativeIndex is not in the chain of the raised fault, so the handler must not run
        // and the exception has to come out of xtry to the catch below.
        xtry<cipXNegativeIndex>([] { raise(); }, [](cipXNegativeIndex*) { FAIL(); });
    } catch (cipXException* raw) {
        xcaught<cipXException> e(raw);
        passed = true;
    }
    EXPECT_TRUE(passed);
    EXPECT_EQ(g_live, 0);
}

TEST(Exceptions, ReflectionCastsFollowTheChain) {
    xrchandle<cipXSoapFault> f(new cipXSoapFault("d", "c", "s", xany()));
    xobject* o = f.get();
    EXPECT_EQ(cipXException::softcast(o), static_cast<cipXException*>(f.get()));
    EXPECT_EQ(cipXSerialization::cast(o), static_cast<cipXSerialization*>(f.get()));
    // A softcast answers a wrong class or a null with null, while a cast hands the uninit marker
    // through unchanged and without reading it as an object.
    EXPECT_EQ(cipXNull::softcast(o), nullptr);
    EXPECT_EQ(cipXNull::softcast(nullptr), nullptr);
    EXPECT_EQ(cipXNull::cast(xUninitObject()), xUninitObject<cipXNull>());
    EXPECT_EQ(o->dyndowncast(cipGetRtti_object()), o);
    // dyndowncast_i returns an untyped pointer, so the expected value is first cast to the
    // cipXSerialization part and only then to void*; that part need not start at the address of
    // the whole object.
    EXPECT_EQ(o->dyndowncast_i(cipXSerialization::getClassRtti()),
              static_cast<void*>(static_cast<cipXSerialization*>(f.get())));
    bool raised = false;
    try {
        // Unlike softcast, cast raises on a wrong class, and the exception carries the wanted
        // type's name and the refused object.
        cipXNull::cast(o);
    } catch (cipXTypeMismatch* raw) {
        xcaught<cipXTypeMismatch> e(raw);
        raised = true;
        EXPECT_EQ(e->getTypeName(), "cipXNull");
        EXPECT_EQ(e->getCipObject().toObject(), o);
    }
    EXPECT_TRUE(raised);
    // Whatever reference the exception held on the object went with it, which leaves the one of f.
    EXPECT_EQ(f->getRefCount(), 1);
}

// A refused cast of an object nobody references yet (fresh from a factory)
// must not free it when the exception goes; the exception carries null.
TEST(Exceptions, RefusedCastOfAnUnreferencedObjectLeavesItAlive) {
    auto* seq = xintsequence::create();
    bool raised = false;
    try {
        cipXNull::cast(seq);
    } catch (cipXTypeMismatch* raw) {
        xcaught<cipXTypeMismatch> e(raw);
        raised = true;
        EXPECT_EQ(e->getTypeName(), "cipXNull");
        // Holding the object would take its count from 0 to 1 and, when the exception goes, back
        // to 0, which would free it under its creator.
        EXPECT_TRUE(e->getCipObject().isNull());
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(seq->getRefCount(), 0);
    seq->append(1);  // still alive, still the creator's
    xrchandle<xintsequence> owner(seq);
    EXPECT_EQ(owner->length(), 1);
}

TEST(Exceptions, DescriptorsCarryTheWireFieldNames) {
    // A null base means that the descriptor has none. The attributes are the class's own, in
    // order, without inherited ones: cipXSoapHttpTransport lists Status and Reason but not
    // Description.
    struct Case {
        xrttiobject* desc;
        const char* base;
        std::vector<std::string> attrs;
    };
    const Case cases[] = {
        {cipXException::getClassRtti(), nullptr, {"Description"}},
        {cipXArgs::getClassRtti(), nullptr, {}},
        {cipXFunc::getClassRtti(), nullptr, {"Name", "Args"}},
        {cipXExternFunc::getClassRtti(), "cipXException", {"Func"}},
        {cipXNull::getClassRtti(), "cipXException", {}},
        {cipXTypeMismatch::getClassRtti(), "cipXException", {"TypeName", "CipObject"}},
        {cipXInvalidArrayIndex::getClassRtti(),
         "cipXException",
         {"CipObject", "Dimension", "Index"}},
        {cipXInvalidSeqIndex::getClassRtti(), "cipXException", {"CipObject", "Index"}},
        {cipXInvalidDictIndex::getClassRtti(), "cipXException", {"CipObject", "Index"}},
        {cipXInvalidDictKey::getClassRtti(), "cipXException", {"CipObject", "Key"}},
        {cipXNegativeIndex::getClassRtti(), "cipXException", {"Index"}},
        {cipXNotInitialized::getClassRtti(), "cipXException", {}},
        {cipXRefCountable::getClassRtti(), "cipXException", {"CipObject"}},
        {cipXNativeException::getClassRtti(), "cipXException", {"StringRep"}},
        {cipXConnectionClosed::getClassRtti(), "cipXException", {}},
        {cipXSerialization::getClassRtti(), "cipXException", {"Source"}},
        {cipXSoapFault::getClassRtti(),
         "cipXSerialization",
         {"FaultCode", "FaultString", "FaultDetail"}},
        {cipXSoapTransport::getClassRtti(), "cipXException", {}},
        {cipXSoapHttpTransport::getClassRtti(), "cipXSoapTransport", {"Status", "Reason"}},
    };
    for (const Case& c : cases) {
        auto* s = xrttistruct::cast(c.desc);
        ASSERT_NE(s, nullptr) << c.desc->getName();
        if (c.base) {
            // Asserted, not just expected, since getBase(0) below needs a base to be there.
            ASSERT_EQ(s->getBaseCount(), 1);
            EXPECT_STREQ(s->getBase(0)->getName(), c.base);
        } else {
            EXPECT_EQ(s->getBaseCount(), 0);
        }
        std::vector<std::string> names;
        for (int i = 0; i < s->getAttributeCount(); ++i)
            names.push_back(s->getAttribute(i)->getName());
        EXPECT_EQ(names, c.attrs) << c.desc->getName();
    }
    // The getters read the fields.
    xrchandle<cipXSoapHttpTransport> t(new cipXSoapHttpTransport("d", 404, "Not Found"));
    auto* s = xrttistruct::cast(cipXSoapHttpTransport::getClassRtti());
    EXPECT_EQ(s->findAttribute("Status")->getValue(t.get()).toInt(), 404);
    EXPECT_EQ(s->findAttribute("Reason")->getValue(t.get()).toXString(), "Not Found");
    auto* base = xrttistruct::cast(cipXException::getClassRtti());
    // An inherited field is read through the base's descriptor, with the derived object passed in.
    EXPECT_EQ(base->findAttribute("Description")->getValue(t.get()).toXString(), "d");
}

TEST(Exceptions, RaisersAndFactories) {
    try {
        ciphThrowNegativeIndex(-3);
    } catch (cipXNegativeIndex* raw) {
        xcaught<cipXNegativeIndex> e(raw);
        EXPECT_EQ(e->getIndex(), -3);
    }
    try {
        // The dimension comes first and the index second; the different values 1 and 3 would show
        // them swapped.
        ciphThrowInvalidArrayIndex(1, 3);
    } catch (cipXInvalidArrayIndex* raw) {
        xcaught<cipXInvalidArrayIndex> e(raw);
        EXPECT_EQ(e->getDimension(), 1);
        EXPECT_EQ(e->getIndex(), 3);
    }
    try {
        // There is no object to throw, so xthrow raises a cipXNull in its place.
        xthrow(xrcunihandle<xthrowable>());
    } catch (cipXNull* raw) {
        xcaught<cipXNull> e(raw);
        SUCCEED();
    }
    xrchandle<cipXException> made(cipXTypeMismatch::_s11n_create(nullptr));
    // The factory returns a base pointer; the type name shows that the object behind it is of the
    // class whose factory was called.
    EXPECT_STREQ(getCipTypeName(made.get()), "cipXTypeMismatch");
    made->_s11n_setDescription("from the wire");
    EXPECT_EQ(made->getDescription(), "from the wire");
}

}  // namespace
