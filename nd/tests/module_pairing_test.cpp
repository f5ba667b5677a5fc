// The binding mechanism over the tests' own module (ndwire_t02.types), whose
// reflection departs from the field tables: descriptor order and skipping,
// writers that still write every field, a struct without fields, a union
// counted from 1, and every other kind of field, element and value.
#include <gtest/gtest.h>

#include <cipsoap/soap.h>

#include "ndtest/ndtrace.h"
#include "ndwire_t02_wire.h"
#include "xmllint.h"

using namespace ndtest;
using Lines = std::vector<std::string>;

namespace {

// The tests' module is not part of the library's registration.
const bool kRegistered = [] {
    // Null means the number of strings is not wanted; a later test passes an int and gets it. Both
    // calls run while the constant is initialised at program start, ahead of the tests, which look
    // up this module's descriptors and would otherwise have to register it themselves.
    s11nFieldNames_ndwire_t02(nullptr);
    registerModule_ndwire_t02();
    return true;
}();

// Delta is a bool field passed as an unsigned char, so tests give 0 or 1.
xrchandle<ND_Probe_T02> probe(const char* alpha, int beta, double gamma, unsigned char delta) {
    return xrchandle<ND_Probe_T02>(new ND_Probe_T02_i(xstring(alpha), beta, gamma, delta));
}

// Fills all three arms whatever the discriminator says. A trace with a single arm then proves that
// the writer chose by the discriminator and not by which arm happens to be set.
xrchandle<ND_Pick_T02> pick(int discr, const char* text, int number, xrchandle<ND_Probe_T02> p) {
    auto* v = new ND_Pick_T02_i();
    v->_s11n_setDiscr(discr);
    v->_s11n_setText(xstring(text));
    v->_s11n_setNumber(number);
    v->_s11n_setProbe(std::move(p));
    return xrchandle<ND_Pick_T02>(v);
}

}  // namespace

TEST(ModulePairing, DescriptorFollowsTheReflectionAndSkipsWhatTheTableLacks) {
    ASSERT_TRUE(kRegistered);
    // Reflection: Delta Extra Beta Alpha (no Gamma); the table: Alpha Beta Gamma Delta.
    EXPECT_EQ(descriptorFields(getS11nRtti_Probe_T02()), (Lines{"Delta", "Beta", "Alpha"}));
    // The base's attributes first; the derived reflection's second Alpha is dropped.
    EXPECT_EQ(descriptorFields(getS11nRtti_Probe2_T02()),
              (Lines{"Delta", "Beta", "Alpha", "Epsilon"}));
    // The attribute list belongs to the descriptor's struct interface, hence the cast from what
    // the getter returns.
    const auto* probe2 = static_cast<const cipS11nRttiInterface*>(getS11nRtti_Probe2_T02());
    // The attribute kept under this name must be the very one the base reflects, found here by way
    // of the base's class; the derived type's own second Alpha would be a different pointer.
    EXPECT_EQ(probe2->getAttributes()->find("Alpha")->getAttr(),
              xrttistruct::cast(ND_Probe_T02::getClassRtti())->findAttribute("Alpha"));
    EXPECT_EQ(getS11nRtti_Probe2_T02()->getRtti(), ND_Probe2_T02::getClassRtti());
}

TEST(ModulePairing, WritersWriteEveryFieldOfTheTableInItsOrder) {
    auto p = probe("a", 2, 0.5, 1);
    // Gamma is written although the descriptor does not list it, and the order is Alpha to Delta
    // where the descriptor starts with Delta. Writing goes by the table, descriptors by the
    // reflection.
    EXPECT_EQ(traceOf(xAsObject(p.get())),
              (Lines{"string Alpha a", "int Beta 2", "real Gamma 0.5", "bool Delta true"}));
    xrchandle<ND_Probe2_T02> p2(new ND_Probe2_T02_i(xstring("a"), 2, 0.5, 0, xstring("e")));
    EXPECT_EQ(traceOf(xAsObject(p2.get())), (Lines{"string Alpha a", "int Beta 2", "real Gamma 0.5",
                                                   "bool Delta false", "string Epsilon e"}));
}

