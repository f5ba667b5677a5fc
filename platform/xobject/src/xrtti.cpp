// Reflection descriptors, the type map and user data.
//
// Divisions, in order:
//   1. the type map's store (one lock)
//   2. xrtti
//   3. class descriptors
//   4. basic descriptors
//   5. type map and user data
#include "xobject/xrtti.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "xobject/xany.h"
#include "xobject/xstring.h"

// ---------------------------------------------------------------------------
// 1. the type map's store (one lock)
// ---------------------------------------------------------------------------

namespace {

// One lock for the type map and every descriptor's user data.
struct TypeMap {
    // Guards the three containers below. It is not recursive, so no function may call another one
    // that locks while holding it.
    std::mutex lock;
    // The registered descriptors in order of registration, one for each entry of byName.
    std::vector<xrtti*> order;
    std::unordered_map<std::string, xrtti*> byName;
    // Keyed by the descriptor's address and not its name, so two descriptors of the same name have
    // separate user data. An ordered map is used since the standard library has no hash for a
    // pair.
    std::map<std::pair<const xrtti*, std::string>, void*> userData;
};

// The static is initialised once even with several threads, on first use, so registration works
// from static initialisers of other files. The map is not destroyed at exit, so late callers still
// find it.
TypeMap& typeMap() {
    static TypeMap* map = new TypeMap;  // lives for the process
    return *map;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. xrtti
// ---------------------------------------------------------------------------

xrtti::~xrtti() = default;

// Two descriptor objects may stand for the same class, so equal names count as a match; the
// address test is only the quick way out. Kinds are not compared, so a name must not be shared by
// two different types.
bool xrtti::accepts(const xrtti* candidate) const {
    if (!candidate)
        return false;
    if (candidate == this)
        return true;
    return std::strcmp(mName, candidate->mName) == 0;
}

// Null on either side is no match.
bool xrttiMatches(const xrtti* target, const xrtti* candidate) {
    return target && target->accepts(candidate);
}

// Only the pointer to the name is kept, so the text must outlive the descriptor. mName belongs to
// the base class and can't be set in the initialiser list.
xrttibasic::xrttibasic(const char* name, xbasictype type) noexcept
    : xrtti(xrttikind::Basic), mType(type) {
    mName = name;
}

// These casts go by the kind tag, with no dynamic_cast. Null or another kind gives null.
xrttibasic* xrttibasic::cast(xrtti* r) noexcept {
    return r && r->getKind() == xrttikind::Basic ? static_cast<xrttibasic*>(r) : nullptr;
}

const xrttibasic* xrttibasic::cast(const xrtti* r) noexcept {
    return r && r->getKind() == xrttikind::Basic ? static_cast<const xrttibasic*>(r) : nullptr;
}

// ---------------------------------------------------------------------------
// 3. class descriptors
// ---------------------------------------------------------------------------

void xrttiobject::initializeRttiObject(const char* name, unsigned char flag, int nbases,
                                       xrttiobject* const* bases) {
    // The pointer is kept, not the text. Null becomes "" because accepts hands mName straight to
    // strcmp.
    mName = name ? name : "";
    mFlag = flag;
    // Clearing first means a second call replaces the bases and does not add to them.
    mBases.clear();
    // A null array counts as empty whatever nbases says. Null entries are kept, so readers of the
    // list must skip them, as isKindOf does.
    for (int i = 0; bases && i < nbases; ++i)
        mBases.push_back(bases[i]);
}

xrttiobject* xrttiobject::getBase(int i) const noexcept {
    return i >= 0 && i < getBaseCount() ? mBases[static_cast<std::size_t>(i)] : nullptr;
}

// Tests this class, then searches its bases depth first. If C has base B and B has base A,
// C.isKindOf(A) fails on C, goes on to B and matches at A. The check against this stops a class
// that lists itself as a base; beyond that, the base lists must be free of cycles or the recursion
// won't end.
bool xrttiobject::isKindOf(const xrtti* base) const {
    if (!base)
        return false;
    if (base->accepts(this))
        return true;
    for (xrttiobject* b : mBases)
        if (b && b != this && b->isKindOf(base))
            return true;
    return false;
}

// Each kind except Basic is taken to be an xrttiobject, so a new kind must derive from it or be
// excluded here.
xrttiobject* xrttiobject::cast(xrtti* r) noexcept {
    return r && r->getKind() != xrttikind::Basic ? static_cast<xrttiobject*>(r) : nullptr;
}

const xrttiobject* xrttiobject::cast(const xrtti* r) noexcept {
    return r && r->getKind() != xrttikind::Basic ? static_cast<const xrttiobject*>(r) : nullptr;
}

// Without a getter the result is a default xany. obj goes to the getter unchecked.
xany xrttiattr::getValue(xobject* obj) const { return mGetter ? mGetter(obj) : xany(); }

xrttiattr* xrttirecord::getAttribute(int i) const noexcept {
    return i >= 0 && i < getAttributeCount() ? mAttrs[static_cast<std::size_t>(i)] : nullptr;
}

// Looks only at this record's own attributes, not those of its bases. The comparison is case
// sensitive, and of two attributes with the same name the first one wins.
xrttiattr* xrttirecord::findAttribute(const char* name) const noexcept {
    if (!name)
        return nullptr;
    for (xrttiattr* a : mAttrs)
        if (a && std::strcmp(a->getName(), name) == 0)
            return a;
    return nullptr;
}

// The attribute pointers are stored as given, so the attributes must outlive the descriptor. A
// null array counts as empty.
void xrttistruct::initializeRttiStruct(const char* name, unsigned char flag, int nbases,
                                       xrttiobject* const* bases, int nattrs,
                                       xrttiattr* const* attrs) {
    initializeRttiObject(name, flag, nbases, bases);
    mAttrs.clear();
    for (int i = 0; attrs && i < nattrs; ++i)
        mAttrs.push_back(attrs[i]);
}

xrttistruct* xrttistruct::cast(xrtti* r) noexcept {
    return r && r->getKind() == xrttikind::Struct ? static_cast<xrttistruct*>(r) : nullptr;
}

// A union is set up without bases, so isKindOf matches it by its own name only.
void xrttiunion::initializeRttiUnion(const char* name, unsigned char flag, int nattrs,
                                     xrttiattr* const* attrs) {
    initializeRttiObject(name, flag, 0, nullptr);
    mAttrs.clear();
    for (int i = 0; attrs && i < nattrs; ++i)
        mAttrs.push_back(attrs[i]);
}

xrttiunion* xrttiunion::cast(xrtti* r) noexcept {
    return r && r->getKind() == xrttikind::Union ? static_cast<xrttiunion*>(r) : nullptr;
}

// The element type is kept as a pointer. The callbacks do the actual reading, since the descriptor
// knows nothing of how the collection stores its elements.
void xrttisequence::initializeRttiSeq(const char* name, unsigned char flag, xrtti* elementType,
                                      unsigned char elementFlag, xrttiSeqCount count,
                                      xrttiSeqAt at) {
    initializeRttiObject(name, flag, 0, nullptr);
    mElem = elementType;
    mElemFlag = elementFlag;
    mCount = count;
    mAt = at;
}

int xrttisequence::count(xobject* obj) const { return mCount ? mCount(obj) : 0; }

// The index is not checked here; what happens out of range is up to the callback.
xany xrttisequence::at(xobject* obj, int index) const { return mAt ? mAt(obj, index) : xany(); }

xrttisequence* xrttisequence::cast(xrtti* r) noexcept {
    return r && r->getKind() == xrttikind::Sequence ? static_cast<xrttisequence*>(r) : nullptr;
}

void xrttidictionary::initializeRttiDict(const char* name, unsigned char flag, xrtti* valueType,
                                         unsigned char valueFlag, xrttiDictCount count,
                                         xrttiDictFind find, xrttiDictKeyAt keyAt,
                                         xrttiDictValueAt valueAt) {
    initializeRttiObject(name, flag, 0, nullptr);
    mValue = valueType;
    mValueFlag = valueFlag;
    mCount = count;
    mFind = find;
    mKeyAt = keyAt;
    mValueAt = valueAt;
}

int xrttidictionary::count(xobject* obj) const { return mCount ? mCount(obj) : 0; }

// With no callback the answer is false and out is not touched. The same goes for keyAt and
// valueAt.
bool xrttidictionary::find(xobject* obj, const char* key, xany* out) const {
    return mFind && mFind(obj, key, out);
}

bool xrttidictionary::keyAt(xobject* obj, int index, xstring* out) const {
    return mKeyAt && mKeyAt(obj, index, out);
}

bool xrttidictionary::valueAt(xobject* obj, int index, xany* out) const {
    return mValueAt && mValueAt(obj, index, out);
}

xrttidictionary* xrttidictionary::cast(xrtti* r) noexcept {
    return r && r->getKind() == xrttikind::Dictionary ? static_cast<xrttidictionary*>(r) : nullptr;
}

// The size is fixed in the descriptor itself, unlike a sequence, whose length is asked of each
// object.
void xrttiarray::initializeRttiArray(const char* name, unsigned char flag, xrtti* elementType,
                                     unsigned char elementFlag, int rows, int columns,
                                     xrttiArrayAt at) {
    initializeRttiObject(name, flag, 0, nullptr);
    mElem = elementType;
    mElemFlag = elementFlag;
    mRows = rows;
    mColumns = columns;
    mAt = at;
}

// row and column are passed on without being compared with mRows and mColumns.
xany xrttiarray::at(xobject* obj, int row, int column) const {
    return mAt ? mAt(obj, row, column) : xany();
}

xrttiarray* xrttiarray::cast(xrtti* r) noexcept {
    return r && r->getKind() == xrttikind::Array ? static_cast<xrttiarray*>(r) : nullptr;
}

// ---------------------------------------------------------------------------
// 4. basic descriptors
// ---------------------------------------------------------------------------

xrttibasic* cipGetRtti_string() {
    // Like the other basic descriptors, created on first use and kept for good, so its address can
    // be stored anywhere. It is not entered in the type map here.
    static xrttibasic* d = new xrttibasic("string", xbasictype::String);
    return d;
}
xrttibasic* cipGetRtti_int() {
    static xrttibasic* d = new xrttibasic("int", xbasictype::Int);
    return d;
}
xrttibasic* cipGetRtti_bool() {
    static xrttibasic* d = new xrttibasic("bool", xbasictype::Bool);
    return d;
}
xrttibasic* cipGetRtti_real() {
    static xrttibasic* d = new xrttibasic("real", xbasictype::Real);
    return d;
}
xrttibasic* cipGetRtti_any() {
    static xrttibasic* d = new xrttibasic("any", xbasictype::Any);
    return d;
}
xrttiobject* cipGetRtti_object() {
    // The lambda lets the static start out fully initialised: other threads wait until it returns
    // and can't see a descriptor without its name.
    static xrttiobject* d = [] {
        auto* r = new xrttiobject;
        r->initializeRttiObject("xobject", 1, 0, nullptr);
        return r;
    }();
    return d;
}

// ---------------------------------------------------------------------------
// 5. type map and user data
// ---------------------------------------------------------------------------

void cipRttiAddToMap(xrtti* desc) {
    if (!desc)
        return;
    TypeMap& m = typeMap();
    std::lock_guard<std::mutex> g(m.lock);
    // The first descriptor registered under a name stays. For a second one emplace reports false,
    // and it is kept out of order too, so both containers hold the same set. The later descriptor
    // still matches the first through accepts, which compares names.
    if (m.byName.emplace(desc->getName(), desc).second)
        m.order.push_back(desc);
}

xrtti* cipRttiFindInMap(const char* name) {
    if (!name)
        return nullptr;
    TypeMap& m = typeMap();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.byName.find(name);
    return it == m.byName.end() ? nullptr : it->second;
}

// Returns a copy, so the caller can walk it without the lock and may call the other map functions
// meanwhile.
std::vector<xrtti*> cipRttiMapEntries() {
    TypeMap& m = typeMap();
    std::lock_guard<std::mutex> g(m.lock);
    return m.order;
}

int cipRttiMapCount() {
    TypeMap& m = typeMap();
    std::lock_guard<std::mutex> g(m.lock);
    return static_cast<int>(m.order.size());
}

void cipRttiAddUserData(xrtti* desc, const char* key, void* data) {
    if (!desc || !key)
        return;
    TypeMap& m = typeMap();
    std::lock_guard<std::mutex> g(m.lock);
    // Replaces an earlier value under the same key without freeing it; the map stores bare
    // pointers and owns none of them.
    m.userData[{desc, key}] = data;
}

void* cipRttiGetUserData(const xrtti* desc, const char* key) {
    if (!desc || !key)
        return nullptr;
    TypeMap& m = typeMap();
    std::lock_guard<std::mutex> g(m.lock);
    // find and not operator[], so a failed lookup adds no entry. A stored null pointer and a
    // missing key look the same to the caller.
    auto it = m.userData.find({desc, key});
    return it == m.userData.end() ? nullptr : it->second;
}
