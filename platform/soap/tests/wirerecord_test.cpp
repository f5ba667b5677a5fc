// The descriptor builders' one pairing rule, kind by kind, over reflection
// descriptors made here: fields follow the walked attributes from the most
// basic descriptor down, each name once in its most basic place, only names a
// row knows; and every builder attaches its descriptor with its writer.
#include <gtest/gtest.h>

#include <cipsoap/wirerecord.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

void setNothing(void*, xstring&) {}
void setNoObject(void*, xobject*) {}
void writeNothing(xobject*, cipS11nWriter&) {}

xrttiattr* attr(const char* name) { return new xrttiattr(name, cipGetRtti_string(), 0, nullptr); }

// Base: A B X; Derived: C B (B again) A (A again).
struct Chain {
    xrttistruct* base = new xrttistruct();
    xrttistruct* derived = new xrttistruct();
    xrttiattr* baseA = attr("A");
    xrttiattr* baseB = attr("B");
    // Names live as long as the descriptors (the process).
    explicit Chain(const std::string& name) {
        static std::deque<std::string> names;
        const char* own = names.emplace_back(name).c_str();
        const char* baseName = names.emplace_back(name + "Base").c_str();
        xrttiattr* b[] = {baseA, baseB, attr("X")};
        base->initializeRttiStruct(baseName, 1, 0, nullptr, 3, b);
        xrttiobject* bases[] = {base};
        xrttiattr* d[] = {attr("C"), attr("B"), attr("A")};
        derived->initializeRttiStruct(own, 1, 1, bases, 3, d);
        cipRttiAddToMap(base);
        cipRttiAddToMap(derived);
    }
};

// Rows in another order than the reflection's, with a name no attribute has.
const cipWireFieldRow kRows[] = {
    {"C", &cipWireTextField<&setNothing>},
    {"Missing", &cipWireTextField<&setNothing>},
    {"B", &cipWireObjectField<&setNoObject>},
    {"A", &cipWireTextField<&setNothing>},
};

Names namesOf(const cipS11nRttiAttributeList* list) {
    Names n;
    for (int i = 0; list && i < list->getCount(); ++i)
        n.push_back(list->getAt(i)->getName());
    return n;
}

cipS11nRtti* attached(xrtti* rtti) {
    return static_cast<cipS11nRtti*>(cipRttiGetUserData(rtti, CIPS11N_USERDATA_KEY));
}

}  // namespace

TEST(WirePairing, FieldsFollowTheWalkEachNameOnceInItsMostBasicPlace) {
    Chain c("pairing::Fields");
    xrtti* walk[] = {c.base, c.derived};
    std::vector<int> rowOf;
    // Kept for the process, as a descriptor keeps its list.
    static cipS11nRttiAttributeList* list = nullptr;
    list = cipWirePairFields(walk, 2, kRows, 4, &rowOf);
    EXPECT_EQ(namesOf(list), (Names{"A", "B", "C"}));
    EXPECT_EQ(rowOf, (std::vector<int>{3, 2, 0}));
    // The pair keeps the base's attribute and the row's setter variant.
    EXPECT_EQ(list->find("A")->getAttr(), c.baseA);
    EXPECT_EQ(list->find("B")->getAttr(), c.baseB);
    EXPECT_EQ(list->find("X"), nullptr);
    EXPECT_EQ(cipWirePairFields(walk, 2, nullptr, 0), nullptr);
}

