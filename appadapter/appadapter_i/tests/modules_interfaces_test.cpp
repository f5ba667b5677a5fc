// The interfaces and exceptions of the five interface modules: registration
// at load, the exception tree caught by type, the skeletons' defaults, the
// AppAdapter_X12 skeleton's registrar and the Client_X12 delegate. Expected
// counts, names and lines are written out here by hand from the catalogues.
//
// Divisions of this file, in order:
//   Registration at load   type-map counts and order before any call
//   Exceptions             catch-by-type matrix, casts, created defaults
//   Skeletons              "Not implemented" defaults, creatable skeletons,
//                          the registrar kept by AppAdapter_X12_i
//   Client delegate        all twenty operations through a recording target
#include <btk/abort.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "adapter_x12_i.h"
#include "adaptercmn_i.h"
#include "appadapter_x12_i.h"
#include "cadadapter_l01_i.h"
#include "wldadapter_x12_i.h"

namespace {

// rfind with position 0 matches only at the start of a name. That matters here because
// "appadapter_x12::" contains "adapter_x12::" from its fourth letter on, and a plain search would
// count its types for both modules. The comparison yields 0 or 1, which is added up.
int countWithPrefix(const std::string& prefix) {
    int n = 0;
    for (xrtti* d : cipRttiMapEntries())
        n += std::string(d->getName()).rfind(prefix, 0) == 0;
    return n;
}

// Gives the position of a descriptor in the map's list, or -1 when no entry has that name. The
// registration test compares these positions to learn which descriptor entered first.
int mapIndex(const char* name) {
    const std::vector<xrtti*> all = cipRttiMapEntries();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (std::string(all[i]->getName()) == name)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

// ===========================================================================
// Registration at load
// ===========================================================================

// Runs in a process of its own (one test per process under ctest), so nothing
// of the modules has been called yet: only the load-time initialiser has run.
TEST(ModuleRegistration, EveryDescriptorIsInTheMapBeforeAnyCall) {
    // The counts are kept per module, so a missing or surplus type is reported under the module it
    // belongs to.
    const std::map<std::string, int> expected = {{"wldadapter_x12::", 27},
                                                 {"appadapter_x12::", 42},
                                                 {"cadadapter_l01::", 14},
                                                 {"adapter_x12::", 1},
                                                 {"adaptercmn::", 1}};
    for (const auto& [prefix, count] : expected)
        EXPECT_EQ(countWithPrefix(prefix), count) << prefix;
    // The first two order checks use these names, so the test stops if either is absent.
    ASSERT_NE(cipRttiFindInMap("adapter_x12::Adapter_X12"), nullptr);
    ASSERT_NE(cipRttiFindInMap("adaptercmn::XAdapter"), nullptr);

    // The registrars run adapter_x12, adaptercmn, appadapter_x12,
    // cadadapter_l01, wldadapter_x12; the cadadapter_l01 types that
    // appadapter_x12's types need are built, and enter the map, before the
    // cadadapter_l01 registrar reaches its first type, XCad.
    const int xcad = mapIndex("cadadapter_l01::XCad");
    // The first two comparisons follow the registrars' order: adapter_x12, then adaptercmn, then
    // appadapter_x12.
    EXPECT_LT(mapIndex("adapter_x12::Adapter_X12"), mapIndex("adaptercmn::XAdapter"));
    EXPECT_LT(mapIndex("adaptercmn::XAdapter"), mapIndex("appadapter_x12::ContentItem_X12"));
    for (const char* early :
         {"cadadapter_l01::AuthoringApp_L01", "cadadapter_l01::NDInstantiator_L01",
          "cadadapter_l01::NDInstantiatorSeq_L01", "cadadapter_l01::AppRegistrar_L01"})
        EXPECT_LT(mapIndex(early), xcad) << early;
    // Test_L01 is not among the early types, so it enters when its own registrar runs, after XCad.
    EXPECT_LT(xcad, mapIndex("cadadapter_l01::Test_L01"));
    EXPECT_LT(mapIndex("appadapter_x12::XAAAuthenticationFailed"),
              mapIndex("wldadapter_x12::CMDBWSInfo_X12"));

    // A second run of every registrar changes nothing.
    const int before = cipRttiMapCount();
    // Called in the same order as at load. A descriptor entered a second time would raise the
    // count compared below.
    registerTypes_adapter_x12();
    registerTypes_adaptercmn();
    registerTypes_appadapter_x12();
    registerTypes_cadadapter_l01();
    registerTypes_wldadapter_x12();
    EXPECT_EQ(cipRttiMapCount(), before);
}

// ===========================================================================
// Exceptions
// ===========================================================================

namespace {

// Raises a fresh exception the way the adapter does.
using Maker = xthrowable* (*)();

// Makes one factory function per exception class. The extra template arguments name the types of
// the constructor's remaining parameters, so raise<XAA_i, NoModels> builds an XAA_i with the text
// "raised" and one null handle.
template <class I, class... Nulls>
xthrowable* raise() {
    // Nulls()... expands to one default-made value for each listed type, or to nothing when the
    // list is empty, as for XAdapter_i.
    return new I(xstring("raised"), Nulls()...);
}
using NoModels = xrchandle<DBModelSeq_X12>;

// Throws what make builds inside two nested catches. The inner one accepts only C; an exception of
// another type passes it and is swallowed by the outer one, so the answer is false and nothing
// escapes into the test.
template <class C>
bool caughtAs(Maker make) {
    bool caught = false;
    xtry<xthrowable>(
        [&] {
            // Being caught is not enough: the description must have come through as well, or the
            // answer stays false.
            xtry<C>([&] { xthrow(xrcunihandle<xthrowable>(make())); },
                    [&](C* e) { caught = e->getDescription() == "raised"; });
        },
        [](xthrowable*) {});
    return caught;
}

}  // namespace

TEST(ModuleExceptions, EachIsCaughtAsItsAncestorsOnly) {
    // Columns: cipXException, XAdapter, XAA, XCad, XWLD.
    struct Row {
        const char* type;
        // A function rather than an object, because each row needs a fresh exception for each of
        // its five throws and one more for the casts.
        Maker make;
        bool asException, asAdapter, asXAA, asXCad, asXWLD;
    };
    // A row gives an exception's full ancestry. XWLD is a cipXException and an XAdapter but no
    // XAA, while XCad shares only cipXException with the others and stands outside XAdapter.
    const Row rows[] = {
        {"XAdapter", &raise<XAdapter_i>, true, true, false, false, false},
        {"XAA", &raise<XAA_i, NoModels>, true, true, true, false, false},
        {"XAAForeignModel", &raise<XAAForeignModel_i, NoModels>, true, true, true, false, false},
        {"XAAOpNotApplicable", &raise<XAAOpNotApplicable_i>, true, true, true, false, false},
        {"XAASaveValidationFailed",
         [] {
             // Written as a lambda to pass 3 between two null handles. The cast gives the lambda
             // the return type of Maker, and having no captures it converts to a plain function
             // pointer.
             return static_cast<xthrowable*>(
                 new XAASaveValidationFailed_i("raised", nullptr, 3, nullptr));
         },
         true, true, true, false, false},
        {"XAAServerAlreadyExists", &raise<XAAServerAlreadyExists_i, NoModels>, true, true, true,
         false, false},
        {"XAAWsNotFound", &raise<XAAWsNotFound_i, NoModels>, true, true, true, false, false},
        {"XAAServerNotFound", &raise<XAAServerNotFound_i, NoModels>, true, true, true, false,
         false},
        {"XAAAuthenticationFailed", &raise<XAAAuthenticationFailed_i, NoModels>, true, true, true,
         false, false},
        {"XCad", &raise<XCad_i, xrchandle<xstringsequence>>, true, false, false, true, false},
        {"XWLD", &raise<XWLD_i, xrchandle<CMDBModelOneContentSeq_X12>>, true, true, false, false,
         true},
    };
    for (const Row& r : rows) {
        // The checks below look alike for every row, so the type name is attached to their failure
        // messages.
        SCOPED_TRACE(r.type);
        EXPECT_EQ(caughtAs<cipXException>(r.make), r.asException);
        EXPECT_EQ(caughtAs<XAdapter>(r.make), r.asAdapter);
        EXPECT_EQ(caughtAs<XAA>(r.make), r.asXAA);
        EXPECT_EQ(caughtAs<XCad>(r.make), r.asXCad);
        EXPECT_EQ(caughtAs<XWLD>(r.make), r.asXWLD);
        // Reflection gives the same answers as the catch clauses.
        xrchandle<xobject> obj(xAsObject(r.make()));
        // softcast answers null for a type that does not fit, where cast, tested further down,
        // throws. All four therefore run on the same object.
        EXPECT_EQ(XAdapter::softcast(obj.get()) != nullptr, r.asAdapter);
        EXPECT_EQ(XAA::softcast(obj.get()) != nullptr, r.asXAA);
        EXPECT_EQ(XCad::softcast(obj.get()) != nullptr, r.asXCad);
        EXPECT_EQ(XWLD::softcast(obj.get()) != nullptr, r.asXWLD);
    }
}

TEST(ModuleExceptions, CastsOfAnotherTypeNameTheirTarget) {
    // Runs one cast and answers the type name carried by the mismatch exception. A cast that
    // succeeds leaves "none", so it cannot pass for a refusal.
    auto refusal = [](const std::function<void()>& cast) {
        std::string name = "none";
        xtry<cipXTypeMismatch>(cast, [&](cipXTypeMismatch* e) { name = e->getTypeName().str(); });
        return name;
    };
    xrchandle<XAAServerNotFound> serverNotFound(new XAAServerNotFound_i("s", nullptr));
    // A borrowed pointer; the handle above keeps the object alive for the casts.
    xobject* snf = xAsObject(serverNotFound.get());
    // The two are siblings below XAA, so the refusal has to name the type asked for and not the
    // common parent.
    EXPECT_EQ(refusal([&] { XAAWsNotFound::cast(snf); }), "appadapter_x12::XAAWsNotFound");
    // A cast to the parent succeeds. Both sides are turned into xobject before comparing, because
    // the XAA part may lie at another address inside the same object.
    EXPECT_EQ(xAsObject(XAA::cast(snf)), snf);
    xrchandle<XCad> cad(new XCad_i("c", nullptr));
    EXPECT_EQ(refusal([&] { XAdapter::cast(xAsObject(cad.get())); }), "adaptercmn::XAdapter");
    // An object of the base class itself: being a cipXException does not make it an XWLD.
    xrchandle<cipXException> plain(new cipXException("p"));
    EXPECT_EQ(refusal([&] { XWLD::cast(xAsObject(plain.get())); }), "wldadapter_x12::XWLD");
    xrchandle<XWLD> wld(new XWLD_i("w", nullptr));
    // XWLD and XAA both descend from XAdapter, yet neither can be viewed as the other.
    EXPECT_EQ(refusal([&] { XAA::cast(xAsObject(wld.get())); }), "appadapter_x12::XAA");
    // An XWLD viewed as XAdapter through the descriptor.
    EXPECT_EQ(wld->dyndowncast(XAdapter::getClassRtti()),
              static_cast<void*>(static_cast<XAdapter*>(wld.get())));
    xrchandle<XAAOpNotApplicable> early(new XAAOpNotApplicable_i("x"));
    // dyndowncast answers an untyped pointer to the part that the descriptor names. The expected
    // address is therefore made by a static_cast to that type first and to void* second.
    EXPECT_EQ(early->dyndowncast(cipXException::getClassRtti()),
              static_cast<void*>(static_cast<cipXException*>(early.get())));
    // A descriptor outside the object's ancestry gives a null pointer, with no exception.
    EXPECT_EQ(early->dyndowncast(XWLD::getClassRtti()), nullptr);
}

TEST(ModuleExceptions, ShortAndCreatedFormsLeaveTheAttributesNull) {
    // The one-argument constructor leaves the models unset, and the getter must then answer a null
    // handle.
    xrchandle<XAAOpNotApplicable> early(
        new XAAOpNotApplicable_i("mhvxAppAdapter_clnt::openInSession"));
    EXPECT_EQ(early->getDescription(), "mhvxAppAdapter_clnt::openInSession");
    EXPECT_TRUE(early->getModels().isNull());

    xrchandle<XAASaveValidationFailed_i> failed(
        static_cast<XAASaveValidationFailed_i*>(XAASaveValidationFailed_i::_s11n_create(nullptr)));
    // Sets one attribute on an object made by the create function; the checks that follow show
    // that the others keep their null values.
    failed->_s11n_setDescription(xstring("only a description"));
    EXPECT_EQ(failed->getDescription(), "only a description");
    EXPECT_TRUE(failed->getModels().isNull());
    EXPECT_TRUE(failed->getFailureReasons().isNull());
    EXPECT_EQ(failed->getFlags(), static_cast<int>(0x80000000u));

    // The full form keeps every attribute, inherited ones in the parent part.
    xrchandle<DBModelSeq_X12> models(DBModelSeq_X12::create());
    // Two separate objects, so that a mix-up between the two handle attributes would show in the
    // identity checks.
    xrchandle<xstringsequence> reasons(xstringsequence::create());
    {
        xrchandle<XAASaveValidationFailed> full(
            new XAASaveValidationFailed_i("bad", models, 5, reasons));
        EXPECT_EQ(full->getModels().get(), models.get());
        EXPECT_EQ(full->getFlags(), 5);
        EXPECT_EQ(full->getFailureReasons().get(), reasons.get());
        // One reference from the handle here and one from the exception. The end of the block
        // destroys the exception, and both counts must return to 1.
        EXPECT_EQ(models->getRefCount(), 2);
    }
    EXPECT_EQ(models->getRefCount(), 1);
    EXPECT_EQ(reasons->getRefCount(), 1);
}

// ===========================================================================
// Skeletons
// ===========================================================================

namespace {

struct AbortRecord {
    std::string text;
    std::string unit;
    int line = 0;
    int calls = 0;
};

// Records the abort and returns, so the default answers its placeholder.
class RecordingAbort {
public:
    // The handler holds this object's address, so the object has to stay where it is until its
    // destructor puts the previous handler back.
    RecordingAbort() {
        mOld = btkSetAbortHandler([this](const char* text, const char* unit, int line) {
            ++mRecord.calls;
            mRecord.text = text;
            mRecord.unit = unit;
            mRecord.line = line;
        });
    }
    ~RecordingAbort() { btkSetAbortHandler(mOld); }
    // Answers the record and empties it, so each row of a table sees its own abort alone and a
    // count of 1 means one for that call.
    AbortRecord take() {
        AbortRecord r = mRecord;
        mRecord = AbortRecord();
        return r;
    }

private:
    btkAbortHandler mOld;
    AbortRecord mRecord;
};

// These overloads turn a result into a word for its kind, picked by the result type of the
// operation. The null values are 0x80 for a flag, 0x80000000 for an integer, and a null string,
// any or handle. A default that answers something else gives "flag" or "integer", say, and fails
// the comparison.
std::string placeholder(unsigned char flag) { return flag == 0x80 ? "null flag" : "flag"; }
std::string placeholder(int v) {
    return v == static_cast<int>(0x80000000u) ? "null integer" : "integer";
}
std::string placeholder(const xstring& s) { return s.isNull() ? "null string" : "string"; }
std::string placeholder(const xany& a) { return a.isNull() ? "null any" : "any"; }
template <class T>
std::string placeholder(const xrchandle<T>& h) {
    return h.isNull() ? "null handle" : "handle";
}

}  // namespace

TEST(ModuleSkeletons, DefaultsReportNotImplementedWithTheirUnitAndLine) {
    // The unit is the path without a file ending, exactly as the skeletons pass it to the abort
    // handler.
    const std::string adapter = "appadapter/appadapter_i/adapter_x12_i";
    const std::string app = "appadapter/appadapter_i/appadapter_x12_i";
    const std::string cad = "appadapter/appadapter_i/cadadapter_l01_i";
    const std::string wld = "appadapter/appadapter_i/wldadapter_x12_i";
    xrchandle<Adapter_X12> adapterSkel(new Adapter_X12_i());
    // Its constructor takes a registrar; null will do, since the rows below do not ask for it.
    xrchandle<AppAdapter_X12> appSkel(new AppAdapter_X12_i(nullptr));
    xrchandle<Client_X12> client(new Client_X12_i());
    xrchandle<AdapterConflicts_X12> conflicts(new AdapterConflicts_X12_i());
    xrchandle<AppRegistrar_L01> registrar(new AppRegistrar_L01_i());
    xrchandle<Test_L01> testL01(new Test_L01_i());
    xrchandle<WLDAdapter_X12> wldAdapter(new WLDAdapter_X12_i());
    xrchandle<WLDPathMapper> mapper(new WLDPathMapper_i());
    xrchandle<WLDAdapterFactory_X12> factory(new WLDAdapterFactory_X12_i());
    // Passed by value to openInSession, and checked at the end to have returned to a single
    // reference.
    xrchandle<DBModelSeq_X12> arg(DBModelSeq_X12::create());

    // The call is stored and run later, in the loop, so that its abort falls between two takes of
    // the record.
    struct Row {
        const char* op;
        std::function<std::string()> call;  // answers the placeholder's kind
        std::string unit;
        int line;
        std::string answer;
    };
    // The table samples every skeleton created above and covers each kind of placeholder.
    // Operations without a result answer the word "none" themselves. The line numbers belong to
    // the abort calls, so an operation reporting a neighbour's line is caught.
    const Row rows[] = {
        {"Adapter_X12::initialize",
         [&] {
             adapterSkel->initialize(nullptr);
             return std::string("none");
         },
         adapter, 9, "none"},
        {"Adapter_X12::getWLDAdapterFactory",
         [&] { return placeholder(adapterSkel->getWLDAdapterFactory()); }, adapter, 29,
         "null handle"},
        {"AppAdapter_X12::openInSession",
         [&] {
             appSkel->openInSession(arg);
             return std::string("none");
         },
         app, 684, "none"},
        {"AppAdapter_X12::isSupportedOpenInSession",
         [&] { return placeholder(appSkel->isSupportedOpenInSession()); }, app, 690, "null flag"},
        {"AppAdapter_X12::isPresentModelInSession",
         [&] { return placeholder(appSkel->isPresentModelInSession()); }, app, 791, "null integer"},
        {"AppAdapter_X12::test",
         [&] { return placeholder(appSkel->test(1, xany(std::int32_t{2}))); }, app, 829,
         "null any"},
        {"AdapterConflicts_X12::getConflicts",
         [&] { return placeholder(conflicts->getConflicts()); }, app, 1159, "null handle"},
        {"Client_X12::getDefaultLocation",
         [&] { return placeholder(client->getDefaultLocation()); }, app, 1206, "null string"},
        {"Client_X12::getPreference", [&] { return placeholder(client->getPreference("p")); }, app,
         1260, "null any"},
        {"Client_X12::msgBox", [&] { return placeholder(client->msgBox("m", "t", 0, 1)); }, app,
         1286, "null integer"},
        {"Client_X12::isRequiredStateReset",
         [&] { return placeholder(client->isRequiredStateReset()); }, app, 1317, "null flag"},
        {"AppRegistrar_L01::getAppRegistration",
         [&] { return placeholder(registrar->getAppRegistration()); }, cad, 296, "null handle"},
        {"AppRegistrar_L01::uninstallAdapter",
         [&] {
             registrar->uninstallAdapter(nullptr);
             return std::string("none");
         },
         cad, 315, "none"},
        {"Test_L01::test", [&] { return placeholder(testL01->test(nullptr)); }, cad, 482,
         "null handle"},
        {"WLDPathMapper::mapPathToContent",
         [&] { return placeholder(mapper->mapPathToContent("/x")); }, wld, 533, "null handle"},
        {"WLDAdapter_X12::getCachedPath", [&] { return placeholder(wldAdapter->getCachedPath()); },
         wld, 961, "null string"},
        {"WLDAdapter_X12::existsWLDPath", [&] { return placeholder(wldAdapter->existsWLDPath()); },
         wld, 954, "null flag"},
        {"WLDAdapterFactory_X12::create", [&] { return placeholder(factory->create(nullptr)); },
         wld, 1040, "null handle"},
    };
    // Set up after the objects and before the first call, and put back when the test ends, so
    // later tests in the same process get the previous handler.
    RecordingAbort abort;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.op);
        // The call must come before take(), since it is the call that fills the record.
        EXPECT_EQ(r.call(), r.answer);
        const AbortRecord rec = abort.take();
        // One abort per call: none would mean a default that answers silently, and two that one
        // default ran into another.
        EXPECT_EQ(rec.calls, 1);
        EXPECT_EQ(rec.text, "Not implemented");
        EXPECT_EQ(rec.unit, r.unit);
        EXPECT_EQ(rec.line, r.line);
    }
    EXPECT_EQ(arg->getRefCount(), 1);  // the by-value parameter was released
}

