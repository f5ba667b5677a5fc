// The types of the five interface modules: their descriptors against golden
// tables written out here by hand from the type catalogues, the fields of a
// value created for the deserialiser, and the setters' reference semantics.
//
// Divisions of this file, in order:
//   Golden tables        one row per type: descriptor name, base,
//                        attributes (name, type, flag, value after
//                        _s11n_create) or element type
//   Descriptors          the type map against the golden tables
//   Created values       every field of every struct after _s11n_create
//   Accessors            read-only attributes, full-field constructors,
//                        setter reference semantics per field kind
//   Collections          index and key checks through the module classes
#include <algorithm>
#include <string>
#include <vector>

#include "adapter_x12_i.h"
#include "adaptercmn_i.h"
#include "appadapter_x12_i.h"
#include "bindtest_support.h"
#include "cadadapter_l01_i.h"
#include "wldadapter_x12_i.h"

namespace {

// ===========================================================================
// Golden tables
// ===========================================================================

// How a field reads through its descriptor after _s11n_create: "" an empty
// string value, "null" a null value, "uninit" an uninitialised value.
struct GoldenAttr {
    // The descriptor test compares names by position, while the created-value test passes this
    // name to findAttribute, so it must match the descriptor's spelling exactly, as in
    // "isRequired" with its small first letter.
    const char* name;
    const char* type;  // descriptor name of the attribute's type
    // Goes hand in hand with the created value: rows with flag 1 expect "null", while with flag 0
    // a string expects "", an any expects "uninit" and the other types expect "null". A new row
    // that breaks this pattern deserves a second look.
    int flag;
    // Not compared directly: expectedRead first turns "" into the quoted form that readAs gives
    // for an empty string.
    const char* created;
};

// Selects the descriptor cast and the checks that follow it. Interfaces and exceptions count as
// Struct too, since their descriptors are read through xrttistruct.
enum class Kind { Struct, Seq, Dict };

// The row macros fill this by position, so a new or moved member means changing the macros and the
// one row that is written out without a macro.
struct GoldenType {
    const char* name;
    Kind kind;
    // Must be in descriptor order, because the test walks both lists with one index. An exception
    // lists just the attributes it adds: XAAForeignModel has none here, although its base XAA has
    // Models.
    std::vector<GoldenAttr> attrs;  // structs
    // Descriptor name of a sequence's element type or of a dictionary's value type. It is nullptr
    // for structs, whose branch in the test does not read it.
    const char* element;            // collections
    // Hands back a raw pointer that nobody references yet. The caller must wrap it in an
    // xrchandle, which then holds the one reference and releases the object.
    xobject* (*create)();           // a fresh object of the type
    // A null base is a check of its own: the descriptor must then report zero bases. It stands
    // last with a default so that rows without a base can leave it out.
    const char* base = nullptr;     // exceptions
};

// Takes the deserialiser's way into an object, so the fields keep their creation defaults instead
// of constructor arguments. The cast to the concrete class gives xAsObject a typed pointer to
// convert.
template <class I>
xobject* created() {
    return xAsObject(static_cast<I*>(I::_s11n_create(nullptr)));
}
// For collections C is the module class itself, not an _i class, because the static create() is
// called on that class.
template <class C>
xobject* made() {
    return xAsObject(C::create());
}

// Needs a default constructor. AppAdapter_X12_i is given an argument, so its row supplies a lambda
// of its own in place of this helper.
template <class I>
xobject* skeleton() {
    return xAsObject(new I());
}

// The attribute list has to be variadic: braces do not shield commas from the preprocessor, so the
// list arrives as several arguments and __VA_ARGS__ joins them again. With cadadapter_l01 and
// AuthoringApp_L01 the name becomes "cadadapter_l01::AuthoringApp_L01" and the creator uses
// AuthoringApp_L01_i.
#define STRUCT(Mod, T, ...) \
    { #Mod "::" #T, Kind::Struct, __VA_ARGS__, nullptr, &created < T##_i> }
// Expects no attributes and no base. The object comes from plain new, not from _s11n_create.
#define IFACE(Mod, T) \
    { #Mod "::" #T, Kind::Struct, {}, nullptr, &skeleton < T##_i> }
// Base is the last member of the row but comes before the attributes here, since the variadic part
// must end a macro's parameter list.
#define EXC(Mod, T, Base, ...) \
    { #Mod "::" #T, Kind::Struct, __VA_ARGS__, nullptr, &created < T##_i>, Base }
// T is used without the _i suffix, unlike in the struct macros. E is the full descriptor name as a
// string, so it can name a type of another module or a built-in one such as "xstringsequence".
#define SEQ(Mod, T, E) \
    { #Mod "::" #T, Kind::Seq, {}, E, &made < T> }
// E is the value type; the key type is not part of the golden data.
#define DICT(Mod, T, E) \
    { #Mod "::" #T, Kind::Dict, {}, E, &made < T> }

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Row order is free because rows are looked up by name, but the number of rows must
// equal the number of map entries with this module's prefix.
const std::vector<GoldenType>& cadadapterGolden() {
    static const std::vector<GoldenType> rows = {
        STRUCT(cadadapter_l01, NDInstantiator_L01,
               {{"NeutralDataTypeName", "string", 0, ""}, {"NeutralData", "any", 0, "uninit"}}),
        STRUCT(cadadapter_l01, CadTrailCommand_L01,
               {{"Name", "string", 0, ""}, {"Parameters", "xstringdictionary", 0, "null"}}),
        STRUCT(cadadapter_l01, CadTrailCommandDict_L01,
               {{"Commands", "cadadapter_l01::CadTrailCommandMap_L01", 0, "null"}}),
        STRUCT(cadadapter_l01, AppRegRecord_L01,
               {{"Name", "string", 0, ""},
                {"Value", "any", 0, "uninit"},
                {"Type", "int", 0, "null"},
                {"LocalizedName", "string", 0, ""},
                {"isRequired", "bool", 0, "null"},
                {"isEditable", "bool", 0, "null"},
                {"isVisible", "bool", 0, "null"}}),
        STRUCT(cadadapter_l01, AppRegistration_L01,
               {{"AppName", "string", 0, ""},
                {"AppLocalizedName", "string", 0, ""},
                {"RegRecordMap", "cadadapter_l01::AppRegRecordMap_L01", 0, "null"}}),
        STRUCT(cadadapter_l01, AppDescriptor_L01,
               {{"Name", "string", 0, ""},
                {"DisplayName", "string", 0, ""},
                {"AppPrefSectionName", "string", 0, ""},
                {"VersionPrefSectionName", "string", 0, ""},
                {"AuthoringAppName", "string", 0, ""},
                {"AuthoringAppVersion", "string", 1, "null"}}),
        STRUCT(cadadapter_l01, AuthoringApp_L01,
               {{"Name", "string", 0, ""}, {"Version", "string", 0, ""}}),
        SEQ(cadadapter_l01, NDInstantiatorSeq_L01, "cadadapter_l01::NDInstantiator_L01"),
        SEQ(cadadapter_l01, NDInstantiatorSeqSeq_L01, "cadadapter_l01::NDInstantiatorSeq_L01"),
        DICT(cadadapter_l01, CadTrailCommandMap_L01, "cadadapter_l01::CadTrailCommand_L01"),
        DICT(cadadapter_l01, AppRegRecordMap_L01, "cadadapter_l01::AppRegRecord_L01"),
        EXC(cadadapter_l01, XCad, "cipXException", {{"dummy", "xstringsequence", 1, "null"}}),
        IFACE(cadadapter_l01, AppRegistrar_L01),
        IFACE(cadadapter_l01, Test_L01),
    };
    return rows;
}

// Some attributes refer to cadadapter_l01 types, so those names carry the other module's prefix.
// The exceptions form a chain: the specific ones name XAA as base, and XAA names
// adaptercmn::XAdapter.
const std::vector<GoldenType>& appadapterGolden() {
    static const std::vector<GoldenType> rows = {
        STRUCT(appadapter_x12, ContentItem_X12,
               {{"Name", "string", 0, ""},
                {"Category", "string", 1, "null"},
                {"Role", "string", 1, "null"},
                {"RootPath", "string", 1, "null"},
                {"MemberPaths", "xanysequence", 1, "null"}}),
        STRUCT(appadapter_x12, FileDescriptor_X12,
               {{"Path", "string", 0, ""},
                {"IsAffectedByMetadata", "bool", 0, "null"},
                {"IncludeNoDirContent", "bool", 0, "null"}}),
        STRUCT(appadapter_x12, RequestModelOptions_X12,
               {{"RequestedNDType", "appadapter_x12::NDDescriptor_X12", 1, "null"},
                {"AddToWSDependencyLevel", "int", 1, "null"},
                {"AddInstances", "bool", 1, "null"},
                {"RequestInstances", "bool", 1, "null"},
                {"IsRequiredCopyToWLD", "bool", 1, "null"}}),
        STRUCT(appadapter_x12, ConflictAction_X12,
               {{"Name", "string", 0, ""}, {"DisplayName", "string", 0, ""}}),
        STRUCT(appadapter_x12, DBModel_X12,
               {{"CadName", "string", 0, ""},
                {"LibraryCadName", "string", 1, "null"},
                {"Name", "string", 1, "null"},
                {"Number", "string", 1, "null"},
                {"PrimaryContent", "appadapter_x12::ContentItem_X12", 1, "null"},
                {"ContentItems", "appadapter_x12::ContentItemSeq_X12", 1, "null"},
                {"AuthoringApp", "cadadapter_l01::AuthoringApp_L01", 1, "null"},
                {"DBTimestamp", "real", 1, "null"},
                {"LocationID", "string", 1, "null"}}),
        STRUCT(appadapter_x12, RetrievedDBModel_X12,
               {{"Model", "appadapter_x12::DBModel_X12", 0, "null"},
                {"NDInstantiators", "cadadapter_l01::NDInstantiatorSeq_L01", 0, "null"},
                {"IsRequiredPreserveUnmodified", "bool", 0, "null"}}),
        STRUCT(appadapter_x12, SavedDBModel_X12,
               {{"Model", "appadapter_x12::DBModel_X12", 0, "null"},
                {"NDInstantiators", "cadadapter_l01::NDInstantiatorSeq_L01", 1, "null"},
                {"IsModified", "bool", 0, "null"}}),
        STRUCT(appadapter_x12, CommandDBModel_X12,
               {{"Model", "appadapter_x12::DBModel_X12", 0, "null"},
                {"IsAllowedNameChange", "bool", 1, "null"}}),
        STRUCT(appadapter_x12, PopulateDBModel_X12,
               {{"Model", "appadapter_x12::DBModel_X12", 0, "null"},
                {"NDInstantiators", "cadadapter_l01::NDInstantiatorSeq_L01", 0, "null"}}),
        STRUCT(appadapter_x12, PopulateDBModelDictHolder_X12,
               {{"Models", "appadapter_x12::PopulateDBModelDict_X12", 0, "null"}}),
        STRUCT(appadapter_x12, UpdatedDBModel_X12,
               {{"Model", "appadapter_x12::DBModel_X12", 1, "null"},
                {"ModelBeforeOp", "appadapter_x12::DBModel_X12", 1, "null"},
                {"IsRename", "bool", 0, "null"},
                {"IsModified", "bool", 0, "null"},
                {"IsRequiredPreserveUnmodified", "bool", 0, "null"},
                {"ContentId", "string", 0, ""}}),
        STRUCT(appadapter_x12, RequestedDBModel_X12,
               {{"Model", "appadapter_x12::DBModel_X12", 0, "null"},
                {"Options", "appadapter_x12::RequestModelOptions_X12", 1, "null"}}),
        STRUCT(appadapter_x12, ConflictDescription_X12,
               {{"Model", "appadapter_x12::DBModel_X12", 0, "null"},
                {"ModelType", "string", 1, "null"},
                {"ModelSubType", "string", 1, "null"},
                {"Type", "int", 0, "null"},
                {"Message", "string", 0, ""},
                {"Actions", "appadapter_x12::ConflictActionSeq_X12", 1, "null"},
                {"DefaultActionName", "string", 0, ""}}),
        SEQ(appadapter_x12, ContentItemSeq_X12, "appadapter_x12::ContentItem_X12"),
        SEQ(appadapter_x12, NDDescriptor_X12, "xstringsequence"),
        SEQ(appadapter_x12, ConflictActionSeq_X12, "appadapter_x12::ConflictAction_X12"),
        SEQ(appadapter_x12, DBModelSeq_X12, "appadapter_x12::DBModel_X12"),
        DICT(appadapter_x12, DBModelDict_X12, "appadapter_x12::DBModel_X12"),
        DICT(appadapter_x12, RetrievedDBModelDict_X12, "appadapter_x12::RetrievedDBModel_X12"),
        SEQ(appadapter_x12, RetrievedDBModelSeq_X12, "appadapter_x12::RetrievedDBModel_X12"),
        SEQ(appadapter_x12, SavedDBModelSeq_X12, "appadapter_x12::SavedDBModel_X12"),
        SEQ(appadapter_x12, CommandDBModelSeq_X12, "appadapter_x12::CommandDBModel_X12"),
        SEQ(appadapter_x12, PopulateDBModelSeq_X12, "appadapter_x12::PopulateDBModel_X12"),
        DICT(appadapter_x12, PopulateDBModelDict_X12, "appadapter_x12::PopulateDBModel_X12"),
        SEQ(appadapter_x12, UpdatedDBModelSeq_X12, "appadapter_x12::UpdatedDBModel_X12"),
        DICT(appadapter_x12, UpdatedDBModelDict_X12, "appadapter_x12::UpdatedDBModel_X12"),
        SEQ(appadapter_x12, RequestedDBModelSeq_X12, "appadapter_x12::RequestedDBModel_X12"),
        DICT(appadapter_x12, ConflictDescriptionDict_X12,
             "appadapter_x12::ConflictDescription_X12"),
        {"appadapter_x12::AppAdapter_X12",
         Kind::Struct,
         {{"AppRegistrar", "cadadapter_l01::AppRegistrar_L01", 0, "null"}},
         nullptr,
         [] { return xAsObject(new AppAdapter_X12_i(nullptr)); }},
        IFACE(appadapter_x12, AdapterConflicts_X12),
        IFACE(appadapter_x12, Client_X12),
        IFACE(appadapter_x12, ClientFactory_X12),
        IFACE(appadapter_x12, Test_X12),
        SEQ(appadapter_x12, AppAdapterSeq_X12, "appadapter_x12::AppAdapter_X12"),
        EXC(appadapter_x12, XAA, "adaptercmn::XAdapter",
            {{"Models", "appadapter_x12::DBModelSeq_X12", 1, "null"}}),
        EXC(appadapter_x12, XAAForeignModel, "appadapter_x12::XAA", {}),
        EXC(appadapter_x12, XAAOpNotApplicable, "appadapter_x12::XAA", {}),
        EXC(appadapter_x12, XAASaveValidationFailed, "appadapter_x12::XAA",
            {{"Flags", "int", 0, "null"}, {"FailureReasons", "xstringsequence", 1, "null"}}),
        EXC(appadapter_x12, XAAServerAlreadyExists, "appadapter_x12::XAA", {}),
        EXC(appadapter_x12, XAAWsNotFound, "appadapter_x12::XAA", {}),
        EXC(appadapter_x12, XAAServerNotFound, "appadapter_x12::XAA", {}),
        EXC(appadapter_x12, XAAAuthenticationFailed, "appadapter_x12::XAA", {}),
    };
    return rows;
}

// UserData is the one any attribute in the tables with flag 1, and so the one that expects "null"
// and not "uninit". Several names here have no _X12 suffix, such as WLDPathMapper and
// CMDBModelOneContentSeqDict, and must stay that way to be found in the map.
const std::vector<GoldenType>& wldadapterGolden() {
    static const std::vector<GoldenType> rows = {
        STRUCT(wldadapter_x12, CMDBWSInfo_X12,
               {{"WSName", "string", 0, ""},
                {"ServerName", "string", 0, ""},
                {"ServerURL", "string", 0, ""},
                {"IsActiveWS", "bool", 0, "null"}}),
        STRUCT(wldadapter_x12, CMDBContent_X12,
               {{"Name", "string", 0, ""},
                {"Category", "string", 0, ""},
                {"Role", "int", 1, "null"},
                {"UserData", "any", 1, "null"},
                {"DBPath_ReadOnlyFile", "string", 1, "null"},
                {"IsOutOFSync", "bool", 1, "null"}}),
        STRUCT(wldadapter_x12, CMDBModel_X12,
               {{"CadName", "string", 0, ""},
                {"DBID", "string", 1, "null"},
                {"LibraryCadName", "string", 1, "null"},
                {"Type", "string", 1, "null"},
                {"IsModified", "bool", 1, "null"}}),
        STRUCT(wldadapter_x12, CMDBModelOneContent_X12,
               {{"Model", "wldadapter_x12::CMDBModel_X12", 0, "null"},
                {"Content", "wldadapter_x12::CMDBContent_X12", 0, "null"}}),
        STRUCT(wldadapter_x12, CMDBModelAllContent_X12,
               {{"Model", "wldadapter_x12::CMDBModel_X12", 0, "null"},
                {"Contents", "wldadapter_x12::CMDBContentSeq_X12", 0, "null"}}),
        STRUCT(wldadapter_x12, CMDBModificationInfo_X12,
               {{"OldContent", "wldadapter_x12::CMDBModelOneContent_X12", 0, "null"},
                {"NewContent", "wldadapter_x12::CMDBModelOneContent_X12", 0, "null"}}),
        STRUCT(wldadapter_x12, CMSyncUpModel_X12,
               {{"AppContent", "appadapter_x12::ContentItem_X12", 0, "null"},
                {"Model", "wldadapter_x12::CMDBModelOneContent_X12", 0, "null"},
                {"DBPath_EditableFile", "string", 0, ""},
                {"ShouldCopyToWLD", "bool", 0, "null"}}),
        STRUCT(wldadapter_x12, CMDBMappedModelContent_X12,
               {{"ModelContent", "wldadapter_x12::CMDBModelOneContent_X12", 0, "null"},
                {"IsOOS", "bool", 0, "null"},
                {"IsManaged", "bool", 0, "null"}}),
        STRUCT(wldadapter_x12, CMDBConflict_X12,
               {{"Severity", "int", 0, "null"},
                {"Message", "string", 1, "null"},
                {"ModelList", "wldadapter_x12::CMDBModelOneContentSeq_X12", 1, "null"}}),
        STRUCT(wldadapter_x12, WLDAppDescriptor_X12,
               {{"CADAuthAppName", "string", 0, ""},
                {"HasInstanceFile", "bool", 0, "null"},
                {"DefaultAppRole", "string", 0, ""},
                {"UseCadToolMultiPrimaryContentNames", "bool", 0, "null"},
                {"SupportsAutoAttach", "bool", 0, "null"},
                {"ShouldZipOnUpsync", "bool", 0, "null"}}),
        STRUCT(wldadapter_x12, CMDBSyncStatus_X12,
               {{"Same", "wldadapter_x12::CMDBModelOneContentSeq_X12", 0, "null"},
                {"Newer", "wldadapter_x12::CMDBModelOneContentSeq_X12", 0, "null"},
                {"Older", "wldadapter_x12::CMDBModelOneContentSeq_X12", 0, "null"},
                {"Missing", "wldadapter_x12::CMDBModelOneContentSeq_X12", 0, "null"},
                {"Renamed", "wldadapter_x12::CMDBModelOneContentSeq_X12", 0, "null"}}),
        SEQ(wldadapter_x12, CMDBContentSeq_X12, "wldadapter_x12::CMDBContent_X12"),
        SEQ(wldadapter_x12, CMDBModelOneContentSeq_X12, "wldadapter_x12::CMDBModelOneContent_X12"),
        DICT(wldadapter_x12, CMDBModelOneContentDict_X12,
             "wldadapter_x12::CMDBModelOneContent_X12"),
        DICT(wldadapter_x12, CMDBModelOneContentSeqDict,
             "wldadapter_x12::CMDBModelOneContentSeq_X12"),
        SEQ(wldadapter_x12, CMDBModelAllContentSeq_X12, "wldadapter_x12::CMDBModelAllContent_X12"),
        SEQ(wldadapter_x12, CMDBModificationInfoSeq_X12,
            "wldadapter_x12::CMDBModificationInfo_X12"),
        SEQ(wldadapter_x12, CMDBConflictSeq_X12, "wldadapter_x12::CMDBConflict_X12"),
        IFACE(wldadapter_x12, WLDPathMapper),
        IFACE(wldadapter_x12, WLDClient_X12),
        IFACE(wldadapter_x12, WLDEditor),
        IFACE(wldadapter_x12, WLDAdapter_X12),
        IFACE(wldadapter_x12, WLDAdapterFactory_X12),
        DICT(wldadapter_x12, WLDPathMapperDict, "wldadapter_x12::WLDPathMapper"),
        SEQ(wldadapter_x12, WLDAdapterFactorySeq_X12, "wldadapter_x12::WLDAdapterFactory_X12"),
        DICT(wldadapter_x12, WLDAdapterFactoryDict_X12, "wldadapter_x12::WLDAdapterFactory_X12"),
        EXC(wldadapter_x12, XWLD, "adaptercmn::XAdapter",
            {{"ModelList", "wldadapter_x12::CMDBModelOneContentSeq_X12", 1, "null"}}),
    };
    return rows;
}

const std::vector<GoldenType>& adapterGolden() {
    static const std::vector<GoldenType> rows = {IFACE(adapter_x12, Adapter_X12)};
    return rows;
}

// XAdapter adds no attributes of its own; it is the direct base that XAA and XWLD name in their
// rows.
const std::vector<GoldenType>& adaptercmnGolden() {
    static const std::vector<GoldenType> rows = {EXC(adaptercmn, XAdapter, "cipXException", {})};
    return rows;
}

#undef STRUCT
#undef IFACE
#undef EXC
#undef SEQ
#undef DICT

// Ties a name prefix to the rows expected under it and to the call that puts the module's
// descriptors into the map.
struct Module {
    // Includes the "::" so that the whole module name is matched and not just its beginning.
    const char* prefix;
    // A function and not a table, so kModules holds nothing but addresses and does not depend on
    // the tables having been built before it.
    const std::vector<GoldenType>& (*golden)();
    void (*registrar)();
};

// Both table-driven tests loop over this list, so a module added here gets the descriptor checks
// and the created-value checks together.
const Module kModules[] = {
    {"adapter_x12::", &adapterGolden, &registerTypes_adapter_x12},
    {"adaptercmn::", &adaptercmnGolden, &registerTypes_adaptercmn},
    {"appadapter_x12::", &appadapterGolden, &registerTypes_appadapter_x12},
    {"cadadapter_l01::", &cadadapterGolden, &registerTypes_cadadapter_l01},
    {"wldadapter_x12::", &wldadapterGolden, &registerTypes_wldadapter_x12},
};

// Turns a value into text so that a failed comparison shows what was found. Real strings are
// quoted, which keeps a string with the text null, read as 'null', apart from the null value, read
// as null.
std::string readAs(const xany& v) {
    if (v.isUninit())
        return "uninit";
    // Tested after the uninitialised case, so a value that is uninitialised is reported as
    // "uninit" whatever isNull would say about it.
    if (v.isNull())
        return "null";
    if (v.getKind() == xany::String)
        return "'" + v.toXString().str() + "'";
    // No golden row expects this form, so a field that starts with a real number or object fails
    // the test and shows its kind.
    return "kind " + std::to_string(v.getKind());
}

// Quotes are added for the empty string alone. A row whose default is a non-empty text x would
// have to be written with its quotes, as 'x', to match readAs.
std::string expectedRead(const char* created) { return *created == '\0' ? "''" : created; }

}  // namespace

// ===========================================================================
// Descriptors
// ===========================================================================

TEST(ModuleValues, DescriptorsMatchTheGoldenTables) {
    // The ASSERT checks in this loop end the whole test, so after one of them fails the remaining
    // rows and modules go unchecked. The EXPECT checks carry on.
    for (const Module& m : kModules) {
        // Has to come before the map is read, since the snapshot and the lookups below rely on
        // this module's descriptors being there.
        m.registrar();
        // The names registered under this prefix. Each golden name must occur here once and the
        // sizes must agree at the end, which together show that map and table hold the same set.
        std::vector<std::string> inMap;
        // The prefix must match at position 0, which rfind with start 0 tests. A search anywhere
        // in the name would go wrong: "appadapter_x12::DBModel_X12" contains "adapter_x12::" and
        // would be counted for the wrong module.
        for (xrtti* d : cipRttiMapEntries())
            if (std::string(d->getName()).rfind(m.prefix, 0) == 0)
                inMap.push_back(d->getName());
        for (const GoldenType& g : m.golden()) {
            SCOPED_TRACE(g.name);
            // Kept for the rest of the pass: the casts below start from this pointer and the fresh
            // object is compared with it.
            xrtti* d = cipRttiFindInMap(g.name);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->getFlag(), 1);
            // The lookup by name returns a single descriptor even if two were registered, so the
            // count is what reveals a duplicate.
            EXPECT_EQ(std::count(inMap.begin(), inMap.end(), g.name), 1);
            switch (g.kind) {
                case Kind::Struct: {
                    // Doubles as the check of the kind: a descriptor that is no struct is expected
                    // to give null, and the ASSERT stops the test before s is used.
                    auto* s = xrttistruct::cast(d);
                    ASSERT_NE(s, nullptr);
                    if (g.base) {
                        // Must be an ASSERT, because getBase(0) on the next line needs a base to
                        // exist.
                        ASSERT_EQ(s->getBaseCount(), 1);
                        EXPECT_STREQ(s->getBase(0)->getName(), g.base);
                    } else {
                        EXPECT_EQ(s->getBaseCount(), 0);
                    }
                    // Guards the loop below, which uses one index for both lists: with unequal
                    // counts g.attrs[i] could run past its end.
                    ASSERT_EQ(s->getAttributeCount(), static_cast<int>(g.attrs.size()));
                    for (int i = 0; i < s->getAttributeCount(); ++i) {
                        const xrttiattr* a = s->getAttribute(i);
                        EXPECT_STREQ(a->getName(), g.attrs[i].name) << i;
                        // Types are compared by name, so a row can refer to a type of another
                        // module without needing its descriptor object.
                        EXPECT_STREQ(a->getType()->getName(), g.attrs[i].type) << g.attrs[i].name;
                        EXPECT_EQ(a->getFlag(), g.attrs[i].flag) << g.attrs[i].name;
                    }
                    break;
                }
                case Kind::Seq: {
                    auto* s = xrttisequence::cast(d);
                    ASSERT_NE(s, nullptr);
                    EXPECT_STREQ(s->getElementType()->getName(), g.element);
                    // The golden rows have no column for this flag, so a collection type with
                    // another element flag would need one.
                    EXPECT_EQ(s->getElementFlag(), 0);
                    break;
                }
                case Kind::Dict: {
                    auto* s = xrttidictionary::cast(d);
                    ASSERT_NE(s, nullptr);
                    EXPECT_STREQ(s->getValueType()->getName(), g.element);
                    // Same fixed expectation as for sequence elements: no row can ask for a
                    // different value flag.
                    EXPECT_EQ(s->getValueFlag(), 0);
                    break;
                }
            }
            // A fresh object answers the same descriptor.
            xrchandle<xobject> obj(g.create());
            // Compares pointers, not names: the object must answer with the very descriptor stored
            // in the map, not with an equal copy.
            EXPECT_EQ(obj->giveRtti(), d);
        }
        // Nothing of the module beyond the golden rows.
        EXPECT_EQ(inMap.size(), m.golden().size()) << m.prefix;
        // A second registrar call changes nothing.
        const int before = cipRttiMapCount();
        // The count taken before this call covers the whole map, so an entry added under another
        // module's prefix would be noticed as well.
        m.registrar();
        EXPECT_EQ(cipRttiMapCount(), before);
    }
}

// RetrievedDBModel_X12 has a DBModel_X12 as a field but is not one itself, which makes it a good
// object for a cast that must be refused.
TEST(ModuleValues, CastNamesTheTargetTypeAndPassesMarkers) {
    xrchandle<RetrievedDBModel_X12> rec(
        static_cast<RetrievedDBModel_X12_i*>(RetrievedDBModel_X12_i::_s11n_create(nullptr)));
    xobject* obj = xAsObject(rec.get());
    // The soft form reports the mismatch as null, where cast raises cipXTypeMismatch for the same
    // object.
    EXPECT_EQ(DBModel_X12::softcast(obj), nullptr);
    // Starts empty so that a cast that raises nothing fails the comparison below instead of
    // passing unnoticed.
    std::string refused;
    // The handler copies the type name into a std::string, so the check after it does not depend
    // on the exception object.
    xtry<cipXTypeMismatch>([&] { DBModel_X12::cast(obj); },
                           [&](cipXTypeMismatch* e) { refused = e->getTypeName().str(); });
    // The exception names the type that was asked for, not the type the object has.
    EXPECT_EQ(refused, "appadapter_x12::DBModel_X12");
    // A matching cast gives back the same object at the same interface address, not a copy.
    EXPECT_EQ(RetrievedDBModel_X12::cast(obj), rec.get());
    // The marker is no real dictionary, yet cast must hand it through with its address unchanged.
    // Both sides go through void* because their static types differ.
    EXPECT_EQ(static_cast<void*>(CMDBModelOneContentSeqDict::cast(xUninitObject())),
              static_cast<void*>(xUninitObject()));
    EXPECT_EQ(CadTrailCommandDict_L01::cast(nullptr), nullptr);
}

// ===========================================================================
// Created values
// ===========================================================================

TEST(ModuleValues, CreatedForTheDeserialiserEveryFieldHasItsDefault) {
    for (const Module& m : kModules) {
        // Registered again here so that this test also works when it runs alone or before the
        // descriptor test.
        m.registrar();
        for (const GoldenType& g : m.golden()) {
            // Collections have no attribute rows to read.
            if (g.kind != Kind::Struct)
                continue;
            xrchandle<xobject> obj(g.create());
            // The 1 is the handle's own reference. An object created with a count of 1 would show
            // 2 here and would outlive the handle.
            EXPECT_EQ(obj->getRefCount(), 1) << g.name;  // created unreferenced
            auto* d = xrttistruct::cast(cipRttiFindInMap(g.name));
            ASSERT_NE(d, nullptr) << g.name;
            for (const GoldenAttr& a : g.attrs) {
                // Looked up by name, so this test does not depend on the attribute order that the
                // descriptor test checks.
                const xrttiattr* attr = d->findAttribute(a.name);
                ASSERT_NE(attr, nullptr) << g.name << "." << a.name;
                // Reads through the descriptor, where a scalar that holds its marker shows up as
                // null: a created int field of 0x80000000 gives "null", not a number.
                EXPECT_EQ(readAs(attr->getValue(obj.get())), expectedRead(a.created))
                    << g.name << "." << a.name;
            }
        }
    }
}

// Looks at the same defaults through the typed getters, which return the stored marker itself
// where the descriptor would say null.
TEST(ModuleValues, CreatedScalarsHoldTheNullMarkers) {
    xrchandle<DBModel_X12_i> model(
        static_cast<DBModel_X12_i*>(DBModel_X12_i::_s11n_create(nullptr)));
    // Exact comparison of a floating-point value is right here because the marker is a stored
    // constant, not the result of a calculation.
    EXPECT_EQ(model->getDBTimestamp(), 1e126);
    // An attribute with flag 0 starts as a string that is empty but not null; LocationID, with
    // flag 1, starts as null. The three checks hold the two states apart.
    EXPECT_TRUE(model->getCadName().isEmpty());
    EXPECT_FALSE(model->getCadName().isNull());
    EXPECT_TRUE(model->getLocationID().isNull());
    xrchandle<AppRegRecord_L01_i> rec(
        static_cast<AppRegRecord_L01_i*>(AppRegRecord_L01_i::_s11n_create(nullptr)));
    // Stands for a stream that delivers one field: the fields that were not set must keep their
    // defaults.
    rec->_s11n_setName(xstring("only the name"));
    // 0x80000000u is 2147483648, which does not fit a 32-bit int; the cast wraps it to
    // -2147483648, the lowest int. That number therefore cannot be used as an ordinary value of
    // such a field.
    EXPECT_EQ(rec->getType(), static_cast<int>(0x80000000u));
    // Booleans have three states: 0, 1 and the marker 0x80, which is 128. The getter's type must
    // be able to hold 128, since in a signed 8-bit type the value would read as -128 and differ.
    // Code that tests such a field for non-zero would take the marker for true.
    EXPECT_EQ(rec->getisRequired(), 0x80);
    EXPECT_EQ(rec->getisEditable(), 0x80);
    EXPECT_EQ(rec->getisVisible(), 0x80);
    EXPECT_TRUE(rec->getValue().isUninit());
    EXPECT_TRUE(rec->getLocalizedName().isEmpty());
    xrchandle<CMDBContent_X12_i> content(
        static_cast<CMDBContent_X12_i*>(CMDBContent_X12_i::_s11n_create(nullptr)));
    EXPECT_TRUE(content->getUserData().isNull());  // the null any, not uninitialised
    EXPECT_EQ(content->getRole(), static_cast<int>(0x80000000u));
    EXPECT_EQ(content->getIsOutOFSync(), 0x80);
}

// ===========================================================================
// Accessors
// ===========================================================================

// Read-only attributes have a getter and a wire setter but no public setter.
template <class T>
concept HasSetNeutralData = requires(T* p) {
    // The call is never run; the concept just asks whether it would compile. It has to depend on a
    // template parameter, because outside a template a missing setter would be a compile error
    // instead of false.
    p->setNeutralData(xany());
};
template <class T>
concept HasSetIsModified = requires(T* p) {
    p->setIsModified(0);
};
template <class T>
concept HasSetIsRequiredPreserveUnmodified = requires(T* p) {
    p->setIsRequiredPreserveUnmodified(0);
};
template <class T>
concept HasSetContentId = requires(T* p) {
    p->setContentId("");
};
template <class T>
concept HasSetIsRename = requires(T* p) {
    // Used as a counter-check on a type that does have the setter.
    p->setIsRename(0);
};

TEST(ModuleValues, ReadOnlyAttributesHaveNoPublicSetter) {
    // The concepts are asked about the public types, not the _i classes, because the public
    // interface is what must lack the setter.
    EXPECT_FALSE(HasSetNeutralData<NDInstantiator_L01>);
    EXPECT_FALSE(HasSetIsModified<UpdatedDBModel_X12>);
    EXPECT_FALSE(HasSetIsRequiredPreserveUnmodified<UpdatedDBModel_X12>);
    EXPECT_FALSE(HasSetContentId<UpdatedDBModel_X12>);
    // These two must be true, to show that the concepts can succeed. HasSetIsModified gives false
    // for UpdatedDBModel_X12 and true for SavedDBModel_X12, so the false answer comes from the
    // type and not from a badly written call.
    EXPECT_TRUE(HasSetIsRename<UpdatedDBModel_X12>);
    EXPECT_TRUE(HasSetIsModified<SavedDBModel_X12>);
    // Only the wire setter changes them.
    xrchandle<UpdatedDBModel_X12_i> up(
        static_cast<UpdatedDBModel_X12_i*>(UpdatedDBModel_X12_i::_s11n_create(nullptr)));
    // The handle is declared with the _i class because the wire setters are called through it.
    up->_s11n_setContentId(xstring("c-7"));
    up->_s11n_setIsModified(1);
    EXPECT_EQ(up->getContentId(), "c-7");
    EXPECT_EQ(up->getIsModified(), 1);
    xrchandle<NDInstantiator_L01_i> nd(
        static_cast<NDInstantiator_L01_i*>(NDInstantiator_L01_i::_s11n_create(nullptr)));
    // The explicit std::int32_t settles which xany constructor is chosen, so that toInt reads back
    // the same kind of value.
    nd->_s11n_setNeutralData(xany(std::int32_t{4}));
    EXPECT_EQ(nd->getNeutralData().toInt(), 4);
}

// Many neighbouring parameters have the same type, so swapped arguments would still compile. The
// six different texts of the first object make a swap visible in the getters.
TEST(ModuleValues, FullConstructorsTakeTheFieldsInTheirOrder) {
    xrchandle<AppDescriptor_L01> desc(
        new AppDescriptor_L01_i("AdapterUG22", "NX", "Unigraphics", "NX4", "UG", "22"));
    EXPECT_EQ(desc->getName(), "AdapterUG22");
    EXPECT_EQ(desc->getDisplayName(), "NX");
    EXPECT_EQ(desc->getAppPrefSectionName(), "Unigraphics");
    EXPECT_EQ(desc->getVersionPrefSectionName(), "NX4");
    EXPECT_EQ(desc->getAuthoringAppName(), "UG");
    EXPECT_EQ(desc->getAuthoringAppVersion(), "22");

    xrchandle<AppRegRecord_L01> rec(
        new AppRegRecord_L01_i("ZIP_EXEC", xany("/usr/bin/zip"), 3, "Zip", 1, 0, 1));
    EXPECT_EQ(rec->getName(), "ZIP_EXEC");
    // The any was built from a text, so it is read back with toXString; the int beside it is the
    // record's Type, a separate field.
    EXPECT_EQ(rec->getValue().toXString(), "/usr/bin/zip");
    EXPECT_EQ(rec->getType(), 3);
    EXPECT_EQ(rec->getLocalizedName(), "Zip");
    EXPECT_EQ(rec->getisRequired(), 1);
    EXPECT_EQ(rec->getisEditable(), 0);
    EXPECT_EQ(rec->getisVisible(), 1);

    xrchandle<AppRegRecordMap_L01> map(AppRegRecordMap_L01::create());
    map->set("ZIP_EXEC", rec);
    {
        // The inner block makes the registration die at its closing brace, so the count can be
        // checked both while it holds the map and afterwards.
        xrchandle<AppRegistration_L01> reg(new AppRegistration_L01_i("NX", "NX 4", map));
        // One reference from the local handle and one from the registration's field.
        EXPECT_EQ(map->getRefCount(), 2);
        EXPECT_EQ(reg->getAppName(), "NX");
        EXPECT_EQ(reg->getAppLocalizedName(), "NX 4");
        // The same object, not a copy: a later change to the map would be seen through the
        // registration.
        EXPECT_EQ(reg->getRegRecordMap().get(), map.get());
    }
    EXPECT_EQ(map->getRefCount(), 1);  // released once with the registration

    // Null handles stay null; one sequence may serve two statuses.
    xrchandle<CMDBModelOneContentSeq_X12> seq(CMDBModelOneContentSeq_X12::create());
    xrchandle<CMDBSyncStatus_X12> status(
        new CMDBSyncStatus_X12_i(seq, nullptr, seq, nullptr, nullptr));
    // One for the local handle plus one for each of the two fields, Same and Older. A shared
    // target is counted per field, so each field can release its own reference.
    EXPECT_EQ(seq->getRefCount(), 3);
    EXPECT_EQ(status->getSame().get(), seq.get());
    EXPECT_EQ(status->getOlder().get(), seq.get());
    // Newer is the second argument and Renamed the fifth. Null is stored as a null handle, not
    // replaced by an empty sequence, so a reader of these fields must test for it.
    EXPECT_TRUE(status->getNewer().isNull());
    EXPECT_TRUE(status->getRenamed().isNull());
}

TEST(ModuleValues, SettersCopyTextsAndAnysAndHoldOneReference) {
    // string: the text is copied.
    xrchandle<ContentItem_X12> item(
        static_cast<ContentItem_X12_i*>(ContentItem_X12_i::_s11n_create(nullptr)));
    std::string text = "model.prt";
    item->setRootPath(text.c_str());
    // Changes the caller's buffer after the call. A setter that had kept the pointer would now
    // give back "Xodel.prt".
    text[0] = 'X';
    EXPECT_EQ(item->getRootPath(), "model.prt");

    // handle: the old target released once, the new one held once; the same
    // object set again stays alive.
    xrchandle<CMDBModelOneContentSeq_X12> first(CMDBModelOneContentSeq_X12::create());
    xrchandle<CMDBModelOneContentSeq_X12> second(CMDBModelOneContentSeq_X12::create());
    xrchandle<CMDBConflict_X12> conflict(new CMDBConflict_X12_i(2, "clash", first));
    EXPECT_EQ(first->getRefCount(), 2);
    // The replacement moves one reference: first falls from 2 to 1 and second rises from 1 to 2.
    conflict->setModelList(second);
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 2);
    // A raw pointer adds no reference, so the object can still be looked at once the local handle
    // has let go and the field is its sole owner.
    CMDBModelOneContentSeq_X12* raw = second.get();
    second = nullptr;
    // The temporary handle lifts the count from 1 to 2 until the end of the statement. Afterwards
    // it must be 1 again: a setter that added a reference without releasing the old one would
    // leave 2.
    conflict->setModelList(xrchandle<CMDBModelOneContentSeq_X12>(raw));  // itself
    EXPECT_EQ(raw->getRefCount(), 1);
    {
        xrchandle<CMDBModelOneContentSeq_X12> got = conflict->getModelList();
        // Destroys the conflict and with it the field's reference, so the count goes from 2 to 1
        // and what remains belongs to got.
        conflict = nullptr;  // the getter's handle keeps the sequence alive
        EXPECT_EQ(got->getRefCount(), 1);
        // Calls into the sequence to show that it is still usable, not just that its count reads
        // well.
        EXPECT_EQ(got->length(), 0);
    }

    // any: the value is copied, its object held by the field's own reference.
    xrchandle<CadTrailCommandMap_L01> payload(CadTrailCommandMap_L01::create());
    xrchandle<CMDBContent_X12> content(
        static_cast<CMDBContent_X12_i*>(CMDBContent_X12_i::_s11n_create(nullptr)));
    {
        // The block ends the life of v, which separates the reference held by the caller's any
        // from the one held by the field.
        xany v(xAsObject(payload.get()));
        content->setUserData(v);
        // Three holders: the payload handle, the local any and the field's own any.
        EXPECT_EQ(payload->getRefCount(), 3);
    }
    EXPECT_EQ(payload->getRefCount(), 2);
    // Both sides are compared as xobject pointers, since an any gives back its object without the
    // concrete type.
    EXPECT_EQ(content->getUserData().toObject(), xAsObject(payload.get()));
    // Overwriting the field must release the object it held, which leaves just the payload handle.
    content->setUserData(xany::null());
    EXPECT_EQ(payload->getRefCount(), 1);
}

TEST(ModuleValues, TheModuleTextsFrameTheCadNameTokens) {
    // Comparing the joined text settles both parts at once: around the fixed CAD_NAME the opening
    // must be "{$" and the closing "}".
    EXPECT_EQ(cadNameTokenOpen.str() + "CAD_NAME" + cadNameTokenClose.str(), "{$CAD_NAME}");
}

// ===========================================================================
// Collections
// ===========================================================================

TEST(ModuleValues, StructSequenceAndDictionaryCheckIndicesAndKeys) {
    // Capacity is not length: there is room for four, but after one append the length is 1 and
    // index 1 is already out of range.
    xrchandle<DBModelSeq_X12> models(DBModelSeq_X12::createCapacity(4));
    // The new object goes straight into the sequence with no local handle, so the sequence is what
    // keeps it alive. The null texts and 1e126 are the same values that the deserialiser's
    // defaults use.
    models->append(new DBModel_X12_i("a.prt", xstring(), xstring(), xstring(), nullptr, nullptr,
                                     nullptr, 1e126, xstring()));
    EXPECT_EQ(models->length(), 1);
    EXPECT_EQ(models->get(0)->getCadName(), "a.prt");
    // A negative index is reported as its own error, different from an index past the end.
    EXPECT_EQ(raisedBy([&] { models->get(-1); }).type, "negative");
    // With one element the first bad index is 1, equal to the length. The result is kept because
    // both the error type and the object it carries are checked.
    const Raised past = raisedBy([&] { models->get(1); });
    EXPECT_EQ(past.type, "seqindex");
    // The error carries the collection that refused the index, so a handler can tell which one it
    // was.
    EXPECT_EQ(past.carried, xAsObject(models.get()));

    xrchandle<AppRegRecordMap_L01> records(AppRegRecordMap_L01::create());
    records->set("Name", new AppRegRecord_L01_i("Name", xany(), 0, "", 0, 0, 0));
    // find fills this handle through its address and says by its return value whether the key was
    // there.
    xrchandle<AppRegRecord_L01> found;
    EXPECT_TRUE(records->find("Name", &found));
    EXPECT_EQ(found->getName(), "Name");
    // An unknown key is an ordinary answer and gives false without raising, so callers must test
    // the result before they use the handle.
    EXPECT_FALSE(records->find("Missing", &found));
    // The map has one entry, so 0 is its one valid index. The null value passed along does not
    // matter here: the error reported is the one about the index.
    const Raised setPast = raisedBy([&] { records->setAt(1, nullptr); });
    EXPECT_EQ(setPast.type, "dictindex");
    EXPECT_EQ(setPast.carried, xAsObject(records.get()));
    // A null key is an error, unlike a key that is merely absent.
    EXPECT_EQ(raisedBy([&] { records->find(nullptr, &found); }).type, "null");
}