TEST(ModulePairing, InheritedFieldsUseTheBaseTypesStrings) {
    // 4 Probe, 1 Probe2, 0 Empty, discr + 3 Pick, key and value twice, 11 Holder.
    int count = 0;
    const xstring* names = s11nFieldNames_ndwire_t02(&count);
    EXPECT_EQ(count, 24);
    // Probe's four strings take the indices 0 to 3. A repeated Alpha for the derived type would
    // push Epsilon away from 4, and discr follows at once at 5 because the empty struct adds no
    // string.
    EXPECT_EQ(names[4].view(), "Epsilon");
    EXPECT_EQ(names[5].view(), "discr");
}

TEST(ModulePairing, FieldsOutsideTheDescriptorAreNotReadFromTheWire) {
    Feeder f(getS11nRtti_Probe_T02());
    // Asks whether the descriptor knows a name: Gamma is in the table only and Extra in the
    // reflection only, and either way the answer is no.
    EXPECT_FALSE(f.lists("Gamma"));
    EXPECT_FALSE(f.lists("Extra"));
    // Gamma is offered all the same, ahead of a field that is known, to see that it is passed over
    // without disturbing what follows.
    f.field("Gamma", "1.5").field("Alpha", "x");
    auto* p = ND_Probe_T02::cast(f.object());
    EXPECT_EQ(p->getAlpha().view(), "x");
    // The 1.5 has been dropped, so the real still has the null it was created with.
    EXPECT_TRUE(xRealIsNull(p->getGamma()));
}

TEST(ModulePairing, AStructWithoutFieldsHasNoAttributeListAndWritesNothing) {
    // The list is null, not empty, so code that walks a descriptor's attributes has to test for it
    // first.
    const auto* d = static_cast<const cipS11nRttiInterface*>(getS11nRtti_Empty_T02());
    EXPECT_EQ(d->getAttributes(), nullptr);
    xrchandle<ND_Empty_T02> e(new ND_Empty_T02_i());
    EXPECT_TRUE(traceOf(xAsObject(e.get())).empty());
}

TEST(ModulePairing, UnionCountedFromOneSelectsByTableRowNotReflectionOrder) {
    const auto* u = static_cast<const cipS11nRttiUnion*>(getS11nRtti_Pick_T02());
    // Listing follows the reflection, while getMember below goes by the discriminator from the
    // table: 1 is Text although Number is listed first.
    EXPECT_EQ(descriptorFields(u), (Lines{"Number", "Probe", "Text"}));
    EXPECT_STREQ(u->getMember(1)->getName(), "Text");
    EXPECT_STREQ(u->getMember(2)->getName(), "Number");
    EXPECT_STREQ(u->getMember(3)->getName(), "Probe");
    // Counting starts at 1, so 0 belongs to no arm and the lookup gives null instead of the first
    // member.
    EXPECT_EQ(u->getMember(0), nullptr);
    // Text and Number are set as well, but discriminator 3 lets only the probe through; with 0 in
    // the next check the discriminator stands alone.
    EXPECT_EQ(traceOf(xAsObject(pick(3, "t", 4, probe("p", 1, 1, 1)).get())),
              (Lines{"int discr 3", "object Probe ndwire_t02::Probe_T02"}));
    EXPECT_EQ(traceOf(xAsObject(pick(0, "t", 4, {}).get())), (Lines{"int discr 0"}));
}