TEST(ModuleSkeletons, CreatableSkeletonsAnswerTheirInterfaceDescriptor) {
    struct Row {
        const char* name;
        void* (*create)(cipS11nContext*);
        // The create function answers an untyped pointer, which has to become the exact class
        // again before it is viewed as an xobject. Each row brings its own cast, because only the
        // row knows the class.
        std::function<xobject*(void*)> view;
    };
    const Row rows[] = {
        {"appadapter_x12::ClientFactory_X12", &ClientFactory_X12_i::_s11n_create,
         [](void* p) { return xAsObject(static_cast<ClientFactory_X12_i*>(p)); }},
        {"cadadapter_l01::AppRegistrar_L01", &AppRegistrar_L01_i::_s11n_create,
         [](void* p) { return xAsObject(static_cast<AppRegistrar_L01_i*>(p)); }},
        {"wldadapter_x12::WLDPathMapper", &WLDPathMapper_i::_s11n_create,
         [](void* p) { return xAsObject(static_cast<WLDPathMapper_i*>(p)); }},
        {"wldadapter_x12::WLDClient_X12", &WLDClient_X12_i::_s11n_create,
         [](void* p) { return xAsObject(static_cast<WLDClient_X12_i*>(p)); }},
        {"wldadapter_x12::WLDEditor", &WLDEditor_i::_s11n_create,
         [](void* p) { return xAsObject(static_cast<WLDEditor_i*>(p)); }},
        {"wldadapter_x12::WLDAdapter_X12", &WLDAdapter_X12_i::_s11n_create,
         [](void* p) { return xAsObject(static_cast<WLDAdapter_X12_i*>(p)); }},
        {"wldadapter_x12::WLDAdapterFactory_X12", &WLDAdapterFactory_X12_i::_s11n_create,
         [](void* p) { return xAsObject(static_cast<WLDAdapterFactory_X12_i*>(p)); }},
    };
    for (const Row& r : rows) {
        // The handle's reference is the only one, so the object arrived without one of its own and
        // dies at the end of the pass.
        xrchandle<xobject> obj(r.view(r.create(nullptr)));
        EXPECT_EQ(obj->getRefCount(), 1) << r.name;
        // The descriptor is the interface's, so the name expected has no _i at its end.
        EXPECT_STREQ(obj->giveRtti()->getName(), r.name);
    }
    // An object so created has only defaults.
    RecordingAbort abort;
    // Made through the create function, to show that such an object behaves like one made with
    // new.
    xrchandle<WLDEditor_i> editor(static_cast<WLDEditor_i*>(WLDEditor_i::_s11n_create(nullptr)));
    EXPECT_EQ(editor->removeWLDDirectory(), 0x80);
    // Taking the record once after the call is enough, as the line tells which default ran.
    EXPECT_EQ(abort.take().line, 806);
}

