// The value types of the adapter, content-management and preference modules
// on the wire, against a table written out here by hand: wire name, kind and
// fields in write order. Every type round-trips through the SOAP writer and
// reader (all fields set, all null, all uninitialised), compared through the
// reflection getters, and every text passes xmllint.
//
// Divisions of this file, in order:
//   Golden table        the wire types, their fields and the name counts
//   Values              a value of any wire type built through its descriptor;
//                       a value dumped through reflection
//   Registration        what holds before any call
//   Write order         a recording writer against the table
//   Round trips         every type in three modes; faults rebuilt
//   Bad texts           bool, int and real texts that do not convert
#include <gtest/gtest.h>

#include <appadapter_i/launch.h>
#include <ciprpctypes/ciprpctypes_i.h>
#include <cipsoap/soap.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "appadapter_x12_wire.h"
#include "cadadapter_l01_wire.h"
#include "mhvxcntmgmt_l01_wire.h"
#include "mhvxprefexc_wire.h"
#include "support/wirevalues.h"
#include "wldadapter_x12_wire.h"
#include "xmllint.h"

namespace {

using wiretest::build;
using wiretest::cat;
using wiretest::dumpObject;
using wiretest::Mode;

// ===========================================================================
// Golden table
// ===========================================================================

// Kinds: S struct, E exception, I interface travelling without fields,
// Q sequence, D dictionary. Fields "Name:k" in write order, k the writer
// operation (s string, b bool, i int, r real, a any, o object, q sequence,
// d dictionary); for a sequence or dictionary the kind of its items.
struct Golden {
    // Picks the namespace: "cadrpc" or "mhvx", resolved to its URI in the registration test.
    const char* prefix;
    const char* module;  // the reflection module
    // Combined with module it gives the reflection name, and through localName the wire name, so
    // one row describes both lookups.
    const char* type;
    char kind;
    // Space-separated, as split reads it. A struct row reads "Model:o IsRename:b", a collection
    // row is a single letter such as "o", and an 'I' row is empty.
    const char* fields;
};

// Ends in a dot because localName appends the type name directly.
const char* const kCm = "com.zerith.morvane.mhvx.soap.impl.mhvxcntmgmt_l01.";

// The rows are built on the first call and shared by the tests, most of which walk the whole
// table. A new row is therefore checked for registration, write order and round trip at once, with
// field order taken as written here.
const std::vector<Golden>& golden() {
    static const std::vector<Golden> g = {
        // appadapter_x12, in registration order
        {"cadrpc", "appadapter_x12", "ContentItem_X12", 'S',
         "Name:s Category:s Role:s RootPath:s MemberPaths:q"},
        {"cadrpc", "appadapter_x12", "ContentItemSeq_X12", 'Q', "o"},
        {"cadrpc", "appadapter_x12", "FileDescriptor_X12", 'S',
         "Path:s IsAffectedByMetadata:b IncludeNoDirContent:b"},
        {"cadrpc", "appadapter_x12", "DBModel_X12", 'S',
         "CadName:s LibraryCadName:s Name:s Number:s PrimaryContent:o ContentItems:q "
         "AuthoringApp:o DBTimestamp:r LocationID:s"},
        {"cadrpc", "appadapter_x12", "DBModelSeq_X12", 'Q', "o"},
        {"cadrpc", "appadapter_x12", "DBModelDict_X12", 'D', "o"},
        {"cadrpc", "appadapter_x12", "RetrievedDBModel_X12", 'S',
         "Model:o NDInstantiators:q IsRequiredPreserveUnmodified:b"},
        {"cadrpc", "appadapter_x12", "RetrievedDBModelDict_X12", 'D', "o"},
        {"cadrpc", "appadapter_x12", "RetrievedDBModelSeq_X12", 'Q', "o"},
        {"cadrpc", "appadapter_x12", "SavedDBModel_X12", 'S',
         "Model:o NDInstantiators:q IsModified:b"},
        {"cadrpc", "appadapter_x12", "SavedDBModelSeq_X12", 'Q', "o"},
        {"cadrpc", "appadapter_x12", "CommandDBModel_X12", 'S', "Model:o IsAllowedNameChange:b"},
        {"cadrpc", "appadapter_x12", "CommandDBModelSeq_X12", 'Q', "o"},
        {"cadrpc", "appadapter_x12", "PopulateDBModel_X12", 'S', "Model:o NDInstantiators:q"},
        {"cadrpc", "appadapter_x12", "PopulateDBModelSeq_X12", 'Q', "o"},
        {"cadrpc", "appadapter_x12", "PopulateDBModelDict_X12", 'D', "o"},
        {"cadrpc", "appadapter_x12", "PopulateDBModelDictHolder_X12", 'S', "Models:d"},
        {"cadrpc", "appadapter_x12", "UpdatedDBModel_X12", 'S',
         "Model:o ModelBeforeOp:o IsRename:b IsModified:b IsRequiredPreserveUnmodified:b "
         "ContentId:s"},
        {"cadrpc", "appadapter_x12", "UpdatedDBModelSeq_X12", 'Q', "o"},
        {"cadrpc", "appadapter_x12", "UpdatedDBModelDict_X12", 'D', "o"},
        {"cadrpc", "appadapter_x12", "AppAdapterSeq_X12", 'Q', "o"},
        {"cadrpc", "appadapter_x12", "NDDescriptor_X12", 'Q', "q"},
        {"cadrpc", "appadapter_x12", "RequestModelOptions_X12", 'S',
         "RequestedNDType:q AddToWSDependencyLevel:i AddInstances:b RequestInstances:b "
         "IsRequiredCopyToWLD:b"},
        {"cadrpc", "appadapter_x12", "RequestedDBModel_X12", 'S', "Model:o Options:o"},
        {"cadrpc", "appadapter_x12", "RequestedDBModelSeq_X12", 'Q', "o"},
        {"cadrpc", "appadapter_x12", "ConflictAction_X12", 'S', "Name:s DisplayName:s"},
        {"cadrpc", "appadapter_x12", "ConflictActionSeq_X12", 'Q', "o"},
        {"cadrpc", "appadapter_x12", "ConflictDescription_X12", 'S',
         "Model:o ModelType:s ModelSubType:s Type:i Message:s Actions:q DefaultActionName:s"},
        {"cadrpc", "appadapter_x12", "ConflictDescriptionDict_X12", 'D', "o"},
        {"cadrpc", "appadapter_x12", "ClientFactory_X12", 'I', ""},
        {"cadrpc", "appadapter_x12", "XAA", 'E', "Description:s Models:q"},
        {"cadrpc", "appadapter_x12", "XAAForeignModel", 'E', "Description:s Models:q"},
        {"cadrpc", "appadapter_x12", "XAAOpNotApplicable", 'E', "Description:s Models:q"},
        {"cadrpc", "appadapter_x12", "XAASaveValidationFailed", 'E',
         "Description:s Models:q Flags:i FailureReasons:q"},
        {"cadrpc", "appadapter_x12", "XAAServerAlreadyExists", 'E', "Description:s Models:q"},
        {"cadrpc", "appadapter_x12", "XAAWsNotFound", 'E', "Description:s Models:q"},
        {"cadrpc", "appadapter_x12", "XAAServerNotFound", 'E', "Description:s Models:q"},
        {"cadrpc", "appadapter_x12", "XAAAuthenticationFailed", 'E', "Description:s Models:q"},
        // adaptercmn
        {"cadrpc", "adaptercmn", "XAdapter", 'E', "Description:s"},
        // cadadapter_l01
        {"cadrpc", "cadadapter_l01", "NDInstantiator_L01", 'S',
         "NeutralDataTypeName:s NeutralData:a"},
        {"cadrpc", "cadadapter_l01", "NDInstantiatorSeq_L01", 'Q', "o"},
        {"cadrpc", "cadadapter_l01", "NDInstantiatorSeqSeq_L01", 'Q', "q"},
        {"cadrpc", "cadadapter_l01", "CadTrailCommand_L01", 'S', "Name:s Parameters:d"},
        {"cadrpc", "cadadapter_l01", "CadTrailCommandMap_L01", 'D', "o"},
        {"cadrpc", "cadadapter_l01", "CadTrailCommandDict_L01", 'S', "Commands:d"},
        {"cadrpc", "cadadapter_l01", "AppRegRecord_L01", 'S',
         "Name:s Value:a Type:i LocalizedName:s isRequired:b isEditable:b isVisible:b"},
        {"cadrpc", "cadadapter_l01", "AppRegRecordMap_L01", 'D', "o"},
        {"cadrpc", "cadadapter_l01", "AppRegistration_L01", 'S',
         "AppName:s AppLocalizedName:s RegRecordMap:d"},
        {"cadrpc", "cadadapter_l01", "AppRegistrar_L01", 'I', ""},
        {"cadrpc", "cadadapter_l01", "XCad", 'E', "Description:s dummy:q"},
        {"cadrpc", "cadadapter_l01", "AppDescriptor_L01", 'S',
         "Name:s DisplayName:s AppPrefSectionName:s VersionPrefSectionName:s "
         "AuthoringAppName:s AuthoringAppVersion:s"},
        {"cadrpc", "cadadapter_l01", "AuthoringApp_L01", 'S', "Name:s Version:s"},
        // wldadapter_x12
        {"cadrpc", "wldadapter_x12", "CMDBWSInfo_X12", 'S',
         "WSName:s ServerName:s ServerURL:s IsActiveWS:b"},
        {"cadrpc", "wldadapter_x12", "CMDBContent_X12", 'S',
         "Name:s Category:s Role:i UserData:a DBPath_ReadOnlyFile:s IsOutOFSync:b"},
        {"cadrpc", "wldadapter_x12", "CMDBContentSeq_X12", 'Q', "o"},
        {"cadrpc", "wldadapter_x12", "CMDBModel_X12", 'S',
         "CadName:s DBID:s LibraryCadName:s Type:s IsModified:b"},
        {"cadrpc", "wldadapter_x12", "CMDBModelOneContent_X12", 'S', "Model:o Content:o"},
        {"cadrpc", "wldadapter_x12", "CMDBModelOneContentSeq_X12", 'Q', "o"},
        {"cadrpc", "wldadapter_x12", "CMDBModelOneContentDict_X12", 'D', "o"},
        {"cadrpc", "wldadapter_x12", "CMDBModelOneContentSeqDict", 'D', "q"},
        {"cadrpc", "wldadapter_x12", "CMDBModelAllContent_X12", 'S', "Model:o Contents:q"},
        {"cadrpc", "wldadapter_x12", "CMDBModelAllContentSeq_X12", 'Q', "o"},
        {"cadrpc", "wldadapter_x12", "CMDBModificationInfo_X12", 'S', "OldContent:o NewContent:o"},
        {"cadrpc", "wldadapter_x12", "CMDBModificationInfoSeq_X12", 'Q', "o"},
        {"cadrpc", "wldadapter_x12", "CMSyncUpModel_X12", 'S',
         "AppContent:o Model:o DBPath_EditableFile:s ShouldCopyToWLD:b"},
        {"cadrpc", "wldadapter_x12", "CMDBMappedModelContent_X12", 'S',
         "ModelContent:o IsOOS:b IsManaged:b"},
        {"cadrpc", "wldadapter_x12", "WLDPathMapper", 'I', ""},
        {"cadrpc", "wldadapter_x12", "WLDPathMapperDict", 'D', "o"},
        {"cadrpc", "wldadapter_x12", "CMDBConflict_X12", 'S', "Severity:i Message:s ModelList:q"},
        {"cadrpc", "wldadapter_x12", "CMDBConflictSeq_X12", 'Q', "o"},
        {"cadrpc", "wldadapter_x12", "WLDAppDescriptor_X12", 'S',
         "CADAuthAppName:s HasInstanceFile:b DefaultAppRole:s "
         "UseCadToolMultiPrimaryContentNames:b SupportsAutoAttach:b ShouldZipOnUpsync:b"},
        {"cadrpc", "wldadapter_x12", "WLDClient_X12", 'I', ""},
        {"cadrpc", "wldadapter_x12", "WLDEditor", 'I', ""},
        {"cadrpc", "wldadapter_x12", "CMDBSyncStatus_X12", 'S',
         "Same:q Newer:q Older:q Missing:q Renamed:q"},
        {"cadrpc", "wldadapter_x12", "WLDAdapter_X12", 'I', ""},
        {"cadrpc", "wldadapter_x12", "XWLD", 'E', "Description:s ModelList:q"},
        {"cadrpc", "wldadapter_x12", "WLDAdapterFactory_X12", 'I', ""},
        {"cadrpc", "wldadapter_x12", "WLDAdapterFactorySeq_X12", 'Q', "o"},
        {"cadrpc", "wldadapter_x12", "WLDAdapterFactoryDict_X12", 'D', "o"},
        // mhvxcntmgmt_l01: local names are kCm + type + "_i"
        {"mhvx", "mhvxcntmgmt_l01", "ContentPathEntry_L01", 'S', "Path:s TimeStamp:r"},
        {"mhvx", "mhvxcntmgmt_l01", "ContentPathEntrySeq_L01", 'Q', "o"},
        {"mhvx", "mhvxcntmgmt_l01", "ContentData_L01", 'S',
         "Entries:q RootPath:s ContentName:s IsValidStatus:i IsWLDPath:b IsZipContent:b "
         "AsStoredMap:d"},
        {"mhvx", "mhvxcntmgmt_l01", "CMContentData_X12", 'S', "IsLink:b AsStoredMap:d"},
        {"mhvx", "mhvxcntmgmt_l01", "XWLDContentEditor", 'E', "Description:s"},
        // mhvxprefexc: local names are "mhvx" + type
        {"mhvx", "mhvxprefexc", "XPreference", 'E', "Description:s"},
        {"mhvx", "mhvxprefexc", "XPreferenceNotFound", 'E', "Description:s Name:s Branches:q"},
        {"mhvx", "mhvxprefexc", "XPreferenceInvalidValue", 'E', "Description:s Name:s Value:a"},
    };
    return g;
}

// Only the tail of each namespace URI is fixed here; the test uses ends_with, so what stands
// before it is left open.
const char* const kCadrpcPath = "/mhvx/rpc/message/";
const char* const kMhvxPath = "/telquen/soap/rpc/message/";

// Maps a row to the name used on the wire without its prefix. ContentData_L01 becomes kCm +
// "ContentData_L01_i", XPreference becomes "mhvxXPreference", and DBModel_X12 stays as it is. The
// module is wrapped in std::string so that the text is compared, not the pointers.
std::string localName(const Golden& g) {
    if (std::string(g.module) == "mhvxcntmgmt_l01")
        return std::string(kCm) + g.type + "_i";
    if (std::string(g.module) == "mhvxprefexc")
        return std::string("mhvx") + g.type;
    return g.type;
}
// For example "cadrpc:DBModel_X12"; the reflection name of the same row is
// "appadapter_x12::DBModel_X12".
std::string wireName(const Golden& g) { return std::string(g.prefix) + ":" + localName(g); }
std::string rttiName(const Golden& g) { return std::string(g.module) + "::" + g.type; }

// Splits on runs of whitespace, so an empty field list gives an empty vector rather than one empty
// word. A row of kind 'I' thus expects no writer calls.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Goes from the reflection name to the type and from there to the descriptor attached to it,
// without using the wire name. That lets the registration test compare it with a lookup by wire
// name. Null means that either step found nothing.
cipS11nRtti* descriptorOf(const Golden& g) {
    xrtti* rtti = cipRttiFindInMap(rttiName(g).c_str());
    return rtti ? cipS11nRttiFindByRtti(rtti) : nullptr;
}

// ===========================================================================
// Values
// ===========================================================================

// Writes and reads one value; the text is kept for xmllint.
xany roundTrip(xobject* obj, std::vector<std::string>& texts) {
    // The serializer is given back with free() on both paths. The handler catches everything just
    // to do that and then rethrows, so the test still sees the original failure.
    cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
    std::string text;
    xany back;
    try {
        text = s->writeObject(xany(obj));
        back = s->readObject(text);
    } catch (...) {
        s->free();
        throw;
    }
    s->free();
    // Reached only when both the write and the read succeeded, so a value that failed contributes
    // no text to the later xmllint check.
    texts.push_back(text);
    return back;
}

// Makes a failure message from any throwable: the description where there is one, otherwise the
// type's name.
std::string describe(xthrowable* e) {
    cipXException* x = cipXException::softcast(e);
    return x ? std::string(x->getDescription().view()) : getCipTypeName(e);
}

// A writer that records "op:name" per call.
class RecordingWriter : public cipS11nWriter {
public:
    // Calls in order, stored as the name, a colon and the operation letter: a string field Path
    // gives "Path:s", and an unnamed sequence item gives ":o". Values are ignored and nested
    // objects are not entered, so the list shows one level of writing.
    std::vector<std::string> ops;
    void setAny(const xstring& n, const xany&) override { add("a", n); }
    void setBool(const xstring& n, unsigned char) override { add("b", n); }
    void setInt(const xstring& n, int) override { add("i", n); }
    void setReal(const xstring& n, double) override { add("r", n); }
    void setString(const xstring& n, const xstring&) override { add("s", n); }
    void setObject(const xstring& n, xobject*) override { add("o", n); }
    // The letters "u" and "y" do not occur in the table, so a union or array call makes the
    // comparison with a row fail.
    void setUnion(const xstring& n, xobject*) override { add("u", n); }
    void setArray(const xstring& n, xobject*) override { add("y", n); }
    // The count goes to a separate list, so that ops can be compared with the table, which knows
    // names and kinds but no sizes.
    void setSequence(const xstring& n, xobject*, int count) override {
        add("q", n);
        counts.push_back(count);
    }
    void setDictionary(const xstring& n, xobject*, int count) override {
        add("d", n);
        counts.push_back(count);
    }
    // Entries are bracketed so that a key or value written outside its entry shows up as a wrong
    // order.
    void beginEntry() override { ops.push_back("begin"); }
    void endEntry() override { ops.push_back("end"); }
    // One number per setSequence or setDictionary call, in call order; other operations add
    // nothing, so the indexes do not line up with ops.
    std::vector<int> counts;

private:
    void add(const char* op, const xstring& n) { ops.push_back(std::string(n.view()) + ":" + op); }
};

// ===========================================================================
// Registration
// ===========================================================================

TEST(WireRegistration, PrefixesAndEveryWireTypeResolveBeforeAnyCall) {
    // These two pointers are kept for the whole test: the loop picks one of them per row and later
    // compares against it by address.
    const char* cadrpc = cipS11nRttiFindUri("cadrpc");
    const char* mhvx = cipS11nRttiFindUri("mhvx");
    ASSERT_NE(cadrpc, nullptr);
    ASSERT_NE(mhvx, nullptr);
    EXPECT_TRUE(std::string(cadrpc).ends_with(kCadrpcPath)) << cadrpc;
    EXPECT_TRUE(std::string(mhvx).ends_with(kMhvxPath)) << mhvx;
    // The two must differ, or the check at the end of the loop, that a name is not found as the
    // same type in the other namespace, would mean nothing.
    EXPECT_NE(std::string(cadrpc), std::string(mhvx));
    for (const Golden& g : golden()) {
        const char* uri = std::string(g.prefix) == "cadrpc" ? cadrpc : mhvx;
        // Looks up by URI and local name, as opposed to descriptorOf, which starts from the
        // reflection name. The two must meet in one descriptor object, compared by address.
        cipS11nRtti* byName = cipS11nRttiFindType(uri, localName(g).c_str());
        ASSERT_NE(byName, nullptr) << wireName(g);
        EXPECT_EQ(std::string(byName->getWireName()), wireName(g));
        // The registered descriptor is the one attached to the type.
        EXPECT_EQ(descriptorOf(g), byName) << rttiName(g);
        const cipS11nKind kind = byName->getS11nKind();
        // Structs and field-less interfaces share the descriptor kind Interface, so the letter in
        // the table cannot be told from the kind alone. For 'I' the missing attribute list makes
        // the difference.
        switch (g.kind) {
            case 'S':
                EXPECT_EQ(kind, cipS11nKind::Interface) << g.type;
                break;
            case 'I':
                EXPECT_EQ(kind, cipS11nKind::Interface) << g.type;
                EXPECT_EQ(static_cast<cipS11nRttiInterface*>(byName)->getAttributes(), nullptr)
                    << g.type;
                break;
            case 'E':
                EXPECT_EQ(kind, cipS11nKind::Exception) << g.type;
                break;
            case 'Q':
                EXPECT_EQ(kind, cipS11nKind::Sequence) << g.type;
                break;
            case 'D': {
                // This has to be fatal, since the next line casts to the dictionary descriptor on
                // the strength of it.
                ASSERT_EQ(kind, cipS11nKind::Dictionary) << g.type;
                cipS11nRttiDictEntry* e = static_cast<cipS11nRttiDictionary*>(byName)->getEntry();
                // The entry itself has no wire name; its two parts are tagged "key" and "value",
                // the names the write order test expects from the writer.
                EXPECT_STREQ(e->getWireName(), "");
                EXPECT_STREQ(e->getKeyTag(), "key");
                EXPECT_STREQ(e->getValueTag(), "value");
                break;
            }
        }
        // The same local name in the other namespace is not this type.
        const char* other = uri == cadrpc ? mhvx : cadrpc;
        // Null passes here too. The check excludes the same descriptor, but leaves room for
        // another type of that name.
        EXPECT_NE(cipS11nRttiFindType(other, localName(g).c_str()), byName) << g.type;
    }
    // Near misses must give nothing at all: the right name under the wrong namespace, then a name
    // with a suffix the type does not have, then an exception that is not registered in this
    // namespace.
    EXPECT_EQ(cipS11nRttiFindType(mhvx, "WLDPathMapperDict"), nullptr);
    EXPECT_EQ(cipS11nRttiFindType(cadrpc, "WLDPathMapperDict_X12"), nullptr);
    EXPECT_EQ(cipS11nRttiFindType(cadrpc, "XApplicationLaunch"), nullptr);
}

TEST(WireRegistration, FieldNameStringsPerModule) {
    struct Count {
        // Returns the module's array of names and stores its length through the pointer, which may
        // be null when the length is not wanted.
        const xstring* (*names)(int*);
        int expected;
        // First and last name are checked along with the length, so an array that is shifted or
        // cut at either end is noticed without listing it in full.
        const char* first;
        const char* last;
    };
    const Count counts[] = {
        {&s11nFieldNames_appadapter_x12, 63, "Name", "FailureReasons"},
        {&s11nFieldNames_cadadapter_l01, 28, "NeutralDataTypeName", "Version"},
        {&s11nFieldNames_wldadapter_x12, 51, "WSName", "value"},
        {&s11nFieldNames_mhvxcntmgmt_l01, 11, "Path", "AsStoredMap"},
        {&s11nFieldNames_mhvxprefexc, 4, "Name", "Value"},
    };
    int total = 0;
    for (const Count& c : counts) {
        // Starts at -1 so that a function which does not store a length fails the comparison.
        int n = -1;
        const xstring* names = c.names(&n);
        EXPECT_EQ(n, c.expected) << c.first;
        // Fatal because names[0] and names[n - 1] are read next, which needs at least one element.
        ASSERT_GT(n, 0);
        EXPECT_EQ(names[0].view(), c.first);
        EXPECT_EQ(names[n - 1].view(), c.last);
        EXPECT_EQ(c.names(nullptr), names);  // built once
        total += n;
    }
    // 63 + 28 + 51 + 11 + 4. The total is taken from the returned lengths, not from the expected
    // column.
    EXPECT_EQ(total, 157);  // with the neutral-data module's 5: 162
}

TEST(WireRegistration, BuildersAnswerTheirCachedDescriptor) {
    // Equality of addresses is what matters: a second call must hand back the same object rather
    // than build an equal one.
    EXPECT_EQ(getS11nRtti_DBModelDict_X12(), getS11nRtti_DBModelDict_X12());
    // The cached descriptor is also reachable from the type itself, as user data under this key,
    // so both routes must lead to one object.
    EXPECT_EQ(getS11nRtti_DBModelDict_X12(),
              cipRttiGetUserData(DBModelDict_X12::getClassRtti(), "s11n_K01"));
    EXPECT_EQ(getS11nDictEntry_DBModelDict_X12(),
              static_cast<cipS11nRttiDictionary*>(getS11nRtti_DBModelDict_X12())->getEntry());
    // The entry describes the value stored under a key, so its type is DBModel_X12 and not the
    // dictionary's.
    EXPECT_EQ(getS11nDictEntry_DBModelDict_X12()->getRtti(), DBModel_X12::getClassRtti());
}

// The descriptor's field list follows the table: the order the reader sets
// the fields in (an exception's "Description" first).
TEST(WireRegistration, FieldListsFollowTheTable) {
    for (const Golden& g : golden()) {
        // Collections have items instead of named fields, and 'I' rows have no attribute list, so
        // neither can be compared here.
        if (g.kind != 'S' && g.kind != 'E')
            continue;
        // Casting a null pointer keeps it null, so the check can safely follow the cast.
        auto* d = static_cast<cipS11nRttiInterface*>(descriptorOf(g));
        ASSERT_NE(d, nullptr) << g.type;
        ASSERT_NE(d->getAttributes(), nullptr) << g.type;
        // Both sides are joined into one string with a space after each name. A missing, extra or
        // swapped field then shows as one readable difference.
        std::string got;
        for (int i = 0; i < d->getAttributes()->getCount(); ++i)
            got += std::string(d->getAttributes()->getAt(i)->getName()) + " ";
        std::string want;
        // Drops the kind letter: "Path:s" contributes "Path". The kinds are covered by the write
        // order test.
        for (const std::string& f : split(g.fields))
            want += f.substr(0, f.find(':')) + " ";
        EXPECT_EQ(got, want) << g.type;
    }
}

// ===========================================================================
// Write order
// ===========================================================================

TEST(WireWriteOrder, EveryTypeWritesItsFieldsInTableOrder) {
    for (const Golden& g : golden()) {
        cipS11nRtti* d = descriptorOf(g);
        ASSERT_NE(d, nullptr) << g.type;
        // The handle takes the new value, which build returns with nothing attached, and keeps it
        // until the writer is done.
        xrchandle<xobject> value(build(d, Mode::Set, 0));
        ASSERT_FALSE(value.isNull()) << g.type;
        RecordingWriter w;
        // Goes straight to the descriptor's content writer, so no SOAP text is involved and the
        // recorder sees just the calls for this value.
        d->writeContent(value.get(), w);
        std::vector<std::string> want;
        for (const std::string& f : split(g.fields)) {
            // The item letter is expected twice because build puts two items into a sequence.
            // Items have no name, which leaves the colon in front: "o" becomes ":o".
            if (g.kind == 'Q') {
                want.push_back(":" + f);
                want.push_back(":" + f);
            } else if (g.kind == 'D') {
                // Two entries again, with the key written before the value. For
                // CMDBModelOneContentSeqDict, whose letter is "q", one entry is begin, key:s,
                // value:q, end.
                for (int i = 0; i < 2; ++i) {
                    want.insert(want.end(), {"begin", "key:s", "value:" + f, "end"});
                }
            } else {
                // The table and the recorder use the same form, so a named field such as "Model:o"
                // is expected exactly as the row spells it.
                const auto colon = f.find(':');
                want.push_back(f.substr(0, colon) + ":" + f.substr(colon + 1));
            }
        }
        if (g.kind == 'Q' && std::string(g.type) == "AppAdapterSeq_X12")
            want = {":o", ":o"};  // null items: a remoted interface has no value form
        EXPECT_EQ(w.ops, want) << g.type;
    }
}

TEST(WireWriteOrder, NullCollectionFieldsCountZeroAndSetOnesTheirItems) {
    // All collection fields null: each written with null and 0.
    xrchandle<CMDBSyncStatus_X12> empty(
        new CMDBSyncStatus_X12_i(nullptr, nullptr, nullptr, nullptr, nullptr));
    RecordingWriter w;
    // Calls the type's writer function directly with a value made by hand, since the two-item
    // values from build cannot show counts of zero or three.
    writeS11n_CMDBSyncStatus_X12(xAsObject(empty.get()), w);
    EXPECT_EQ(w.ops,
              (std::vector<std::string>{"Same:q", "Newer:q", "Older:q", "Missing:q", "Renamed:q"}));
    // A null collection is still announced to the writer, with 0 as its count, rather than
    // skipped.
    EXPECT_EQ(w.counts, (std::vector<int>{0, 0, 0, 0, 0}));

    // A dictionary field counts its keyed entries; a sequence its elements.
    xrchandle<PopulateDBModelDict_X12> dict(PopulateDBModelDict_X12::create());
    // The values are null on purpose: entries are counted by their keys, so the three keys below
    // give 3 although nothing is stored under them.
    dict->set("a", nullptr);
    dict->set("b", nullptr);
    dict->set("c", nullptr);
    xrchandle<PopulateDBModelDictHolder_X12> holder(new PopulateDBModelDictHolder_X12_i(dict));
    RecordingWriter hw;
    writeS11n_PopulateDBModelDictHolder_X12(xAsObject(holder.get()), hw);
    EXPECT_EQ(hw.counts, std::vector<int>{3});

    xrchandle<NDDescriptor_X12> nd(NDDescriptor_X12::create());
    xrchandle<xstringsequence> three(xstringsequence::create());
    for (const char* s : {"x", "y", "z"})
        three->append(xstring(s));
    // Three inner sequences follow: one with three texts, an empty one and a null one. The counts
    // expected below are therefore 3, 0 and 0.
    nd->append(three);
    nd->append(xrchandle<xstringsequence>(xstringsequence::create()));
    nd->append(nullptr);
    RecordingWriter nw;
    writeS11n_NDDescriptor_X12(xAsObject(nd.get()), nw);
    // A null item is written like an empty one as far as operation and count go; the recorder
    // drops the object pointer that could tell them apart.
    EXPECT_EQ(nw.ops, (std::vector<std::string>{":q", ":q", ":q"}));
    EXPECT_EQ(nw.counts, (std::vector<int>{3, 0, 0}));
}

TEST(WireWriteOrder, AWriterGivenAnotherTypeRaisesAndWritesNothing) {
    // A valid value that belongs to none of the writers below.
    xrchandle<AuthoringApp_L01> other(new AuthoringApp_L01_i(xstring("n"), xstring("v")));
    using Writer = void (*)(xobject*, cipS11nWriter&);
    // A sample across kinds: structs, interfaces without fields and exceptions. The field-less
    // ones matter because they must check the type even though they have nothing to write.
    const Writer writers[] = {&writeS11n_DBModel_X12,      &writeS11n_ClientFactory_X12,
                              &writeS11n_AppRegistrar_L01, &writeS11n_XAA,
                              &writeS11n_ContentData_L01,  &writeS11n_XPreferenceNotFound};
    for (Writer wr : writers) {
        RecordingWriter w;
        try {
            wr(xAsObject(other.get()), w);
            ADD_FAILURE() << "no mismatch";
        } catch (cipXTypeMismatch* raw) {
            // The exception arrives as a raw pointer, and xcaught takes charge of it for the
            // length of the handler.
            xcaught<cipXTypeMismatch> e(raw);
        }
        // The type check has to come before the first call on the writer, or a mismatch would
        // leave half a value in the output.
        EXPECT_TRUE(w.ops.empty());
    }
}

// ===========================================================================
// Round trips
// ===========================================================================

TEST(WireRoundTrip, EveryTypeInEveryModeThroughSoapText) {
    // Texts from the whole table are gathered and given to xmllint in one go at the end, instead
    // of once per value.
    std::vector<std::string> texts;
    for (const Golden& g : golden()) {
        cipS11nRtti* d = descriptorOf(g);
        ASSERT_NE(d, nullptr) << g.type;
        std::string set;
        // Set must come first: its dump is stored in set and the two other modes are compared with
        // it.
        for (Mode mode : {Mode::Set, Mode::Null, Mode::Uninit}) {
            xrchandle<xobject> value(build(d, mode, 0));
            // Taken before the value is written, so the comparison is with the value as it was
            // built.
            const std::string before = dumpObject(value.get(), 0);
            // A raised error is reported for its type and mode and the loop goes on, so one bad
            // type does not hide the others.
            try {
                xany back = roundTrip(value.get(), texts);
                ASSERT_EQ(back.getKind(), xany::Object) << g.type;
                // The dump names the type as well, but this gives a shorter message when the
                // reader builds the wrong one.
                EXPECT_STREQ(back.toObject()->giveRtti()->getName(), rttiName(g).c_str());
                EXPECT_EQ(dumpObject(back.toObject(), 0), before)
                    << g.type << " mode " << static_cast<int>(mode);
            } catch (xthrowable* raw) {
                xcaught<xthrowable> e(raw);
                ADD_FAILURE() << g.type << ": " << describe(e.get());
            }
            if (mode == Mode::Set) {
                set = before;
            } else if (g.kind == 'S' || g.kind == 'E') {
                // Guards against a round trip that proves nothing, such as setters that had no
                // effect and left the three values alike. Collections are left out because their
                // items are built as Set in Uninit mode, and 'I' rows because they have no fields
                // to vary.
                EXPECT_NE(before, set) << g.type;  // the modes give different values
            }
        }
    }
    // An empty result from the check means that xmllint had no complaint.
    EXPECT_EQ(soaptest::xmllintCheck(texts), "");
}

TEST(WireRoundTrip, ADBModelCarryingOnlyNameReadsNullElsewhere) {
    cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
    // Arguments follow the constructor's order, with the name third. The fields other than Name
    // that hold something, such as the timestamp 3.25, are there to be cut out and must not
    // reappear.
    xrchandle<DBModel_X12> m(new DBModel_X12_i(xstring("cad"), xstring("lib"), xstring("n"),
                                               xstring("1"), nullptr, nullptr, nullptr, 3.25,
                                               xstring("L")));
    std::string text = s->writeObject(xany(xAsObject(m.get())));
    // Keep the Name element only.
    const auto open = text.find("<value ");
    // The position just behind the opening value tag, whatever attributes that tag carries.
    const auto body = text.find('>', open) + 1;
    // The angle bracket keeps this from matching CadName and LibraryCadName, which end in the same
    // letters. The tag is left open because attributes may follow.
    const auto nameAt = text.find("<Name");
    // Seven is the length of the closing tag, so the position lies just behind it.
    const auto nameEnd = text.find("</Name>") + 7;
    const auto close = text.find("</value>");
    // Checked before the positions are used: a failed find gives npos, and adding to it wraps
    // around to a small number that looks valid.
    ASSERT_TRUE(open != std::string::npos && nameAt != std::string::npos &&
                close != std::string::npos);
    // Joins three pieces: everything up to the end of the opening value tag, the Name element, and
    // everything from the closing value tag on. The fields between them are gone while the
    // surrounding document stays whole.
    const std::string only =
        text.substr(0, body) + text.substr(nameAt, nameEnd - nameAt) + text.substr(close);
    xany back = s->readObject(only);
    s->free();
    xrchandle<DBModel_X12> r(DBModel_X12::cast(back.toObject()));
    EXPECT_EQ(r->getName().view(), "n");
    EXPECT_TRUE(r->getPrimaryContent().isNull());
    EXPECT_TRUE(r->getContentItems().isNull());
    EXPECT_TRUE(r->getAuthoringApp().isNull());
    // An absent real reads as the null real and not as 0, which would be a valid timestamp.
    EXPECT_EQ(r->getDBTimestamp(), XREAL_NULL);
    EXPECT_EQ(soaptest::xmllintCheck({text, only}), "");
}

// Each exception travels as a fault's detail and is rebuilt as its own type.
TEST(WireRoundTrip, AdapterAndPreferenceFaultsAreRebuiltAsTheirOwnType) {
    std::vector<std::string> texts;
    for (const Golden& g : golden()) {
        if (g.kind != 'E')
            continue;
        // Built as Set so that the description and the other fields have content that can get lost
        // on the way.
        xrchandle<xobject> e(build(descriptorOf(g), Mode::Set, 0));
        cipXMLSoapResponse response;
        response.setKind(cipXMLSoapResponseFault);
        response.setName(xstring("x-Y-z"));
        // The reflection name stands in both the fault code and the fault string; the exception
        // object itself goes in separately through setObject.
        response.setFaultCode(xstring(rttiName(g).c_str()));
        response.setFaultString(xstring(rttiName(g).c_str()));
        response.setObject(xany(e.get()));
        cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
        const std::string text = s->writeSoapResponse(response);
        // A fresh response is filled by the reader, so nothing set above can be mistaken for
        // something read.
        cipXMLSoapResponse read;
        s->readSoapResponse(text, read);
        s->free();
        texts.push_back(text);
        ASSERT_EQ(read.getKind(), cipXMLSoapResponseFault) << g.type;
        // This pointer is borrowed from read, which must stay alive while back is used.
        xobject* back = read.getObject().toObject();
        ASSERT_NE(back, nullptr) << g.type;
        EXPECT_STREQ(back->giveRtti()->getName(), rttiName(g).c_str());
        // Callers that handle the common exception base must be able to catch the rebuilt object,
        // so its base relation is checked as well as its name.
        EXPECT_NE(back->dyndowncast(cipXException::getClassRtti()), nullptr) << g.type;
        EXPECT_EQ(dumpObject(back, 0), dumpObject(e.get(), 0));
    }
    EXPECT_EQ(soaptest::xmllintCheck(texts), "");

    // The preference subclasses are also preferences.
    xrchandle<xstringsequence> branches(xstringsequence::create());
    branches->append(xstring("Root"));
    // Here the fields are given by hand with description, name and branches in that order, so the
    // getters can be compared with known values.
    xrchandle<XPreferenceNotFound> nf(
        new XPreferenceNotFound_i(xstring("missing"), xstring("Pref"), branches));
    std::vector<std::string> more;
    xany back = roundTrip(xAsObject(nf.get()), more);
    // The cast to the base has to succeed on an object that was read as the subclass, which shows
    // that the reader kept the inheritance.
    EXPECT_NE(XPreference::softcast(back.toObject()), nullptr);
    xrchandle<XPreferenceNotFound> r(XPreferenceNotFound::cast(back.toObject()));
    EXPECT_EQ(r->getName().view(), "Pref");
    EXPECT_EQ(r->getBranches()->length(), 1);
    EXPECT_EQ(r->getDescription().view(), "missing");
}

TEST(WireRoundTrip, ApplicationLaunchFailureIsRaisedWithItsMessage) {
    try {
        // Must not return; reaching the line after it is the failure.
        throwApplicationLaunch("cannot start");
        ADD_FAILURE();
    } catch (XApplicationLaunch* raw) {
        xcaught<XApplicationLaunch> e(raw);
        EXPECT_EQ(e->getDescription().view(), "cannot start");
        // This exception has no row in the table, so its reflection name is checked here in full.
        EXPECT_STREQ(e->giveRtti()->getName(), "mhvxapplaunchexc::XApplicationLaunch");
        EXPECT_NE(e->dyndowncast(cipXException::getClassRtti()), nullptr);
    }
}

// ===========================================================================
// Bad texts
// ===========================================================================

// A text that does not convert raises cipXTypeMismatch with its kind; the
// reader reports it as a serialisation failure carrying that cause.
TEST(WireBadText, BoolIntAndRealFieldsRefuseWhatDoesNotConvert) {
    struct Case {
        // Prefix and local name joined by a colon, split again in the loop.
        const char* wire;
        const char* field;
        // The type name the mismatch must report, which is the kind the text failed to convert to.
        const char* kind;
    };
    // The cases cover bool, int and real in several modules, including a field of an exception. A
    // case must name a field whose setter takes a text by mutable reference, because the loop
    // casts to that signature without looking at the setter's flags.
    const Case cases[] = {
        {"cadrpc:FileDescriptor_X12", "IsAffectedByMetadata", "bool"},
        {"cadrpc:RequestModelOptions_X12", "AddToWSDependencyLevel", "int"},
        {"cadrpc:DBModel_X12", "DBTimestamp", "real"},
        {"cadrpc:AppRegRecord_L01", "isVisible", "bool"},
        {"cadrpc:CMDBContent_X12", "Role", "int"},
        {"cadrpc:XAASaveValidationFailed", "Flags", "int"},
        {"mhvx:com.zerith.morvane.mhvx.soap.impl.mhvxcntmgmt_l01.ContentPathEntry_L01_i",
         "TimeStamp", "real"},
    };
    const char* cadrpc = cipS11nRttiFindUri("cadrpc");
    const char* mhvx = cipS11nRttiFindUri("mhvx");
    for (const Case& c : cases) {
        // Cut at the first colon: "cadrpc:CMDBContent_X12" gives the prefix "cadrpc" and the local
        // name "CMDBContent_X12".
        const std::string wire = c.wire;
        const std::string prefix = wire.substr(0, wire.find(':'));
        auto* d = static_cast<cipS11nRttiInterface*>(cipS11nRttiFindType(
            prefix == "cadrpc" ? cadrpc : mhvx, wire.substr(wire.find(':') + 1).c_str()));
        ASSERT_NE(d, nullptr) << c.wire;
        cipS11nRttiAttribute* a = d->getAttributes()->find(c.field);
        ASSERT_NE(a, nullptr) << c.field;
        // As in build, the setter gets p while the handle on the next line owns the value through
        // its object address.
        void* p = d->getCreate()(nullptr);
        xrchandle<xobject> owner(d->getToObject()(p));
        xstring bad("maybe");
        try {
            // Calls the setter directly, so the mismatch is seen as it is raised, before a reader
            // can wrap it.
            reinterpret_cast<cipS11nTextSetter>(a->getSetter().fn)(p, bad);
            ADD_FAILURE() << c.field;
        } catch (cipXTypeMismatch* raw) {
            xcaught<cipXTypeMismatch> e(raw);
            EXPECT_EQ(e->getTypeName().view(), c.kind) << c.field;
            // The exception also carries the refused text, so a message can say what was wrong
            // with the input.
            EXPECT_EQ(e->getCipObject().toXString().view(), "maybe");
        }
        // The field keeps what create gave it.
        const xany kept = a->getAttr()->getValue(owner.get());
        // Conversion must fail before the field is touched. A value made by create starts as null,
        // and null is what has to be found afterwards.
        EXPECT_EQ(kept.getKind(), xany::Null) << c.field;
    }

    // Through the reader: a serialisation failure whose source is the mismatch.
    xrchandle<FileDescriptor_X12> f(new FileDescriptor_X12_i(xstring("p"), 1, 0));
    cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
    std::string text = s->writeObject(xany(xAsObject(f.get())));
    const auto at = text.find(">true<");
    ASSERT_NE(at, std::string::npos);
    // Six is the length of the text being replaced, brackets included. The result is well-formed
    // XML whose bool reads "yes", so the failure comes from the conversion and not from parsing.
    text.replace(at, 6, ">yes<");
    try {
        s->readObject(text);
        ADD_FAILURE();
    } catch (cipXSerialization* raw) {
        xcaught<cipXSerialization> e(raw);
        // The reader wraps the setter's error, so the mismatch has to be dug out of the source. A
        // soft cast gives null for another cause, and the next check then prints the description.
        cipXTypeMismatch* cause = cipXTypeMismatch::softcast(xAsObject(e->getSource().get()));
        ASSERT_NE(cause, nullptr) << describe(e.get());
        EXPECT_EQ(cause->getTypeName().view(), "bool");
    }
    s->free();
}

TEST(WireBadText, AnObjectOfAnotherTypeIsAMismatch) {
    auto* d = static_cast<cipS11nRttiInterface*>(getS11nRtti_DBModel_X12());
    void* p = d->getCreate()(nullptr);
    xrchandle<xobject> owner(d->getToObject()(p));
    // A sequence of strings is a real object, but not the ContentItem_X12 that either setter below
    // expects.
    xrchandle<xstringsequence> wrong(xstringsequence::create());
    cipS11nRttiAttribute* a = d->getAttributes()->find("PrimaryContent");
    try {
        // The object setter must check the type itself, since it is handed a plain xobject pointer
        // and the compiler cannot help.
        reinterpret_cast<cipS11nObjectSetter>(a->getSetter().fn)(p, xAsObject(wrong.get()));
        ADD_FAILURE();
    } catch (cipXTypeMismatch* raw) {
        xcaught<cipXTypeMismatch> e(raw);
        // The name reported is that of the expected type, not that of the object passed in.
        EXPECT_EQ(e->getTypeName().view(), "appadapter_x12::ContentItem_X12");
    }
    auto* seq = static_cast<cipS11nRttiSequence*>(getS11nRtti_ContentItemSeq_X12());
    // Room for one item, so index 0 is a valid position and the type is the one thing wrong with
    // the call.
    void* sp = seq->getCreateCapacity()(nullptr, 1);
    xrchandle<xobject> sowner(seq->getToObject()(sp));
    try {
        // An element setter has its own signature with an index, so it needs another cast than the
        // field setter above, yet it must refuse the same object with the same type name.
        reinterpret_cast<cipS11nElementObjectSetter>(seq->getElementSetter().fn)(
            sp, 0, xAsObject(wrong.get()));
        ADD_FAILURE();
    } catch (cipXTypeMismatch* raw) {
        xcaught<cipXTypeMismatch> e(raw);
        EXPECT_EQ(e->getTypeName().view(), "appadapter_x12::ContentItem_X12");
    }
}

}  // namespace