TEST(WirePairing, RecordsOfBothKinds) {
    struct Case {
        cipWireRecordKind kind;
        cipS11nKind expected;
    };
    const Case cases[] = {{cipWireRecordKind::Value, cipS11nKind::Interface},
                          {cipWireRecordKind::Exception, cipS11nKind::Exception}};
    int n = 0;
    for (const Case& k : cases) {
        Chain c("pairing::Record" + std::to_string(n++));
        xrtti* walk[] = {c.base, c.derived};
        cipS11nRtti* d = cipWireBuildRecord(k.kind, walk, 2, "p:Record", kRows, 4, nullptr, nullptr,
                                            &writeNothing);
        ASSERT_EQ(d->getS11nKind(), k.expected);
        auto* rec = static_cast<cipS11nRttiInterface*>(d);
        EXPECT_EQ(namesOf(rec->getAttributes()), (Names{"A", "B", "C"}));
        EXPECT_EQ(rec->getAttributes()->find("B")->getAttr(), c.baseB);
        EXPECT_EQ(d->getRtti(), c.derived);
        EXPECT_EQ(attached(c.derived), d);
        EXPECT_EQ(attached(c.base), nullptr);
        EXPECT_TRUE(d->hasContentS11nHandler());
    }
    // A record without rows has no attribute list.
    Chain c("pairing::Bare");
    xrtti* own[] = {c.derived};
    auto* bare = static_cast<cipS11nRttiInterface*>(cipWireBuildRecord(
        cipWireRecordKind::Value, own, 1, "p:Bare", nullptr, 0, nullptr, nullptr, &writeNothing));
    EXPECT_EQ(bare->getAttributes(), nullptr);
}

TEST(WirePairing, UnionMembersOnceAndSelectedByTheirRow) {
    auto* u = new xrttiunion();
    xrttiattr* firstB = attr("B");
    xrttiattr* members[] = {attr("C"), firstB, attr("Y"), attr("B"), attr("A")};
    u->initializeRttiUnion("pairing::Union", 1, 5, members);
    cipRttiAddToMap(u);
    auto* d = static_cast<cipS11nRttiUnion*>(
        cipWireBuildUnion(u, "p:Union", kRows, 4, 1, nullptr, nullptr, nullptr, &writeNothing));
    EXPECT_EQ(namesOf(d->getAttributes()), (Names{"C", "B", "A"}));
    EXPECT_EQ(d->getAttributes()->find("B")->getAttr(), firstB);
    // Discriminators by row from first = 1: C row 0, B row 2, A row 3.
    EXPECT_STREQ(d->getMember(1)->getName(), "C");
    EXPECT_EQ(d->getMember(2), nullptr);
    EXPECT_STREQ(d->getMember(3)->getName(), "B");
    EXPECT_STREQ(d->getMember(4)->getName(), "A");
    EXPECT_EQ(attached(u), d);
}

TEST(WirePairing, CollectionsAreAttachedWithTheirWriters) {
    auto* seq = new xrttisequence();
    seq->initializeRttiSeq("pairing::Seq", 1, cipGetRtti_string(), 1, nullptr, nullptr);
    auto* dict = new xrttidictionary();
    dict->initializeRttiDict("pairing::Dict", 1, cipGetRtti_string(), 1, nullptr, nullptr, nullptr,
                             nullptr);
    auto* arr = new xrttiarray();
    arr->initializeRttiArray("pairing::Array", 1, cipGetRtti_int(), 1, 2, 3, nullptr);
    cipS11nElementTextSetter setElement = [](void*, int, xstring&) {};
    cipS11nEntryTextSetter setEntry = [](void*, const char*, xstring&) {};
    cipS11nArrayTextSetter setCell = [](void*, int, int, xstring&) {};
    cipS11nRttiDictEntry* entry = cipWireBuildEntry(cipGetRtti_string(), "p:DictEntry");
    EXPECT_STREQ(entry->getKeyTag(), "key");
    EXPECT_STREQ(entry->getValueTag(), "value");
    EXPECT_STREQ(entry->getWireName(), "p:DictEntry");
    cipS11nRtti* built[] = {
        cipWireBuildSequence(seq, "p:Seq", nullptr, nullptr, nullptr, setElement, &writeNothing),
        cipWireBuildDictionary(dict, "p:Dict", entry, nullptr, nullptr, nullptr, setEntry,
                               &writeNothing),
        cipWireBuildArray(arr, "p:Array", nullptr, nullptr, setCell, &writeNothing)};
    xrtti* rttis[] = {seq, dict, arr};
    const cipS11nKind kinds[] = {cipS11nKind::Sequence, cipS11nKind::Dictionary,
                                 cipS11nKind::Array};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(built[i]->getS11nKind(), kinds[i]);
        EXPECT_EQ(attached(rttis[i]), built[i]);
        EXPECT_TRUE(built[i]->hasContentS11nHandler());
    }
}