TEST(ModuleSkeletons, AppAdapterKeepsItsRegistrarAndAnswersItWithoutAbort) {
    // In force for the whole test, so the zero at the end covers both adapters and each way of
    // asking for the registrar.
    RecordingAbort abort;
    xrchandle<AppRegistrar_L01> registrar(new AppRegistrar_L01_i());
    {
        xrchandle<AppAdapter_X12> app(new AppAdapter_X12_i(registrar));
        // One reference from the handle and one from the adapter, which keeps what it was given.
        EXPECT_EQ(registrar->getRefCount(), 2);
        {
            // The getter hands out a reference of its own, bringing the count to 3; the inner
            // block gives it back before the descriptor is tried.
            xrchandle<AppRegistrar_L01> got = app->getAppRegistrar();
            EXPECT_EQ(got.get(), registrar.get());
            EXPECT_EQ(registrar->getRefCount(), 3);
        }
        EXPECT_EQ(registrar->getRefCount(), 2);
        // The descriptor's one attribute reads through the same operation.
        auto* d = xrttistruct::cast(AppAdapter_X12::getClassRtti());
        ASSERT_NE(d, nullptr);
        // Stops here if the count is wrong, since the next line asks for attribute 0.
        ASSERT_EQ(d->getAttributeCount(), 1);
        xany v = d->getAttribute(0)->getValue(xAsObject(app.get()));
        // Compared as xobject pointers, which shows that the any holds the same registrar and not
        // another object.
        EXPECT_EQ(v.toObject(), xAsObject(registrar.get()));
        EXPECT_EQ(registrar->getRefCount(), 3);  // the value's own reference
    }
    // With the adapter and the any gone, only the test's handle is left.
    EXPECT_EQ(registrar->getRefCount(), 1);
    xrchandle<AppAdapter_X12> none(new AppAdapter_X12_i(nullptr));
    // An adapter made without a registrar answers null, and does so without an abort.
    EXPECT_TRUE(none->getAppRegistrar().isNull());
    EXPECT_EQ(abort.take().calls, 0);
}