TEST(ModulePairing, CollectionsOfEveryKind) {
    // Two rows by three columns. A cell is ten times its row plus its column plus a half, so row
    // 1, column 2 holds 12.5, and the expected trace shows that the columns of a row are written
    // before the next row starts.
    xrchandle<ND_Grid_T02> grid(ND_Grid_T02::create());
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            grid->set(r, c, r * 10 + c + 0.5);
    EXPECT_EQ(traceOf(xAsObject(grid.get())), (Lines{"real - 0.5", "real - 1.5", "real - 2.5",
                                                     "real - 10.5", "real - 11.5", "real - 12.5"}));

    xrchandle<ND_IntSeq_T02> ints(ND_IntSeq_T02::create());
    ints->append(4);
    // A null int remains an element and is written as null, so it counts in the length of 2 seen
    // below.
    ints->append(XINT_NULL);
    EXPECT_EQ(traceOf(xAsObject(ints.get())), (Lines{"int - 4", "int - null"}));

    xrchandle<ND_IntSeqSeq_T02> nested(ND_IntSeqSeq_T02::create());
    nested->append(ints);
    nested->append({});
    EXPECT_EQ(traceOf(xAsObject(nested.get())),
              (Lines{"sequence - ndwire_t02::IntSeq_T02 2", "sequence - null 0"}));

    xrchandle<ND_PickSeq_T02> picks(ND_PickSeq_T02::create());
    picks->append(pick(2, "", 5, {}));
    EXPECT_EQ(traceOf(xAsObject(picks.get())), (Lines{"union - ndwire_t02::Pick_T02"}));

    xrchandle<ND_CountDict_T02> counts(ND_CountDict_T02::create());
    counts->set("a", 1);
    EXPECT_EQ(traceOf(xAsObject(counts.get())),
              (Lines{"begin", "string key a", "int value 1", "end"}));
    // The entry type has no wire name of its own, so its name is the empty string and not a null
    // pointer.
    EXPECT_STREQ(getS11nDictEntry_CountDict_T02()->getWireName(), "");

    xrchandle<ND_PickDict_T02> choices(ND_PickDict_T02::create());
    choices->set("p", pick(1, "x", 0, {}));
    EXPECT_EQ(traceOf(xAsObject(choices.get())),
              (Lines{"begin", "string key p", "union value ndwire_t02::Pick_T02", "end"}));

    // The four empty handles are Texts, Std, Names and Props, the last three being library
    // collections and not types of this module. Each must still produce its line with null and 0.
    xrchandle<ND_Holder_T02> h(new ND_Holder_T02_i(grid, ints, {}, picks, nested, counts, choices,
                                                   pick(1, "x", 0, {}), {}, {}, {}));
    EXPECT_EQ(
        traceOf(xAsObject(h.get())),
        (Lines{"array Grid ndwire_t02::Grid_T02", "sequence Ints ndwire_t02::IntSeq_T02 2",
               "sequence Texts null 0", "sequence Picks ndwire_t02::PickSeq_T02 1",
               "sequence Nested ndwire_t02::IntSeqSeq_T02 2",
               "dictionary Counts ndwire_t02::CountDict_T02 1",
               "dictionary Choices ndwire_t02::PickDict_T02 1", "union Pick ndwire_t02::Pick_T02",
               "sequence Std null 0", "sequence Names null 0", "dictionary Props null 0"}));
}

