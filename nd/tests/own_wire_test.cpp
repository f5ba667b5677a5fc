// The system's own neutral-data classes on the wire: writer traces written
// out by hand, registration, setters, and round trips through SOAP text.
#include <gtest/gtest.h>

#include <cipsoap/soap.h>
#include <nd/registration.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "nd3pobject_j01_wire.h"
#include "ndtest/ndtrace.h"
#include "support/j01fixtures.h"
#include "support/ndsoap.h"
#include "xmllint.h"

using namespace ndtest;
using Lines = std::vector<std::string>;

namespace {

// The namespace under which the wire names are looked up. It must agree with the one used at
// registration, or the lookups below find nothing.
constexpr const char* kUri = "http://localhost/telquen/soap/rpc/message/";

// Fills the elements with base + r * 3 + c, so they are all different and a misplaced one shows.
// matrix(0.5) runs from 0.5 to 11.5.
xrchandle<CompMatrix3p_J01> matrix(double base) {
    xrchandle<CompMatrix3p_J01> m(CompMatrix3p_J01::create());
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            m->set(r, c, base + r * 3 + c);
    return m;
}

xrchandle<SystemParameters3p_J01> sysParams(std::initializer_list<const char*> ignore) {
    xrchandle<xstringsequence> names;
    // An empty argument leaves the name list as a null reference and does not make an empty
    // sequence. The tests use this to get an object without a list.
    if (ignore.size()) {
        names = xrchandle<xstringsequence>(xstringsequence::create());
        for (const char* n : ignore)
            names->append(xstring(n));
    }
    xrchandle<ND_ParameterDict> d(ND_ParameterDict::create());
    // The parameter part is filled in both variants, so two results of this function differ in
    // nothing but the name list.
    d->set("Mass", parameter("Mass", paramValue(3, nullptr, 0, 0, 1.25)));
    return xrchandle<SystemParameters3p_J01>(new SystemParameters3p_J01_i(
        xrchandle<ND_ModelParameters_J01>(new ND_ModelParameters_J01_i(d)), names));
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer traces
// ---------------------------------------------------------------------------

TEST(OwnTrace, MatrixWritesTwelveRealsRowByRow) {
    xrchandle<CompMatrix3p_J01> m(CompMatrix3p_J01::create());
    // Element (2, 1) lies at position 2 * 3 + 1 = 7, the one place where the trace must not show
    // 0.
    m->set(2, 1, 5.0);
    const Lines t = traceOf(xAsObject(m.get()));
    ASSERT_EQ(t.size(), 12u);
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_EQ(t[k], k == 7 ? "real - 5" : "real - 0") << k;
}

TEST(OwnTrace, DependencyWritesTheNineJ01FieldsThenItsMatrix) {
    xrchandle<ND_ParameterDict> d(ND_ParameterDict::create());
    // One entry, which is the 1 at the end of the dictionary line. The trace gives a nested
    // object, dictionary or array as one line and does not go into its contents.
    d->set("a", parameter("a", paramValue(1, nullptr, 1)));
    xrchandle<Dependency3p_J01> dep(
        new Dependency3p_J01_i(descriptor("to", "l", "t", "s"), xstring("to.prt"), xstring("lib"),
                               12, xstring("TO_1"), 776, 3, d, xstring("why"), matrix(0)));
    // The order is part of the expectation: the inherited fields come first and the own matrix
    // last. A field added in between changes what is written.
    EXPECT_EQ(
        traceOf(xAsObject(dep.get())),
        (Lines{"object ToModelDescriptor ndpobject_j01::ModelDescriptor_J01",
               "string ToModelNameAsStored to.prt", "string ToLibraryNameAsStored lib",
               "int ComponentId 12", "string ComponentName TO_1", "int DepType 776", "int Count 3",
               "dictionary Parameters ndpobject_j01::ParameterDict 1", "string Reason why",
               "array ComponentMatrix nd3pobject_j01::CompMatrix3p_J01"}));
    // Null fields are written too and not left out, so the bare object also gives ten lines. A
    // null dictionary still shows a count of 0, while a null array has no count.
    xrchandle<Dependency3p_J01> bare(new Dependency3p_J01_i(
        {}, xstring(), xstring(), XINT_NULL, xstring(), XINT_NULL, XINT_NULL, {}, xstring(), {}));
    const Lines t = traceOf(xAsObject(bare.get()));
    ASSERT_EQ(t.size(), 10u);
    EXPECT_EQ(t[7], "dictionary Parameters null 0");
    EXPECT_EQ(t[9], "array ComponentMatrix null");
}

TEST(OwnTrace, DescriptorAndRelationshipWriteTheJ01FieldsUnderTheirOwnName) {
    xrchandle<ModelDescriptor3p_J01> md(
        new ModelDescriptor3p_J01_i(xstring("n"), xstring("l"), xstring("t"), xstring("s")));
    EXPECT_EQ(traceOf(xAsObject(md.get())), (Lines{"string Name n", "string LibraryName l",
                                                   "string Type t", "string SubType s"}));
    // The fields are those of the imported class, so the wire name is what tells the two apart. It
    // names the module ndpobject_j01, although the C++ class reports nd3pobject_j01.
    EXPECT_STREQ(getS11nRtti_ModelDescriptor3p_J01()->getWireName(),
                 "mhvx:com.zerith.sorwel.impl.nd.ndpobject_j01.ModelDescriptor3p_J01_i");
    xrchandle<GenericInstanceRelationship3p_J01> gir(new GenericInstanceRelationship3p_J01_i(
        xstring("A"), xstring("a.prt"), model({}, {}, {}, {}, 1)));
    EXPECT_EQ(traceOf(xAsObject(gir.get())),
              (Lines{"string InstanceName A", "string InstanceNameAsStored a.prt",
                     "object Instance ndpobject_j01::Model_J01"}));
}

TEST(OwnTrace, SystemParametersWriteTheirNameListAsATextSequence) {
    auto withList = sysParams({"a", "b"});
    auto without = sysParams({});
    EXPECT_EQ(traceOf(xAsObject(withList.get())),
              (Lines{"object Parameters ndpobject_j01::ModelParameters_J01",
                     "sequence ParamsToIgnoreIfRequired xstringsequence 2"}));
    EXPECT_EQ(traceOf(xAsObject(without.get()))[1], "sequence ParamsToIgnoreIfRequired null 0");
}

TEST(OwnTrace, SequenceAndDictionaryOfSystemParameters) {
    xrchandle<SystemParameters3pSeq_J01> seq(SystemParameters3pSeq_J01::create());
    seq->append(sysParams({}));
    // A null element is a valid entry. It is written as a line of its own, so the elements after
    // it would keep their positions.
    seq->append({});
    EXPECT_EQ(traceOf(xAsObject(seq.get())),
              (Lines{"object - nd3pobject_j01::SystemParameters3p_J01", "object - null"}));
    // Dictionary entries are framed by begin and end with a named key and value, whereas the
    // elements of a sequence are written without a name.
    xrchandle<SystemParameters3pDict_J01> dict(SystemParameters3pDict_J01::create());
    dict->set("first", sysParams({}));
    EXPECT_EQ(traceOf(xAsObject(dict.get())),
              (Lines{"begin", "string key first",
                     "object value nd3pobject_j01::SystemParameters3p_J01", "end"}));
}

// ---------------------------------------------------------------------------
// Registration and setters
// ---------------------------------------------------------------------------

TEST(OwnRegistration, SevenNamesInTheJ01ModuleAndAnUnregisteredEntry) {
    const struct {
        const char* local;
        // A getter and not the descriptor itself, so that the test can call it twice and see that
        // it returns the same object.
        cipS11nRtti* (*get)();
        cipS11nKind kind;
    } names[] = {
        {"CompMatrix3p_J01_i", &getS11nRtti_CompMatrix3p_J01, cipS11nKind::Array},
        {"Dependency3p_J01_i", &getS11nRtti_Dependency3p_J01, cipS11nKind::Interface},
        {"ModelDescriptor3p_J01_i", &getS11nRtti_ModelDescriptor3p_J01, cipS11nKind::Interface},
        {"GenericInstanceRelationship3p_J01_i", &getS11nRtti_GenericInstanceRelationship3p_J01,
         cipS11nKind::Interface},
        {"SystemParameters3p_J01_i", &getS11nRtti_SystemParameters3p_J01, cipS11nKind::Interface},
        {"SystemParameters3pSeq_J01_i", &getS11nRtti_SystemParameters3pSeq_J01,
         cipS11nKind::Sequence},
        {"SystemParameters3pDict_J01_i", &getS11nRtti_SystemParameters3pDict_J01,
         cipS11nKind::Dictionary},
    };
    for (const auto& n : names) {
        const std::string local = std::string("com.zerith.sorwel.impl.nd.ndpobject_j01.") + n.local;
        cipS11nRtti* d = n.get();
        // The lookup takes the bare name together with the namespace, while getWireName returns it
        // with the prefix "mhvx:". Mixing up the two forms makes the lookup fail.
        EXPECT_EQ(cipS11nRttiFindType(kUri, local.c_str()), d) << n.local;
        EXPECT_EQ(std::string(d->getWireName()), "mhvx:" + local);
        EXPECT_EQ(d->getS11nKind(), n.kind) << n.local;
        // The way back from the reflected class to its wire descriptor. A writer that holds just
        // an object needs this direction.
        EXPECT_EQ(cipS11nRttiFindByRtti(d->getRtti()), d) << n.local;
        EXPECT_EQ(n.get(), d);
    }
    // The entry descriptor has no wire name of its own and refers to the value class. It is
    // reached through this getter and cannot be found by name, as the null result below shows.
    cipS11nRttiDictEntry* entry = getS11nDictEntry_SystemParameters3pDict_J01();
    EXPECT_STREQ(entry->getWireName(), "");
    EXPECT_EQ(entry->getRtti(), SystemParameters3p_J01::getClassRtti());
    EXPECT_EQ(
        cipS11nRttiFindType(
            kUri, "com.zerith.sorwel.impl.nd.ndpobject_j01.SystemParameters3pDict_J01Entry_i"),
        nullptr);
    // The wire descriptor lists the inherited fields along with the own one. The reflection
    // descriptor of the same class lists ComponentMatrix alone.
    EXPECT_EQ(
        descriptorFields(getS11nRtti_Dependency3p_J01()),
        (Lines{"ToModelDescriptor", "ToModelNameAsStored", "ToLibraryNameAsStored", "ComponentId",
               "ComponentName", "DepType", "Count", "Parameters", "Reason", "ComponentMatrix"}));
    EXPECT_EQ(descriptorFields(getS11nRtti_GenericInstanceRelationship3p_J01()),
              (Lines{"InstanceName", "InstanceNameAsStored", "Instance"}));
}

TEST(OwnRegistration, OwnClassesRegisterFirstWithTheirFiveStrings) {
    int count = 0;
    // Both calls in this test write to count, so the module count must be checked before the
    // second call replaces it with the number of strings.
    const NdModule* modules = ndModules(&count);
    ASSERT_GE(count, 2);
    EXPECT_STREQ(modules[0].name, "nd3pobject_j01");
    const xstring* names = s11nFieldNames_nd3pobject_j01(&count);
    Lines got;
    for (int i = 0; i < count; ++i)
        got.emplace_back(names[i].view());
    // Inherited field names such as Reason are absent, because the list holds the strings this
    // module brings itself. The names key and value belong to the dictionary entries.
    EXPECT_EQ(got,
              (Lines{"ComponentMatrix", "Parameters", "ParamsToIgnoreIfRequired", "key", "value"}));
}

TEST(OwnSetters, BadTextsAndWrongClassesChangeNothing) {
    const struct {
        const char* what;
        // Each operation makes its own Feeder, so a failure leaves nothing behind for the next
        // row.
        std::function<void()> op;
        // For a text that cannot be read this is the scalar type, for an object of the wrong class
        // it is the class that was wanted. The text "1 2" starts with a valid number and must
        // still be refused, so the whole text has to be read.
        const char* typeName;
    } cases[] = {
        {"matrix element text", [] { Feeder(getS11nRtti_CompMatrix3p_J01()).cell(1, 1, "five"); },
         "real"},
        {"ComponentId text",
         [] { Feeder(getS11nRtti_Dependency3p_J01()).field("ComponentId", "1 2"); }, "int"},
        {"ComponentMatrix of another class",
         [] {
             // The local handle keeps the object alive while the raw pointer is handed over.
             auto md = descriptor("a", "b", "c", "d");
             Feeder(getS11nRtti_Dependency3p_J01()).field("ComponentMatrix", xAsObject(md.get()));
         },
         "nd3pobject_j01::CompMatrix3p_J01"},
        {"ParamsToIgnoreIfRequired of another class",
         [] {
             // A sequence of integers is also a sequence, but the field wants one of strings. The
             // check must look at the exact class and not just at the kind.
             xrchandle<xintsequence> ints(xintsequence::create());
             Feeder(getS11nRtti_SystemParameters3p_J01())
                 .field("ParamsToIgnoreIfRequired", xAsObject(ints.get()));
         },
         "xstringsequence"},
        {"sequence element of another class",
         [] {
             auto md = descriptor("a", "b", "c", "d");
             Feeder(getS11nRtti_SystemParameters3pSeq_J01(), 1).element(0, xAsObject(md.get()));
         },
         "nd3pobject_j01::SystemParameters3p_J01"},
        {"dictionary value of another class",
         [] {
             xrchandle<CompMatrix3p_J01> m(CompMatrix3p_J01::create());
             Feeder(getS11nRtti_SystemParameters3pDict_J01(), 1).entry("k", xAsObject(m.get()));
         },
         "nd3pobject_j01::SystemParameters3p_J01"},
    };
    for (const auto& c : cases) {
        const Raised r = raisedBy(c.op);
        EXPECT_EQ(r.type, "cipXTypeMismatch") << c.what;
        EXPECT_EQ(r.typeName, c.typeName) << c.what;
    }
    Feeder m(getS11nRtti_CompMatrix3p_J01());
    m.cell(1, 1, "2.5");
    // The failed text must leave the 2.5 from the line above in place. Clearing the element before
    // parsing would lose it.
    raisedBy([&] { m.cell(1, 1, "x"); });
    EXPECT_EQ(CompMatrix3p_J01::cast(m.object())->get(1, 1), 2.5);
    // A cell outside the matrix raises the same exception type as a direct set with that index, so
    // the wire path does not get round the index rules.
    EXPECT_EQ(raisedBy([&] { m.cell(4, 0, "1"); }).type, "cipXInvalidArrayIndex");
}

// ---------------------------------------------------------------------------
// Round trips through SOAP text
// ---------------------------------------------------------------------------

namespace {

// Gives these tests a suite name of their own while they use the setup of NdSoapTest unchanged.
class OwnSoap : public NdSoapTest {};

}  // namespace

TEST_F(OwnSoap, DependencyWithMatrixAndParametersComesBackBitExact) {
    // Values that are hard to carry as text: negative zero, the smallest and the largest double,
    // infinity, direct neighbours of round numbers, and 1.0 / 3.0, which needs 17 significant
    // digits to come back exactly.
    const double cells[12] = {0.1,
                              -0.0,
                              5e-324,
                              std::numeric_limits<double>::max(),
                              std::nextafter(1e126, 0.0),
                              std::nextafter(9e125, 1e300),
                              1.0 / 3.0,
                              -2.5e-10,
                              std::numeric_limits<double>::infinity(),
                              -123456789.125,
                              0.0,
                              1e22};
    xrchandle<CompMatrix3p_J01> m(CompMatrix3p_J01::create());
    // Turns the position into row and column: k = 7 gives row 2 and column 1.
    for (int k = 0; k < 12; ++k)
        m->set(k / 3, k % 3, cells[k]);
    xrchandle<ND_ParameterDict> d(ND_ParameterDict::create());
    d->set("Angle", parameter("Angle", paramValue(3, nullptr, 0, 0, 90.0), 1, 0, 1));
    d->set("Name", parameter("Name", paramValue(0, "M6"), 0, 0, 0));
    xrchandle<Dependency3p_J01> dep(new Dependency3p_J01_i(
        xrchandle<ND_ModelDescriptor_J01>(new ModelDescriptor3p_J01_i(
            xstring("bolt"), xstring("std"), xstring("part"), xstring("fastener"))),
        xstring("bolt.prt"), xstring("std"), 4, xstring("BOLT_1"), 776, 2, d, xstring("placed"),
        m));
    const xany back = writeRead(xAsObject(dep.get()));
    auto* got = Dependency3p_J01::cast(back.toObject());
    ASSERT_NE(got, nullptr);
    // The result is a new object, so the contents are compared through their dumped text and not
    // by pointer.
    EXPECT_EQ(dumpValue(back), dumpValue(xany(xAsObject(dep.get()))));
    // The flag is worked out from DepType and is no field of the trace. It is true here because
    // the 776 came back.
    EXPECT_TRUE(got->getIsRequiredDependency());
    EXPECT_STREQ(got->getToModelDescriptor()->giveRtti()->getName(),
                 "nd3pobject_j01::ModelDescriptor3p_J01");
    xrchandle<CompMatrix3p_J01> gm = got->getComponentMatrix();
    ASSERT_NE(gm.get(), nullptr);
    for (int k = 0; k < 12; ++k) {
        const double a = cells[k];
        const double b = gm->get(k / 3, k % 3);
        // Compared byte by byte because == is too weak: it calls -0.0 and 0.0 equal, so a lost
        // sign would pass.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k;
    }
}

TEST_F(OwnSoap, ADependencyReadWithoutSomeFieldsKeepsTheFactoryPresets) {
    // Written by hand, since the writer puts out null fields too and would not leave any away.
    // Just Reason and the matrix are present, and the ninth item is marked nil.
    const std::string text = valueText(
        "<value xsi:type=\"m:com.zerith.sorwel.impl.nd.ndpobject_j01.Dependency3p_J01_i\">"
        "<Reason xsi:type=\"xsd:string\">r</Reason>"
        "<ComponentMatrix "
        "xsi:type=\"m:com.zerith.sorwel.impl.nd.ndpobject_j01.CompMatrix3p_J01_i\">"
        "<item>1</item><item>2</item><item>3</item><item>4</item><item>5</item><item>6</item>"
        "<item>7</item><item>8</item><item xsi:nil=\"true\"/><item>10</item><item>11</item>"
        "<item>12</item></ComponentMatrix>"
        "</value>");
    soaptest::recordMessage(text);
    const xany v = ser->readObject(text);
    auto* dep = Dependency3p_J01::cast(v.toObject());
    ASSERT_NE(dep, nullptr);
    // Fields that are absent from the message keep what the factory put in, the null sentinel and
    // not 0.
    EXPECT_EQ(dep->getComponentId(), XINT_NULL);
    EXPECT_EQ(dep->getDepType(), XINT_NULL);
    EXPECT_EQ(dep->getCount(), XINT_NULL);
    EXPECT_EQ(dep->getToModelDescriptor().get(), nullptr);
    EXPECT_EQ(dep->getParameters().get(), nullptr);
    EXPECT_EQ(dep->getReason().view(), "r");
    xrchandle<CompMatrix3p_J01> m = dep->getComponentMatrix();
    ASSERT_NE(m.get(), nullptr);
    // The eighth item, position 7, lies in row 2 and column 1.
    EXPECT_EQ(m->get(2, 1), 8.0);
    // The nil item becomes the null sentinel and still takes up its place at (2, 2). If it were
    // skipped, the items after it would move up and 12 would not end in the last element.
    EXPECT_TRUE(xRealIsNull(m->get(2, 2)));
    EXPECT_EQ(m->get(3, 2), 12.0);
}

TEST_F(OwnSoap, EverySevenTypesComesBack) {
    xrchandle<SystemParameters3pSeq_J01> seq(SystemParameters3pSeq_J01::create());
    seq->append(sysParams({"a", "b"}));
    // The null sits between two objects, so dropping it while writing or reading would change both
    // the length and the order.
    seq->append({});
    seq->append(sysParams({}));
    xrchandle<SystemParameters3pDict_J01> dict(SystemParameters3pDict_J01::create());
    dict->set("one", sysParams({"x"}));
    // An empty text is a valid key and must come back as an entry, unlike a null key, which the
    // dictionary refuses.
    dict->set("", sysParams({}));
    xrchandle<ModelDescriptor3p_J01> md(
        new ModelDescriptor3p_J01_i(xstring("n"), xstring(), xstring("t"), xstring("")));
    xrchandle<GenericInstanceRelationship3p_J01> gir(new GenericInstanceRelationship3p_J01_i(
        xstring("A"), xstring("a.prt"), model(descriptor("a", "l", "p", ""), {}, {}, {}, 3)));
    auto m = matrix(0.5);
    auto sp = sysParams({"z"});
    // Six root objects. The dependency makes its round trip in a test of its own above, where its
    // matrix is compared bit by bit.
    xobject* objects[] = {xAsObject(m.get()),  xAsObject(seq.get()), xAsObject(dict.get()),
                          xAsObject(md.get()), xAsObject(gir.get()), xAsObject(sp.get())};
    for (xobject* o : objects) {
        const xany back = writeRead(o);
        EXPECT_EQ(dumpValue(back), dumpValue(xany(o))) << classOf(o);
    }
}