// ===========================================================================
// Client delegate
// ===========================================================================

namespace {

// Writes a text argument for the record. The pointer values 1 and 2 are marks for null and
// uninitialised text, not addresses, so they must be recognised before anything reads through s.
// Real text is quoted, which keeps an empty string ('') apart from both.
std::string txt(const char* s) {
    if (s == reinterpret_cast<const char*>(1))
        return "<null>";
    if (s == reinterpret_cast<const char*>(2))
        return "<uninit>";
    return std::string("'") + s + "'";
}
// Writes a handle as the address of its object, so equal text means the same object. The address
// is taken after conversion to xobject, which makes handles of different static types comparable,
// and a null handle gives "null".
template <class T>
std::string ref(const xrchandle<T>& h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(xAsObject(h.get())));
    return h.isNull() ? "null" : buf;
}
// Flags are widened to int on the way in, so 0x80 is written as 128 and not as a character.
std::string num(int v) { return std::to_string(v); }

// Records each call with its arguments; answers fixed results.
class RecordingClient : public Client_X12_i {
public:
    std::vector<std::string> calls;
    // The objects handed out as results are kept here, so the test can compare what the delegate
    // returns with the very same object.
    xrchandle<RetrievedDBModelDict_X12> retrieved{RetrievedDBModelDict_X12::create()};
    xrchandle<PopulateDBModelDictHolder_X12> holder{
        new PopulateDBModelDictHolder_X12_i(xrchandle<PopulateDBModelDict_X12>())};
    xrchandle<DBModelDict_X12> saved{DBModelDict_X12::create()};
    xrchandle<AppRegistration_L01> registration{new AppRegistration_L01_i("a", "b", nullptr)};

