// Bad input for the value, parameter and family-table modules, fed to their
// setters as the SOAP reader would: bad texts for every scalar kind (int
// dictionary values and int sequence elements included) and objects of the
// wrong class raise the type mismatch, and what was set before stays.
#include <gtest/gtest.h>

#include <functional>

#include "ndtest/ndtrace.h"
#include "ndtest/valuefixtures.h"

using namespace ndtest;

namespace {

// The object a feeder made, as the class T.
template <class T>
T* made(const Feeder& f) {
    // The feeder holds the reference, so the pointer is good only while the feeder lives. Most
    // callers use the result unchecked, so T must fit the descriptor the feeder was built with.
    return T::cast(f.object());
}

// Gives doubles a text form so that every reader in the case table can return a string. %g keeps
// six significant digits, enough for the values fed here (273.15 gives "273.15"), but doubles
// differing only beyond that would look equal.
std::string realText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

// Each row runs the same course on a fresh object: feed a good text, note the field, feed a bad
// text, then check both the exception and that the field still reads as noted.
TEST(ValueSetters, BadScalarTextsRaiseAndKeepTheField) {
    struct Case {
        cipS11nRtti* desc;
        int discr;  // unions: the discriminator fed first; -1 for none
        const char* field;
        const char* good;
        const char* bad;
        const char* kind;
        std::function<std::string(const Feeder&)> read;
    };
    // Several bad texts begin with a valid number: "12.5" and "5x" for int, "1e" for real. They
    // show that the whole text must parse, since a parser content with a prefix would store 12 or
    // 5. The Value_K01 row reads through ND_Value_J03, because DoubleEpsilon is inherited from
    // there.
    const Case cases[] = {
        {getS11nRtti_SimpleValue_J03(), 1, "Bool", "true", "maybe", "bool",
         [](const Feeder& f) { return std::to_string(made<ND_SimpleValue_J03>(f)->getBool()); }},
        {getS11nRtti_SimpleValue_J03(), 2, "Integer", "12", "12.5", "int",
         [](const Feeder& f) { return std::to_string(made<ND_SimpleValue_J03>(f)->getInteger()); }},
        {getS11nRtti_SimpleValue_J03(), 3, "Real", "2.5", "two", "real",
         [](const Feeder& f) { return realText(made<ND_SimpleValue_J03>(f)->getReal()); }},
        {getS11nRtti_Value_J03(), -1, "DoubleEpsilon", "0.5", "abc", "real",
         [](const Feeder& f) { return realText(made<ND_Value_J03>(f)->getDoubleEpsilon()); }},
        {getS11nRtti_Value_K01(), -1, "DoubleEpsilon", "0.25", "1e", "real",
         [](const Feeder& f) { return realText(made<ND_Value_J03>(f)->getDoubleEpsilon()); }},
        {getS11nRtti_UnitDef_K01(), -1, "Scale", "0.001", "--1", "real",
         [](const Feeder& f) { return realText(made<ND_UnitDef_K01>(f)->getScale()); }},
        {getS11nRtti_UnitDef_K01(), -1, "Offset", "273.15", "x", "real",
         [](const Feeder& f) { return realText(made<ND_UnitDef_K01>(f)->getOffset()); }},
        {getS11nRtti_QuantType_K01(), -1, "Length", "1", "one", "int",
         [](const Feeder& f) { return std::to_string(made<ND_QuantType_K01>(f)->getLength()); }},
        {getS11nRtti_RangeRestriction_K01(), -1, "InclMin", "false", "perhaps", "bool",
         [](const Feeder& f) {
             return std::to_string(made<ND_RangeRestriction_K01>(f)->getInclMin());
         }},
        {getS11nRtti_ParameterDef_J03(), -1, "ValueType", "5", "5x", "int",
         [](const Feeder& f) {
             return std::to_string(made<ND_ParameterDef_J03>(f)->getValueType());
         }},
        {getS11nRtti_ParameterDef_K01(), -1, "IsSystemParameter", "true", "yes please", "bool",
         [](const Feeder& f) {
             return std::to_string(made<ND_ParameterDef_K01>(f)->getIsSystemParameter());
         }},
        {getS11nRtti_Application_J03(), -1, "Name", "3", "three", "int",
         [](const Feeder& f) { return std::to_string(made<ND_Application_J03>(f)->getName()); }},
        {getS11nRtti_Instance_J03(), -1, "VerifyStatus", "2", "", "int",
         [](const Feeder& f) {
             return std::to_string(made<ND_Instance_J03>(f)->getVerifyStatus());
         }},
        {getS11nRtti_DsgntItem_K01(), -1, "FeatureInStockAttr", "true", "sure", "bool",
         [](const Feeder& f) {
             return std::to_string(made<ND_DsgntItem_K01>(f)->getFeatureInStockAttr());
         }},
        {getS11nRtti_ExtractPathElem_K01(), -1, "Shift", "-1", "0x10", "int",
         [](const Feeder& f) {
             // Shift takes a sign but no base prefix: "-1" is stored, while "0x10" is refused and
             // not cut down to its leading 0.
             return std::to_string(made<INFO_ExtractPathElem_K01>(f)->getShift());
         }},
    };
    for (const Case& c : cases) {
        Feeder f(c.desc);
        if (c.discr >= 0)
            f.discr(c.discr);
        // Feeder skips a field the descriptor does not list, so without this check a misspelt name
        // would show up only as an exception that never came.
        ASSERT_TRUE(f.lists(c.field)) << c.field;
        f.field(c.field, c.good);
        // The noted text comes from the object and not from the good input, so it does not matter
        // that "true" reads back as "1".
        const std::string before = c.read(f);
        const Raised r = raisedBy([&] { f.field(c.field, c.bad); });
        EXPECT_EQ(r.type, "cipXTypeMismatch") << c.field;
        EXPECT_EQ(r.typeName, c.kind) << c.field;
        EXPECT_EQ(r.text, c.bad) << c.field;
        EXPECT_EQ(c.read(f), before) << c.field;
    }
}

// Covers ints that are not struct fields. The refused dictionary text goes to a key that already
// holds 1, and the refused element to an index that already holds 4, so a partial overwrite would
// show.
TEST(ValueSetters, IntDictionaryValuesAndIntElementsAreParsed) {
    Feeder table(getS11nRtti_ParameAccessTbl());
    table.entry("read", "1").entry("write", "-2");
    Raised r = raisedBy([&] { table.entry("read", "1.0"); });
    EXPECT_EQ(r.type, "cipXTypeMismatch");
    EXPECT_EQ(r.typeName, "int");
    EXPECT_EQ(r.text, "1.0");
    int value = 0;
    auto* t = made<ND_ParameAccessTbl>(table);
    ASSERT_TRUE(t->find("read", &value));
    EXPECT_EQ(value, 1);
    // The same variable still holds 1 from the lookup before, so this must stop the test if the
    // key is missing.
    ASSERT_TRUE(t->find("write", &value));
    EXPECT_EQ(value, -2);

    // The capacity of 2 gives the sequence room for the indices 0 and 1 set next.
    Feeder interp(getS11nRtti_InterpArr_K01(), 2);
    interp.element(0, "4").element(1, "7");
    r = raisedBy([&] { interp.element(0, "four"); });
    EXPECT_EQ(r.typeName, "int");
    EXPECT_EQ(r.text, "four");
    auto* a = made<ND_InterpArr_K01>(interp);
    ASSERT_EQ(a->size(), 2);
    EXPECT_EQ(a->get(0), 4);
    EXPECT_EQ(a->get(1), 7);

    // Text elements pass unchanged, whatever they hold.
    Feeder head(getS11nRtti_NameList_K01(), 2);
    // A text that looks like a number stays text here; no conversion is tried.
    head.element(0, "12").element(1, "");
    auto* n = made<ND_NameList_K01>(head);
    ASSERT_EQ(n->size(), 2);
    EXPECT_EQ(n->get(0), xstring("12"));
    EXPECT_EQ(n->get(1), xstring(""));
}

// The object counterpart of the scalar test: each slot first gets an object of the right class,
// then one of a wrong class, and must keep the first. The checks compare pointers, so what the
// objects contain does not matter.
TEST(ValueSetters, WrongClassesInMembersEntriesAndNestedSequences) {
    // The lambdas below capture these handles by reference, so they must stay in scope until the
    // loop over the cases ends.
    auto value = valueJ03(simple(2, 1), 0);
    auto sv = simple(3, 1.5);
    auto range = own<ND_RangeRestriction>(new ND_RangeRestriction_i(value, value));
    auto enumK = seqOf<ND_EnumRestriction_K01>({valueK01(simple(2, 1), 0, {})});
    auto nameList = names({"a"});
    xrchandle<ND_ParamTableRow_K01> row(ND_ParamTableRow_K01::create());
    xrchandle<xstringsequence> strings(xstringsequence::create());
    xrchandle<xstringdictionary> dict(xstringdictionary::create());

    struct Case {
        const char* what;
        std::function<void(Feeder&)> good;  // sets the slot rightly first
        std::function<void(Feeder&)> bad;
        cipS11nRtti* desc;
        int capacity;
        const char* expected;  // the class the bad value is refused for
        std::function<bool(const Feeder&)> unchanged;
    };
    // The wrong objects are often close relatives of the right ones: a Value_J03 where its
    // SimpleValue_J03 part belongs and the reverse, or a string sequence in place of a string
    // dictionary. The object model's own classes are expected by bare name, the others with their
    // module in front.
    const Case cases[] = {
        {"union member Range",
         [&](Feeder& f) { f.discr(1).field("Range", xAsObject(range.get())); },
         [&](Feeder& f) { f.field("Range", xAsObject(value.get())); },
         getS11nRtti_ValueRestriction_J03(), -1, "nd_value_restr_j03::RangeRestriction",
         [&](const Feeder& f) {
             return made<ND_ValueRestriction_J03>(f)->getRange().get() == range.get();
         }},
        {"union member Table",
         [&](Feeder& f) { f.discr(3).field("Table", xAsObject(nameList.get())); },
         [&](Feeder& f) { f.field("Table", xAsObject(enumK.get())); },
         getS11nRtti_ValueRestriction_K01(), -1, "nd_value_restr_k01::NameList_K01",
         [&](const Feeder& f) {
             return made<ND_ValueRestriction_K01>(f)->getTable().get() == nameList.get();
         }},
        {"union field Value", [&](Feeder& f) { f.field("Value", xAsObject(sv.get())); },
         [&](Feeder& f) { f.field("Value", xAsObject(value.get())); }, getS11nRtti_Value_J03(), -1,
         "nd_value_j03::SimpleValue_J03",
         [&](const Feeder& f) { return made<ND_Value_J03>(f)->getValue().get() == sv.get(); }},
        {"dictionary value of Value_J03", [&](Feeder& f) { f.entry("D", xAsObject(value.get())); },
         [&](Feeder& f) { f.entry("D", xAsObject(sv.get())); }, getS11nRtti_ValueDict_J03(), -1,
         "nd_value_j03::Value_J03",
         [&](const Feeder& f) {
             xrchandle<ND_Value_J03> v;
             // find must run first, since it fills v; if the key is missing, the pointer is not
             // compared.
             return made<ND_ValueDict_J03>(f)->find("D", &v) && v.get() == value.get();
         }},
        {"dictionary value of SimpleValue_J03",
         [&](Feeder& f) { f.entry("k", xAsObject(sv.get())); },
         [&](Feeder& f) { f.entry("k", xAsObject(value.get())); },
         getS11nRtti_SimpleValueDict_J03(), -1, "nd_value_j03::SimpleValue_J03",
         [&](const Feeder& f) {
             xrchandle<ND_SimpleValue_J03> v;
             return made<ND_SimpleValueDict_J03>(f)->find("k", &v) && v.get() == sv.get();
         }},
        {"nested sequence element", [&](Feeder& f) { f.element(0, xAsObject(row.get())); },
         [&](Feeder& f) { f.element(0, xAsObject(nameList.get())); },
         getS11nRtti_ParamTableRows_K01(), 1, "nd_parameter_k01::ParamTableRow_K01",
         [&](const Feeder& f) {
             return made<ND_ParamTableRows_K01>(f)->get(0).get() == row.get();
         }},
        {"object model dictionary field",
         [&](Feeder& f) { f.field("CellComments", xAsObject(dict.get())); },
         [&](Feeder& f) { f.field("CellComments", xAsObject(strings.get())); },
         getS11nRtti_Instance_J03(), -1, "xstringdictionary",
         [&](const Feeder& f) {
             return made<ND_Instance_J03>(f)->getCellComments().get() == dict.get();
         }},
        {"object model sequence field",
         [&](Feeder& f) { f.field("MiscData", xAsObject(strings.get())); },
         [&](Feeder& f) { f.field("MiscData", xAsObject(dict.get())); }, getS11nRtti_MfgEnc_J03(),
         -1, "xstringsequence",
         [&](const Feeder& f) {
             return made<ND_MfgEnc_J03>(f)->getMiscData().get() == strings.get();
         }},
    };
    for (const Case& c : cases) {
        // A capacity of -1 means plain create. Only the nested sequence asks for room, one
        // element, so that index 0 can be set.
        Feeder f(c.desc, c.capacity);
        // For the union members this also sets the discriminator, which the bad call then relies
        // on and does not feed again.
        c.good(f);
        const Raised r = raisedBy([&] { c.bad(f); });
        EXPECT_EQ(r.type, "cipXTypeMismatch") << c.what;
        EXPECT_EQ(r.typeName, c.expected) << c.what;
        EXPECT_TRUE(c.unchanged(f)) << c.what;
    }
}

// Value and DoubleEpsilon belong to the base ND_Value_J03, while the module of Value_K01 declares
// only unit. Feeding them through the derived descriptor must reach the base part and leave unit
// null.
TEST(ValueSetters, ValueWithUnitSetsItsInheritedFieldsOnTheValuePart) {
    auto sv = simple(2, 8);
    Feeder f(getS11nRtti_Value_K01());
    f.field("Value", xAsObject(sv.get())).field("DoubleEpsilon", "0.125");
    auto* j03 = ND_Value_J03::cast(f.object());
    ASSERT_NE(j03, nullptr);
    EXPECT_EQ(j03->getValue().get(), sv.get());
    // Exact comparison works because 0.125 is a power of two and has an exact double form.
    EXPECT_EQ(j03->getDoubleEpsilon(), 0.125);
    EXPECT_EQ(made<ND_Value_K01>(f)->getunit().get(), nullptr);
}

// The capacity given at creation is a hard limit: with room for 2, indices 0 and 1 are accepted
// and 2 is refused. A sequence of objects, one of ints and one of texts are each tried.
TEST(ValueSetters, NestedAndIntSequencesGrowOnlyWithinTheDeclaredRoom) {
    xrchandle<ND_ParamTableRow_K01> row(ND_ParamTableRow_K01::create());
    struct Case {
        cipS11nRtti* desc;
        std::function<void(Feeder&, int)> set;  // sets the element at an index
        std::function<int(const Feeder&)> size;
    };
    const Case cases[] = {
        {getS11nRtti_ParamTableRows_K01(),
         [&](Feeder& f, int i) { f.element(i, xAsObject(row.get())); },
         [](const Feeder& f) { return made<ND_ParamTableRows_K01>(f)->size(); }},
        {getS11nRtti_InterpArr_K01(), [](Feeder& f, int i) { f.element(i, "3"); },
         [](const Feeder& f) { return made<ND_InterpArr_K01>(f)->size(); }},
        {getS11nRtti_NameList_K01(), [](Feeder& f, int i) { f.element(i, "x"); },
         [](const Feeder& f) { return made<ND_NameList_K01>(f)->size(); }},
    };
    for (const Case& c : cases) {
        Feeder f(c.desc, 2);
        c.set(f, 0);
        c.set(f, 1);
        EXPECT_EQ(c.size(f), 2);
        EXPECT_EQ(raisedBy([&] { c.set(f, 2); }).type, "cipXInvalidSeqIndex");
        // A huge index must be refused like the first one past the end, not answered by growing
        // the sequence to reach it.
        EXPECT_EQ(raisedBy([&] { c.set(f, 1000000000); }).type, "cipXInvalidSeqIndex");
        // A negative index has its own exception type, distinct from the one for an index that is
        // too large.
        EXPECT_EQ(raisedBy([&] { c.set(f, -1); }).type, "cipXNegativeIndex");
        // The refused calls must not have changed the size on their way to raising.
        EXPECT_EQ(c.size(f), 2);
    }
}