TEST(ModulePairing, ElementSettersCheckTextAndIndices) {
    // The operations are stored and run one by one in the loop below, each on a fresh feeder, so
    // one failure cannot affect the next case. Row 2 and column 3 are the first indices outside a
    // grid of 2 by 3, and a negative index has its own exception. The text 1e3 would do for a real
    // but not for an int. The index 2147483000 still fits an int, yet lies far beyond the room of
    // one element.
    const struct {
        const char* what;
        std::function<void()> op;
        const char* type;
    } cases[] = {
        {"array row", [] { Feeder(getS11nRtti_Grid_T02()).cell(2, 0, "1"); },
         "cipXInvalidArrayIndex"},
        {"array column", [] { Feeder(getS11nRtti_Grid_T02()).cell(0, 3, "1"); },
         "cipXInvalidArrayIndex"},
        {"array negative", [] { Feeder(getS11nRtti_Grid_T02()).cell(-1, 0, "1"); },
         "cipXNegativeIndex"},
        {"array text", [] { Feeder(getS11nRtti_Grid_T02()).cell(0, 0, "x"); }, "cipXTypeMismatch"},
        {"int element text", [] { Feeder(getS11nRtti_IntSeq_T02(), 1).element(0, "1e3"); },
         "cipXTypeMismatch"},
        {"int element past the room",
         [] { Feeder(getS11nRtti_IntSeq_T02(), 1).element(2147483000, "1"); },
         "cipXInvalidSeqIndex"},
        {"int entry text", [] { Feeder(getS11nRtti_CountDict_T02(), 1).entry("k", "one"); },
         "cipXTypeMismatch"},
        {"union entry of another class",
         [] {
             auto p = probe("a", 1, 1, 1);
             Feeder(getS11nRtti_PickDict_T02(), 1).entry("k", xAsObject(p.get()));
         },
         "cipXTypeMismatch"},
        {"nested sequence of another class",
         [] {
             xrchandle<ND_TextSeq_T02> t(ND_TextSeq_T02::create());
             Feeder(getS11nRtti_IntSeqSeq_T02(), 1).element(0, xAsObject(t.get()));
         },
         "cipXTypeMismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raisedBy(c.op).type, c.type) << c.what;
}

TEST(ModulePairing, HolderRoundTripsThroughSoap) {
    xrchandle<ND_Grid_T02> grid(ND_Grid_T02::create());
    // A negative zero and a very small number are values that careless formatting would lose.
    grid->set(1, 2, -0.0);
    grid->set(0, 0, 1e-300);
    xrchandle<ND_IntSeq_T02> ints(ND_IntSeq_T02::create());
    ints->append(-1);
    // This marker is not the XINT_NULL used for the empty key further down; the two go through the
    // round trip separately.
    ints->append(XINT_UNINIT);
    xrchandle<ND_TextSeq_T02> texts(ND_TextSeq_T02::create());
    texts->append(xstring("a\tb"));
    // A default string next to one containing a tab, which must not come back as a plain blank.
    texts->append(xstring());
    xrchandle<ND_PickSeq_T02> picks(ND_PickSeq_T02::create());
    picks->append(pick(3, "", 0, probe("in", 5, 2.25, 0)));
    picks->append({});
    xrchandle<ND_IntSeqSeq_T02> nested(ND_IntSeqSeq_T02::create());
    nested->append(ints);
    xrchandle<ND_CountDict_T02> counts(ND_CountDict_T02::create());
    counts->set("n", 3);
    // The empty string is a valid key, unlike a null one, and here it has a null count.
    counts->set("", XINT_NULL);
    xrchandle<ND_PickDict_T02> choices(ND_PickDict_T02::create());
    choices->set("one", pick(1, "x", 0, {}));
    choices->set("two", pick(2, "", 8, {}));
    xrchandle<xintsequence> std(xintsequence::create());
    std->append(42);
    xrchandle<xstringsequence> names(xstringsequence::create());
    names->append(xstring("n"));
    xrchandle<xstringdictionary> props(xstringdictionary::create());
    props->set("k", xstring("v"));
    xrchandle<ND_Holder_T02> h(new ND_Holder_T02_i(grid, ints, texts, picks, nested, counts,
                                                   choices, pick(2, "", 1, {}), std, names, props));

    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    const std::string text = ser->writeObject(xany(xAsObject(h.get())));
    const xany back = ser->readObject(text);
    // The serializer is released before the comparison, so the object read back has to stand on
    // its own.
    ser->free();
    EXPECT_EQ(soaptest::xmllintCheck({text}), "");
    const std::string written = dumpValue(xany(xAsObject(h.get())));
    EXPECT_EQ(dumpValue(back), written);
    // Guards the comparison itself: if the dump stopped at the union in the sequence, both sides
    // could agree without the probe inside ever being compared.
    EXPECT_NE(written.find("Probe=ndwire_t02::Probe_T02{"), std::string::npos);
}