    int notifyPropagateUpdatesContinue(const char* locationId,
                                       xrchandle<UpdatedDBModelSeq_X12> allowUpdate,
                                       xrchandle<UpdatedDBModelSeq_X12> preventUpdate,
                                       xrchandle<xstringdictionary> preventDict) override {
        rec("notifyPropagateUpdatesContinue",
            {txt(locationId), ref(allowUpdate), ref(preventUpdate), ref(preventDict)});
        // One above the null integer, as an int -2147483647. A delegate that answered a
        // placeholder or changed the value would not give this number.
        return 0x80000001;
    }
    unsigned char showConflicts(xrchandle<AdapterConflicts_X12> c) override {
        rec("showConflicts", {ref(c)});
        return 1;
    }
    xstring getDefaultLocation() override {
        rec("getDefaultLocation", {});
        // A null string, while getLocationId below answers an empty one. The delegate has to keep
        // the two apart.
        return xstring();
    }
    xstring getManagedDirectory(const char* locationId) override {
        rec("getManagedDirectory", {txt(locationId)});
        return xstring("/managed");
    }
    xstring getLocationId(const char* path, unsigned char defaultDirOnly) override {
        rec("getLocationId", {txt(path), num(defaultDirOnly)});
        return xstring("");
    }
    xrchandle<RetrievedDBModelDict_X12> getModels(xrchandle<RequestedDBModelSeq_X12> models,
                                                  xrchandle<RequestModelOptions_X12> o) override {
        rec("getModels", {ref(models), ref(o)});
        return retrieved;
    }
    xrchandle<PopulateDBModelDictHolder_X12> populateSystemParams(
        xrchandle<PopulateDBModelDictHolder_X12> models) override {
        rec("populateSystemParams", {ref(models)});
        return holder;
    }
    xrchandle<DBModelDict_X12> saveToWS(xrchandle<SavedDBModelSeq_X12> models, const char* appName,
                                        const char* appVersion, const char* locationId,
                                        xrchandle<AdapterConflicts_X12> c) override {
        rec("saveToWS", {ref(models), txt(appName), txt(appVersion), txt(locationId), ref(c)});
        return saved;
    }
    void validateSaveList(xrchandle<SavedDBModelSeq_X12> models) override {
        rec("validateSaveList", {ref(models)});
    }
    void requestStateReset() override { rec("requestStateReset", {}); }
    xany getPreference(const char* name) override {
        rec("getPreference", {txt(name)});
        return xany(std::int32_t{41});
    }
    xrchandle<AppRegistration_L01> getAppRegistration() override {
        rec("getAppRegistration", {});
        return registration;
    }
    void command(const char* cmd, xrchandle<CommandDBModelSeq_X12> models) override {
        rec("command", {txt(cmd), ref(models)});
    }
    void showMsg(const char* msg, int type) override {
        rec("showMsg", {txt(msg), num(type)});
        // Recorded first and thrown afterwards, so the test sees both that the call arrived and
        // that the exception came back.
        xthrow(xrcunihandle<xthrowable>(new XAAWsNotFound_i("from the host", nullptr)));
    }
    int msgBox(const char* msg, const char* title, int type, int buttons) override {
        rec("msgBox", {txt(msg), txt(title), num(type), num(buttons)});
        return 6;
    }
    void registerServer(const char* params) override { rec("registerServer", {txt(params)}); }
    void unregisterServer(const char* params) override { rec("unregisterServer", {txt(params)}); }
    void shutdownClient() override { rec("shutdownClient", {}); }
    void populateWSForWVS() override { rec("populateWSForWVS", {}); }
    unsigned char isRequiredStateReset() override {
        rec("isRequiredStateReset", {});
        // Neither 1 nor the null flag 0x80, so a delegate that reduced flags to true and false
        // would be noticed.
        return 0x81;
    }

private:
    // Builds one line per call, such as msgBox('m', 't', 1, 3), in the form the test's table is
    // written in. The separator goes before every argument but the first.
    void rec(const char* op, const std::vector<std::string>& args) {
        std::string s = std::string(op) + "(";
        for (std::size_t i = 0; i < args.size(); ++i)
            s += (i ? ", " : "") + args[i];
        calls.push_back(s + ")");
    }
};

}  // namespace

