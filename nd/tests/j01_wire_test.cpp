// The J01 model record on the wire: writer traces, descriptors, load-time
// registration and setter failures, against facts written out by hand.
//
// Divisions, in order:
//   1. Writer traces
//   2. Descriptors and registration
//   3. Setter failures: the exception, and the field as it was
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <nd/registration.h>

#include "ndtest/ndtrace.h"
#include "support/j01fixtures.h"

using namespace ndtest;
using Lines = std::vector<std::string>;

namespace {

// Checks the layer beneath the SOAP text by comparing it with literal expectations. traceOf lists
// the calls an object makes on a writer, one line per call, with nested objects shown by class
// only. The descriptor getters are held against tables of kinds, names and fields, and against the
// registry that maps a namespace and type name to a descriptor. Feeder then works in the other
// direction, handing texts and objects to the setters behind a descriptor, so that refused input
// can be compared with the state before it.
constexpr const char* kUri = "http://localhost/telquen/soap/rpc/message/";
// Ends in a dot so that a local name can follow directly. Registry lookups use this prefix plus
// the local name, while a descriptor's wire name also has "mhvx:" in front.
constexpr const char* kPrefix = "com.zerith.sorwel.impl.nd.ndpobject_j01.";

// A ParameterDict whose slots may lack a key or a value.
xrchandle<ND_ParameterDict> holeyDict() {
    // One parameter serves all four slots. The second slot has no key and the third, "Color", is
    // marked as having no value, so only "Mass" and "Part" can be written.
    auto p = parameter("Mass", paramValue(3, nullptr, 0, 0, 1.5));
    return xrchandle<ND_ParameterDict>(new HoleyDict<ND_ParameterDict, xrchandle<ND_Parameter_J01>>(
        {{"Mass", p, true}, {nullptr, p, true}, {"Color", p, false}, {"Part", p, true}}));
}

xrchandle<ND_ParameterDict> dictOf(std::initializer_list<xrchandle<ND_Parameter_J01>> ps) {
    xrchandle<ND_ParameterDict> d(ND_ParameterDict::create());
    // The key is the parameter's own name, so callers pass parameters with distinct names to get
    // one entry for each.
    for (const auto& p : ps)
        d->set(p->getName().c_str(), p);
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Writer traces
// ---------------------------------------------------------------------------

TEST(J01Trace, ModelWritesItsFiveFieldsInOrderAndNoFamilyTableAsNull) {
    // The parameters hold an entry and the dependency set is empty, yet neither fact shows in the
    // model's trace: fields that are objects appear by class and are not entered.
    xrchandle<ND_ModelParameters_J01> params(new ND_ModelParameters_J01_i(
        dictOf({parameter("Mass", paramValue(3, nullptr, 0, 0, 2.5))})));
    xrchandle<ND_DependencySet> set(ND_DependencySet::create());
    xrchandle<ND_ModelDependencies_J01> deps(new ND_ModelDependencies_J01_i(set));
    auto m = model(descriptor("bracket", "lib1", "part", "solid"), params, deps, {}, 7);
    // An absent family table still gets its line, so the model writes five fields whatever is
    // missing.
    EXPECT_EQ(traceOf(m.get()), (Lines{"object Descriptor ndpobject_j01::ModelDescriptor_J01",
                                       "object Parameters ndpobject_j01::ModelParameters_J01",
                                       "object Dependencies ndpobject_j01::ModelDependencies_J01",
                                       "object FamilyTable null", "int RevNum 7"}));
}

TEST(J01Trace, DescriptorWritesNameLibraryTypeSubType) {
    auto d = descriptor("bracket", "lib1", "part", "solid");
    // The order of the lines is part of the check, since the vectors are compared element by
    // element.
    EXPECT_EQ(traceOf(d.get()), (Lines{"string Name bracket", "string LibraryName lib1",
                                       "string Type part", "string SubType solid"}));
}

TEST(J01Trace, ParamValueWritesDiscrThenTheSelectedMemberOnly) {
    // The discriminator comes first, followed by at most one member. Text goes to StringValue for
    // 0 and to DateValue for 4, and the values 5 and -1 match no member, which leaves the
    // discriminator line alone.
    struct Case {
        xrchandle<ND_ParamValue_J01> value;
        Lines trace;
    } cases[] = {
        {paramValue(0, "abc"), {"int discr 0", "string StringValue abc"}},
        {paramValue(1, nullptr, -42), {"int discr 1", "int IntValue -42"}},
        {paramValue(2, nullptr, 0, 1), {"int discr 2", "bool BoolValue true"}},
        {paramValue(3, nullptr, 0, 0, 2.5), {"int discr 3", "real DoubleValue 2.5"}},
        {paramValue(4, "2026-12-12"), {"int discr 4", "string DateValue 2026-12-12"}},
        {paramValue(5), {"int discr 5"}},
        {paramValue(-1), {"int discr -1"}},
    };
    // The first trace line, such as "int discr 3", names the case when a comparison fails.
    for (const Case& c : cases)
        EXPECT_EQ(traceOf(c.value.get()), c.trace) << c.trace[0];
}

TEST(J01Trace, ParameterWritesItsValueAsAUnion) {
    // The three flags are distinct on purpose: 1, 0 and null become true, false and null, so
    // swapped flags or a null written as false would show up.
    auto p = parameter("Mass", paramValue(3, nullptr, 0, 0, 2.5), 1, 0, XBOOL_NULL);
    EXPECT_EQ(traceOf(p.get()),
              (Lines{"string Name Mass", "union Value ndpobject_j01::ParamValue_J01",
                     "bool IsReadOnlyInKadrix true", "bool IsReadOnlyInDB false",
                     "bool IsSystemParameter null"}));
    auto bare = parameter("Bare", {});
    // Index 1 is the line after Name. A missing value is still announced as a union.
    EXPECT_EQ(traceOf(bare.get())[1], "union Value null");
}

TEST(J01Trace, DictionarySkipsSlotsWithoutKeyOrValue) {
    auto d = holeyDict();
    // Four slots yield two entries, each enclosed by its own begin and end. The skipped slots
    // leave no empty pair behind.
    EXPECT_EQ(
        traceOf(d.get()),
        (Lines{"begin", "string key Mass", "object value ndpobject_j01::Parameter_J01", "end",
               "begin", "string key Part", "object value ndpobject_j01::Parameter_J01", "end"}));
    xrchandle<ND_ParameterDict> empty(ND_ParameterDict::create());
    // An empty dictionary makes no writer call at all. Its size is announced by the object that
    // owns it, as the next tests show.
    EXPECT_TRUE(traceOf(empty.get()).empty());
}

TEST(J01Trace, DependencyCountsOnlyTheEntriesThatWillBeWritten) {
    // The dictionary has four slots, of which two are complete.
    auto dep = dependency(descriptor("bolt", "std", "part", ""), 9, "assembly", 2, 12, "BOLT_1",
                          holeyDict());
    // The 2 after ParameterDict must equal the number of entries the dictionary itself writes, as
    // traced in the test before. Announcing all four slots would promise entries that never
    // follow. The lines come in field order, not argument order: 12 is ComponentId, 9 is DepType
    // and the 2 passed in is Count.
    EXPECT_EQ(
        traceOf(dep.get()),
        (Lines{"object ToModelDescriptor ndpobject_j01::ModelDescriptor_J01",
               "string ToModelNameAsStored bracket.prt", "string ToLibraryNameAsStored lib1",
               "int ComponentId 12", "string ComponentName BOLT_1", "int DepType 9", "int Count 2",
               "dictionary Parameters ndpobject_j01::ParameterDict 2", "string Reason assembly"}));
    // Null and uninitialised integers are told apart in the trace, so DepType and Count get one of
    // each.
    auto bare = dependency({}, XINT_NULL, "", XINT_UNINIT, 0, "", {});
    const Lines t = traceOf(bare.get());
    EXPECT_EQ(t[0], "object ToModelDescriptor null");
    EXPECT_EQ(t[5], "int DepType null");
    EXPECT_EQ(t[6], "int Count uninit");
    // Without a dictionary the class reads null and the size 0, and the field is still written.
    EXPECT_EQ(t[7], "dictionary Parameters null 0");
}

TEST(J01Trace, ModelParametersWithoutDictionaryWritesNullAndZero) {
    // The wrapper accepts a null dictionary and announces it with size 0.
    xrchandle<ND_ModelParameters_J01> none(new ND_ModelParameters_J01_i({}));
    EXPECT_EQ(traceOf(none.get()), (Lines{"dictionary Parameters null 0"}));
    // "B" has discriminator 5, which selects no member, but its value object exists, so the entry
    // counts and the size is 2.
    xrchandle<ND_ModelParameters_J01> two(new ND_ModelParameters_J01_i(
        dictOf({parameter("A", paramValue(1, nullptr, 1)), parameter("B", paramValue(5))})));
    EXPECT_EQ(traceOf(two.get()), (Lines{"dictionary Parameters ndpobject_j01::ParameterDict 2"}));
}

TEST(J01Trace, SequencesWriteEachElementUnderTheEmptyName) {
    xrchandle<ND_DependencySet> set(ND_DependencySet::create());
    set->append(dependency({}, 1, "r", 1, 1, "c", {}));
    // A null element keeps its place in a sequence, unlike an incomplete dictionary slot, which is
    // dropped.
    set->append({});
    // The dash stands for the empty name under which elements are written.
    EXPECT_EQ(traceOf(set.get()),
              (Lines{"object - ndpobject_j01::Dependency_J01", "object - null"}));

    xrchandle<ND_ModelDependencies_J01> deps(new ND_ModelDependencies_J01_i(set));
    // The announced 2 includes the null element, in line with the two calls the set makes.
    EXPECT_EQ(traceOf(deps.get()), (Lines{"sequence Dependencies ndpobject_j01::DependencySet 2"}));
    xrchandle<ND_ModelDependencies_J01> none(new ND_ModelDependencies_J01_i({}));
    EXPECT_EQ(traceOf(none.get()), (Lines{"sequence Dependencies null 0"}));
    // A null sequence and an empty one both have size 0. Only the class name separates them, so
    // the two expectations must not be merged.
    xrchandle<ND_DependencySet> empty(ND_DependencySet::create());
    xrchandle<ND_ModelDependencies_J01> zero(new ND_ModelDependencies_J01_i(empty));
    EXPECT_EQ(traceOf(zero.get()), (Lines{"sequence Dependencies ndpobject_j01::DependencySet 0"}));
    EXPECT_TRUE(traceOf(empty.get()).empty());
}

TEST(J01Trace, FamilyTableAndItsRelationships) {
    // The instance is a full model, which is what lets family tables nest. The relationship's
    // trace names only its class.
    auto inst = model(descriptor("bolt_m6", "std", "part", ""), {}, {}, {}, 1);
    xrchandle<ND_GenericInstanceRelationship_J01> rel(
        new ND_GenericInstanceRelationship_J01_i(xstring("M6"), xstring("bolt_m6.prt"), inst));
    EXPECT_EQ(traceOf(rel.get()),
              (Lines{"string InstanceName M6", "string InstanceNameAsStored bolt_m6.prt",
                     "object Instance ndpobject_j01::Model_J01"}));
    xrchandle<ND_InstanceRelationshipSet> rels(ND_InstanceRelationshipSet::create());
    rels->append(rel);
    EXPECT_EQ(traceOf(rels.get()),
              (Lines{"object - ndpobject_j01::GenericInstanceRelationship_J01"}));
    // The table announces the set and its size of 1, while the relationship itself is written by
    // the set.
    xrchandle<ND_ModelFamilyTable_J01> fam(new ND_ModelFamilyTable_J01_i(rels));
    EXPECT_EQ(traceOf(fam.get()),
              (Lines{"sequence InstanceRels ndpobject_j01::InstanceRelationshipSet 1"}));
}

// ---------------------------------------------------------------------------
// 2. Descriptors and registration
// ---------------------------------------------------------------------------

namespace {

// One row per class. The short type name is enough to derive both the wire name and the runtime
// class name, and fields stays empty for dictionaries and sequences, where it is not compared.
struct GoldenDesc {
    const char* type;
    cipS11nRtti* (*get)();
    cipS11nKind kind;
    Lines fields;
};

}  // namespace

TEST(J01Descriptors, KindsWireNamesAndFieldsInOrder) {
    // For the union the list holds the selectable members only: discr is written on the wire but
    // is not one of them. The order matters, both for the comparison and because members are
    // selected by position.
    const GoldenDesc golden[] = {
        {"Model_J01",
         &getS11nRtti_Model_J01,
         cipS11nKind::Interface,
         {"Descriptor", "Parameters", "Dependencies", "FamilyTable", "RevNum"}},
        {"ModelDescriptor_J01",
         &getS11nRtti_ModelDescriptor_J01,
         cipS11nKind::Interface,
         {"Name", "LibraryName", "Type", "SubType"}},
        {"ParamValue_J01",
         &getS11nRtti_ParamValue_J01,
         cipS11nKind::Union,
         {"StringValue", "IntValue", "BoolValue", "DoubleValue", "DateValue"}},
        {"Parameter_J01",
         &getS11nRtti_Parameter_J01,
         cipS11nKind::Interface,
         {"Name", "Value", "IsReadOnlyInKadrix", "IsReadOnlyInDB", "IsSystemParameter"}},
        {"ParameterDict", &getS11nRtti_ParameterDict, cipS11nKind::Dictionary, {}},
        {"ModelParameters_J01",
         &getS11nRtti_ModelParameters_J01,
         cipS11nKind::Interface,
         {"Parameters"}},
        {"Dependency_J01",
         &getS11nRtti_Dependency_J01,
         cipS11nKind::Interface,
         {"ToModelDescriptor", "ToModelNameAsStored", "ToLibraryNameAsStored", "ComponentId",
          "ComponentName", "DepType", "Count", "Parameters", "Reason"}},
        {"DependencySet", &getS11nRtti_DependencySet, cipS11nKind::Sequence, {}},
        {"ModelDependencies_J01",
         &getS11nRtti_ModelDependencies_J01,
         cipS11nKind::Interface,
         {"Dependencies"}},
        {"GenericInstanceRelationship_J01",
         &getS11nRtti_GenericInstanceRelationship_J01,
         cipS11nKind::Interface,
         {"InstanceName", "InstanceNameAsStored", "Instance"}},
        {"InstanceRelationshipSet",
         &getS11nRtti_InstanceRelationshipSet,
         cipS11nKind::Sequence,
         {}},
        {"ModelFamilyTable_J01",
         &getS11nRtti_ModelFamilyTable_J01,
         cipS11nKind::Interface,
         {"InstanceRels"}},
    };
    for (const GoldenDesc& g : golden) {
        SCOPED_TRACE(g.type);
        cipS11nRtti* d = g.get();
        // Fatal, because every later check in the round dereferences the descriptor.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getS11nKind(), g.kind);
        // For Parameter_J01 this gives the prefix, the type and "_i", whereas the runtime class
        // name on the next line has "ndpobject_j01::" in front and no suffix.
        EXPECT_EQ(std::string(d->getWireName()), std::string("mhvx:") + kPrefix + g.type + "_i");
        EXPECT_EQ(std::string(d->getRtti()->getName()), std::string("ndpobject_j01::") + g.type);
        EXPECT_TRUE(d->hasContentS11nHandler());
        // Sequences and dictionaries have elements or entries instead of named fields, so their
        // rows stop at the checks above.
        if (g.kind == cipS11nKind::Interface || g.kind == cipS11nKind::Union) {
            EXPECT_EQ(descriptorFields(d), g.fields);
        }
        // Built once: the same descriptor again, and the one attached.
        EXPECT_EQ(g.get(), d);
        EXPECT_EQ(cipS11nRttiFindByRtti(d->getRtti()), d);
    }
    const auto* entry = getS11nDictEntry_ParameterDict();
    // The entry descriptor can be reached directly or through its dictionary, and both ways must
    // lead to the same object, not to equal copies.
    EXPECT_EQ(entry, static_cast<cipS11nRttiDictionary*>(getS11nRtti_ParameterDict())->getEntry());
    EXPECT_STREQ(entry->getWireName(),
                 "mhvx:com.zerith.sorwel.impl.nd.ndpobject_j01.ParameterDictEntry_i");
    EXPECT_STREQ(entry->getKeyTag(), "key");
    EXPECT_STREQ(entry->getValueTag(), "value");
    // The entry carries the class of its value. This is the class that a wrong entry object is
    // measured against in the setter tests.
    EXPECT_EQ(entry->getRtti(), ND_Parameter_J01::getClassRtti());
}

TEST(J01Descriptors, UnionMembersAreSelectedFromZero) {
    const auto* u = static_cast<cipS11nRttiUnion*>(getS11nRtti_ParamValue_J01());
    const char* byDiscr[] = {"StringValue", "IntValue", "BoolValue", "DoubleValue", "DateValue"};
    // The index is the discriminator itself, starting at 0, so discriminator 3 must find
    // DoubleValue. Inserting a member in the middle would shift the meaning of all later ones.
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(u->getMember(i)->getName(), byDiscr[i]);
    // One past the end and below zero both answer null instead of failing, which fits the traces
    // where 5 and -1 write no member.
    EXPECT_EQ(u->getMember(5), nullptr);
    EXPECT_EQ(u->getMember(-1), nullptr);
}

TEST(J01Registration, PrefixAndEveryNameResolveAfterLoad) {
    EXPECT_STREQ(cipS11nRttiFindUri("mhvx"), kUri);
    // The dictionary entry is listed beside its dictionary because it is registered under a type
    // name of its own. The comparison is by pointer, so a lookup must return the very descriptor
    // that the getter returns.
    const struct {
        const char* local;
        const cipS11nRtti* desc;
    } names[] = {
        {"Model_J01_i", getS11nRtti_Model_J01()},
        {"ModelDescriptor_J01_i", getS11nRtti_ModelDescriptor_J01()},
        {"ParamValue_J01_i", getS11nRtti_ParamValue_J01()},
        {"Parameter_J01_i", getS11nRtti_Parameter_J01()},
        {"ParameterDict_i", getS11nRtti_ParameterDict()},
        {"ParameterDictEntry_i", getS11nDictEntry_ParameterDict()},
        {"ModelParameters_J01_i", getS11nRtti_ModelParameters_J01()},
        {"Dependency_J01_i", getS11nRtti_Dependency_J01()},
        {"DependencySet_i", getS11nRtti_DependencySet()},
        {"ModelDependencies_J01_i", getS11nRtti_ModelDependencies_J01()},
        {"GenericInstanceRelationship_J01_i", getS11nRtti_GenericInstanceRelationship_J01()},
        {"InstanceRelationshipSet_i", getS11nRtti_InstanceRelationshipSet()},
        {"ModelFamilyTable_J01_i", getS11nRtti_ModelFamilyTable_J01()},
    };
    for (const auto& n : names)
        EXPECT_EQ(cipS11nRttiFindType(kUri, (std::string(kPrefix) + n.local).c_str()), n.desc)
            << n.local;
    // The RPC modules registered before: their "mhvx" types resolve as well.
    EXPECT_NE(cipS11nRttiFindType(
                  kUri, "com.zerith.morvane.mhvx.soap.impl.mhvxcntmgmt_l01.ContentPathEntry_L01_i"),
              nullptr);
}

TEST(J01Registration, ModulesLoadOwnClassesFirstThenInByteOrderOfTheirNames) {
    // The list is read as the loader left it; the test does not register anything itself.
    int count = 0;
    const NdModule* modules = ndModules(&count);
    Lines names;
    for (int i = 0; i < count; ++i)
        names.emplace_back(modules[i].name);
    ASSERT_FALSE(names.empty());
    // If nd3pobject_j01 leads the list it is exempt from the ordering, and comparison starts with
    // the two names after it. Otherwise it starts with the first two.
    const std::size_t first = names[0] == "nd3pobject_j01" ? 1 : 0;
    for (std::size_t i = first + 1; i < names.size(); ++i)
        EXPECT_LT(names[i - 1], names[i]);
    EXPECT_NE(std::find(names.begin(), names.end(), "ndpobject_j01"), names.end());
}

TEST(J01Registration, FieldNameStringsInDeclaringOrder) {
    // Names are repeated wherever a class declares them again: "Parameters" occurs three times and
    // "Name" twice. Unlike the descriptor's member list, this one includes discr, and the key and
    // value tags of the dictionary.
    const Lines expected = {"Descriptor",
                            "Parameters",
                            "Dependencies",
                            "FamilyTable",
                            "RevNum",  // Model_J01
                            "Name",
                            "LibraryName",
                            "Type",
                            "SubType",  // ModelDescriptor
                            "discr",
                            "StringValue",
                            "IntValue",
                            "BoolValue",
                            "DoubleValue",
                            "DateValue",
                            "Name",
                            "Value",
                            "IsReadOnlyInKadrix",
                            "IsReadOnlyInDB",
                            "IsSystemParameter",
                            "key",
                            "value",       // ParameterDict
                            "Parameters",  // ModelParameters_J01
                            "ToModelDescriptor",
                            "ToModelNameAsStored",
                            "ToLibraryNameAsStored",
                            "ComponentId",
                            "ComponentName",
                            "DepType",
                            "Count",
                            "Parameters",
                            "Reason",        // Dependency_J01
                            "Dependencies",  // ModelDependencies_J01
                            "InstanceName",
                            "InstanceNameAsStored",
                            "Instance",  // GenericInstance...
                            "InstanceRels"};
    int count = 0;
    const xstring* names = s11nFieldNames_ndpobject_j01(&count);
    // The per-class counts 5, 4, 6, 5, 2, 1, 9, 1, 3 and 1 add up to 37. Adding a field changes
    // both this number and the list.
    ASSERT_EQ(count, 37);
    Lines got;
    for (int i = 0; i < count; ++i)
        got.emplace_back(names[i].view());
    EXPECT_EQ(got, expected);
    // The count pointer is optional, and repeated calls return the same array.
    EXPECT_EQ(s11nFieldNames_ndpobject_j01(nullptr), names);
}

// ---------------------------------------------------------------------------
// 3. Setter failures: the exception, and the field as it was
// ---------------------------------------------------------------------------

TEST(J01Setters, BadTextsRaiseTypeMismatchAndLeaveTheField) {
    // Each bad text breaks one rule: trailing characters, empty text, hexadecimal, a number above
    // the 32-bit maximum of 2147483647, words or capitals other than true and false, a decimal
    // point in an integer, a comma in a real, and 1e999, which no double can hold.
    const struct {
        cipS11nRtti* (*desc)();
        // Rows for other kinds leave it at 0 and it is not fed.
        int discr;  // unions: the discriminator set first
        const char* field;
        const char* good;
        const char* bad;
        const char* kind;
    } cases[] = {
        {&getS11nRtti_Model_J01, 0, "RevNum", "5", "12x", "int"},
        {&getS11nRtti_Dependency_J01, 0, "ComponentId", "3", "", "int"},
        {&getS11nRtti_Dependency_J01, 0, "DepType", "16", "0x10", "int"},
        {&getS11nRtti_Dependency_J01, 0, "Count", "2", "99999999999", "int"},
        {&getS11nRtti_Parameter_J01, 0, "IsSystemParameter", "true", "yes", "bool"},
        {&getS11nRtti_Parameter_J01, 0, "IsReadOnlyInDB", "0", "2", "bool"},
        {&getS11nRtti_Parameter_J01, 0, "IsReadOnlyInKadrix", "1", "TRUE", "bool"},
        {&getS11nRtti_ParamValue_J01, 1, "IntValue", "-7", "1.0", "int"},
        {&getS11nRtti_ParamValue_J01, 2, "BoolValue", "false", "no", "bool"},
        {&getS11nRtti_ParamValue_J01, 3, "DoubleValue", "2.5", "2,5", "real"},
        {&getS11nRtti_ParamValue_J01, 3, "DoubleValue", "-0.125", "1e999", "real"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + std::string(" <- ") + c.bad);
        Feeder f(c.desc());
        // The discriminator has to be in place before the member, as it decides which member the
        // union holds.
        if (c.desc()->getS11nKind() == cipS11nKind::Union)
            f.discr(c.discr);
        f.field(c.field, c.good);
        // The runtime class is either a struct or a union. The struct cast gives null for a union,
        // and the attribute is then looked up on the union instead.
        auto* rec = xrttistruct::cast(f.object()->giveRtti());
        xrttiattr* attr = rec ? rec->findAttribute(c.field)
                              : xrttiunion::cast(f.object()->giveRtti())->findAttribute(c.field);
        ASSERT_NE(attr, nullptr);
        // Taken after the good text has been set, so the field holds a real value. A setter that
        // cleared the field before parsing would be caught, which a comparison with a fresh object
        // could miss.
        const std::string before = dumpValue(attr->getValue(f.object()));
        const Raised r = raisedBy([&] { f.field(c.field, c.bad); });
        EXPECT_EQ(r.type, "cipXTypeMismatch");
        EXPECT_EQ(r.typeName, c.kind);
        // The exception must quote the rejected text unchanged, even when it is empty.
        EXPECT_EQ(r.text, c.bad);
        EXPECT_EQ(dumpValue(attr->getValue(f.object())), before);
    }
}

TEST(J01Setters, ObjectsOfAnotherClassRaiseTypeMismatchWithTheExpectedClass) {
    // Both objects are valid records, merely of the wrong class for the place they are fed to. The
    // lambdas capture them by reference, so they must live until the loop has run.
    auto wrong = descriptor("x", "y", "z", "w");
    auto param = parameter("p", {});
    const struct {
        const char* what;
        // Every operation builds its own Feeder, so no case sees what an earlier one left behind.
        std::function<void()> op;
        const char* expected;
    } cases[] = {
        {"field Descriptor",
         [&] { Feeder(getS11nRtti_Model_J01()).field("Descriptor", xAsObject(param.get())); },
         "ndpobject_j01::ModelDescriptor_J01"},
        {"union field Value",
         [&] { Feeder(getS11nRtti_Parameter_J01()).field("Value", xAsObject(wrong.get())); },
         "ndpobject_j01::ParamValue_J01"},
        {"dictionary field Parameters",
         [&] {
             Feeder(getS11nRtti_ModelParameters_J01()).field("Parameters", xAsObject(wrong.get()));
         },
         "ndpobject_j01::ParameterDict"},
        {"sequence field Dependencies",
         [&] {
             Feeder(getS11nRtti_ModelDependencies_J01())
                 .field("Dependencies", xAsObject(param.get()));
         },
         "ndpobject_j01::DependencySet"},
        {"sequence element",
         [&] { Feeder(getS11nRtti_DependencySet(), 1).element(0, xAsObject(wrong.get())); },
         "ndpobject_j01::Dependency_J01"},
        {"dictionary entry",
         [&] { Feeder(getS11nRtti_ParameterDict(), 1).entry("k", xAsObject(wrong.get())); },
         "ndpobject_j01::Parameter_J01"},
    };
    for (const auto& c : cases) {
        const Raised r = raisedBy(c.op);
        EXPECT_EQ(r.type, "cipXTypeMismatch") << c.what;
        // The exception names the class that was expected, not the one that was supplied.
        EXPECT_EQ(r.typeName, c.expected) << c.what;
    }
}

TEST(J01Setters, ElementIndicesBeyondTheDeclaredRoomAreRefused) {
    auto dep = dependency({}, 1, "r", 1, 1, "c", {});
    // Room for two is declared up front, which makes 0 and 1 the valid indices.
    Feeder f(getS11nRtti_DependencySet(), 2);
    // The same object may fill both places, since elements need not be distinct.
    f.element(0, xAsObject(dep.get())).element(1, xAsObject(dep.get()));
    auto* seq = ND_DependencySet::cast(f.object());
    EXPECT_EQ(seq->size(), 2);
    // An index far past the declared room must raise instead of growing the sequence to fit. A
    // negative index has an exception type of its own.
    EXPECT_EQ(raisedBy([&] { f.element(1000000000, xAsObject(dep.get())); }).type,
              "cipXInvalidSeqIndex");
    EXPECT_EQ(raisedBy([&] { f.element(-1, xAsObject(dep.get())); }).type, "cipXNegativeIndex");
    // The refused calls must not have changed the size.
    EXPECT_EQ(seq->size(), 2);
}

TEST(J01Setters, FieldsTheDescriptorDoesNotListAreNotSet) {
    Feeder f(getS11nRtti_Model_J01());
    // Revision is in no field list here, and discr belongs to the union's wire form, not to the
    // model.
    EXPECT_FALSE(f.lists("Revision"));
    EXPECT_FALSE(f.lists("discr"));
    // Feeding the unlisted field raises nothing and the chain goes on. RevNum must end up as 4,
    // which shows that the 3 did not land there.
    f.field("Revision", "3").field("RevNum", "4");
    EXPECT_EQ(ND_Model_J01::cast(f.object())->getRevNum(), 4);
}