TEST(ModuleClientDelegate, ForwardsEveryOperationUnchanged) {
    xrchandle<RecordingClient> target(new RecordingClient());
    xrchandle<Client_X12> d(new Client_X12_delegate(target));
    // One reference from the handle and one kept by the delegate.
    EXPECT_EQ(target->getRefCount(), 2);
    EXPECT_EQ(d->giveRtti(), Client_X12::getClassRtti());

    // Each argument object starts with the single reference held here, which is what the last loop
    // expects to find again.
    xrchandle<UpdatedDBModelSeq_X12> updates(UpdatedDBModelSeq_X12::create());
    xrchandle<xstringdictionary> dict(xstringdictionary::create());
    xrchandle<AdapterConflicts_X12> conflicts(new AdapterConflicts_X12_i());
    xrchandle<RequestedDBModelSeq_X12> requested(RequestedDBModelSeq_X12::create());
    // A different object from the target's own holder, so an argument sent back as the result
    // cannot pass for the right answer.
    xrchandle<PopulateDBModelDictHolder_X12> holder(
        new PopulateDBModelDictHolder_X12_i(xrchandle<PopulateDBModelDict_X12>()));
    xrchandle<SavedDBModelSeq_X12> savedSeq(SavedDBModelSeq_X12::create());
    xrchandle<CommandDBModelSeq_X12> commands(CommandDBModelSeq_X12::create());
    // These must not be read through. They travel as plain pointer values, and the delegate has to
    // pass them on untouched for txt to recognise them.
    const char* nullText = reinterpret_cast<const char*>(1);
    const char* uninitText = reinterpret_cast<const char*>(2);

    struct Row {
        std::function<std::string()> call;  // answers the result as text
        std::string recorded;
    };
    // One row for each operation, paired by position with the results array below. The expected
    // records already contain the objects' addresses, which stay valid because the handles above
    // live to the end of the test. Several calls mix null and real arguments, so a delegate that
    // swapped two of them would be caught.
    const Row rows[] = {
        {[&] { return num(d->notifyPropagateUpdatesContinue("L1", updates, nullptr, dict)); },
         "notifyPropagateUpdatesContinue('L1', " + ref(updates) + ", null, " + ref(dict) + ")"},
        {[&] { return num(d->showConflicts(conflicts)); }, "showConflicts(" + ref(conflicts) + ")"},
        {[&] { return placeholder(d->getDefaultLocation()); }, "getDefaultLocation()"},
        {[&] { return d->getManagedDirectory(nullText).str(); }, "getManagedDirectory(<null>)"},
        {[&] { return "'" + d->getLocationId(uninitText, 0x80).str() + "'"; },
         "getLocationId(<uninit>, 128)"},
        {[&] { return ref(d->getModels(requested, nullptr)); },
         "getModels(" + ref(requested) + ", null)"},
        {[&] { return ref(d->populateSystemParams(holder)); },
         "populateSystemParams(" + ref(holder) + ")"},
        {[&] { return ref(d->saveToWS(savedSeq, "UG", "", "loc", conflicts)); },
         "saveToWS(" + ref(savedSeq) + ", 'UG', '', 'loc', " + ref(conflicts) + ")"},
        {[&] {
             // An operation without a result answers the word "void" once it has returned, so an
             // exception from it would not look like success.
             d->validateSaveList(savedSeq);
             return std::string("void");
         },
         "validateSaveList(" + ref(savedSeq) + ")"},
        {[&] {
             d->requestStateReset();
             return std::string("void");
         },
         "requestStateReset()"},
        {[&] { return num(d->getPreference("units").toInt()); }, "getPreference('units')"},
        {[&] { return ref(d->getAppRegistration()); }, "getAppRegistration()"},
        {[&] {
             d->command("open", commands);
             return std::string("void");
         },
         "command('open', " + ref(commands) + ")"},
        {[&] {
             // Stays "nothing" if no exception arrives. The target throws an XAAWsNotFound and it
             // is caught as XAA, so the type's ancestry must survive the delegate as well.
             std::string caught = "nothing";
             xtry<XAA>([&] { d->showMsg("hello", 2); },
                       [&](XAA* e) { caught = e->getDescription().str(); });
             return caught;
         },
         "showMsg('hello', 2)"},
        {[&] { return num(d->msgBox("m", "t", 1, 3)); }, "msgBox('m', 't', 1, 3)"},
        {[&] {
             d->registerServer("p=1");
             return std::string("void");
         },
         "registerServer('p=1')"},
        {[&] {
             d->unregisterServer("p=2");
             return std::string("void");
         },
         "unregisterServer('p=2')"},
        {[&] {
             d->shutdownClient();
             return std::string("void");
         },
         "shutdownClient()"},
        {[&] {
             d->populateWSForWVS();
             return std::string("void");
         },
         "populateWSForWVS()"},
        {[&] { return num(d->isRequiredStateReset()); }, "isRequiredStateReset()"},
    };
    // The texts expected from the calls, in the order of the rows. A null location reads "null
    // string" and an empty one is a pair of quotes, while 129 is the flag 0x81 written as a
    // number.
    const std::string results[] = {num(static_cast<int>(0x80000001u)),
                                   "1",
                                   "null string",
                                   "/managed",
                                   "''",
                                   ref(target->retrieved),
                                   ref(target->holder),
                                   ref(target->saved),
                                   "void",
                                   "void",
                                   "41",
                                   ref(target->registration),
                                   "void",
                                   "from the host",
                                   "6",
                                   "void",
                                   "void",
                                   "void",
                                   "void",
                                   "129"};
    // The two tables are matched by index alone, so a row added to only one of them stops the
    // build instead of reading past the end.
    static_assert(std::size(rows) == 20 && std::size(results) == 20);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // Emptied before each call, so that a size of 1 afterwards proves the operation was
        // forwarded exactly once.
        target->calls.clear();
        EXPECT_EQ(rows[i].call(), results[i]) << rows[i].recorded;
        // Must hold before the next line reads the first record.
        ASSERT_EQ(target->calls.size(), 1u) << rows[i].recorded;
        EXPECT_EQ(target->calls[0], rows[i].recorded);
    }
    // Every by-value copy the delegate made was released.
    for (xobject* o : {xAsObject(updates.get()), xAsObject(dict.get()), xAsObject(conflicts.get()),
                       xAsObject(requested.get()), xAsObject(holder.get()),
                       xAsObject(savedSeq.get()), xAsObject(commands.get())})
        EXPECT_EQ(o->getRefCount(), 1);
    // Destroys the delegate, whose handle is its only owner, and so tests what its destructor does
    // with the target.
    d = nullptr;
    EXPECT_EQ(target->getRefCount(), 1);  // the delegate released its target once
}
