// Serialisation descriptors and their registry.
//
// Divisions, in order:
//   1. descriptors
//   2. built-in descriptors of the basic types
//   3. registry

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "cipsoap/s11n.h"
#include "names.h"

// ---------------------------------------------------------------------------
// 1. descriptors
// ---------------------------------------------------------------------------

cipS11nContext::~cipS11nContext() = default;
cipS11nWriter::~cipS11nWriter() = default;

namespace {

// Packs a setter of one signature into the common cipS11nSetter form. The pointer loses its type
// here, so kind and mutableText, together with the descriptor that holds the setter, are all that
// is left to tell which signature to cast back to. A setter stored under the wrong pair would be
// called through the wrong type.
template <class F>
cipS11nSetter makeSetter(cipS11nSetterKind kind, F fn, bool mutableText = false) {
    cipS11nSetter s;
    // A null function turns any requested kind into None, so the kind alone tells whether there is
    // something to call.
    s.kind = fn ? kind : cipS11nSetterKind::None;
    s.mutableText = mutableText;
    // A function pointer survives conversion to another function pointer type and back, but it may
    // be called only after the cast back to its original type.
    s.fn = reinterpret_cast<void (*)()>(fn);
    return s;
}

}  // namespace

// The wire name is kept as a std::string, which must not be built from a null pointer, so null
// becomes the empty name.
cipS11nRtti::cipS11nRtti(cipS11nKind kind, xrtti* rtti, const char* wireName)
    : mKind(kind), mRtti(rtti), mWire(wireName ? wireName : "") {}

cipS11nRtti::~cipS11nRtti() = default;

// Splits at the first colon: "xsd:int" gives "xsd", "a:b:c" gives "a", and a name without a colon,
// such as "item", gives an empty prefix.
std::string cipS11nRtti::getWirePrefix() const {
    const auto colon = mWire.find(':');
    return colon == std::string::npos ? std::string() : mWire.substr(0, colon);
}

// The other half of the same split: "xsd:int" gives "int", "a:b:c" gives "b:c", and "item" comes
// back whole.
std::string cipS11nRtti::getWireLocalName() const {
    const auto colon = mWire.find(':');
    return colon == std::string::npos ? mWire : mWire.substr(colon + 1);
}

// The two handler forms exclude each other: setting one clears the other, so the handler set last
// is the one writeContent calls. A null handler leaves the descriptor with none.
void cipS11nRtti::setContentS11nHandler(cipS11nContentHandler handler) noexcept {
    mHandler = handler;
    mHandlerRef = nullptr;
}

void cipS11nRtti::setContentS11nHandler(cipS11nContentHandlerRef handler) noexcept {
    mHandlerRef = handler;
    mHandler = nullptr;
}

// Hands the object to whichever handler form is set, by pointer or by reference to the writer.
// With no handler set, nothing is written and the caller gets no sign of it.
void cipS11nRtti::writeContent(xobject* obj, cipS11nWriter& writer) const {
    if (mHandler) {
        mHandler(obj, &writer);
    } else if (mHandlerRef) {
        mHandlerRef(obj, writer);
    }
}

// ---------------------------------------------------------------------------
// 2. built-in descriptors of the basic types
// ---------------------------------------------------------------------------

namespace {
// Built-in descriptors of the basic types, made on first use.
cipS11nRtti* basic(xrtti* rtti, const char* wire) { return new cipS11nRttiBasic(rtti, wire); }
}  // namespace

// The local static is initialised once even if several threads make the first call together, and
// the descriptor is never deleted, so the pointer stays usable during exit. The other basic
// getters below work the same way.
cipS11nRtti* cipS11nGetRtti_xbool() {
    static cipS11nRtti* d = basic(cipGetRtti_bool(), "xsd:boolean");
    return d;
}
cipS11nRtti* cipS11nGetRtti_xint() {
    static cipS11nRtti* d = basic(cipGetRtti_int(), "xsd:int");
    return d;
}
cipS11nRtti* cipS11nGetRtti_xreal() {
    static cipS11nRtti* d = basic(cipGetRtti_real(), "xsd:double");
    return d;
}
cipS11nRtti* cipS11nGetRtti_xstring() {
    static cipS11nRtti* d = basic(cipGetRtti_string(), "xsd:string");
    return d;
}
// Unlike the four types above, this one has no counterpart among the basic types xsdBasicType can
// answer.
cipS11nRtti* cipS11nGetRtti_xany() {
    static cipS11nRtti* d = basic(cipGetRtti_any(), "xsd:anyType");
    return d;
}

// The overload chosen by the setter's type records how the field is to be set. This one takes a
// text setter that gets a modifiable string, hence the true passed to makeSetter; a null name is
// stored as empty.
cipS11nRttiAttribute::cipS11nRttiAttribute(xrttiattr* attr, const char* name,
                                           cipS11nTextSetter setter)
    : mAttr(attr),
      mName(name ? name : ""),
      mSetter(makeSetter(cipS11nSetterKind::Text, setter, true)) {}
// Also of kind Text, but with mutableText left false: the flag is the only thing that separates
// this signature from the one above once the pointer's type is gone.
cipS11nRttiAttribute::cipS11nRttiAttribute(xrttiattr* attr, const char* name,
                                           cipS11nConstTextSetter setter)
    : mAttr(attr), mName(name ? name : ""), mSetter(makeSetter(cipS11nSetterKind::Text, setter)) {}
cipS11nRttiAttribute::cipS11nRttiAttribute(xrttiattr* attr, const char* name,
                                           cipS11nObjectSetter setter)
    : mAttr(attr),
      mName(name ? name : ""),
      mSetter(makeSetter(cipS11nSetterKind::Object, setter)) {}
cipS11nRttiAttribute::cipS11nRttiAttribute(xrttiattr* attr, const char* name,
                                           cipS11nValueSetter setter)
    : mAttr(attr), mName(name ? name : ""), mSetter(makeSetter(cipS11nSetterKind::Value, setter)) {}

// A field built without an xrttiattr has no type to report and answers null, so callers have to
// allow for that.
xrtti* cipS11nRttiAttribute::getType() const noexcept { return mAttr ? mAttr->getType() : nullptr; }

// Null entries are dropped and the rest move up: {a, null, b} becomes a at 0 and b at 1. Code that
// works by position, such as FieldTable and a union's getMember, sees these closed-up positions
// and not those of the array passed in.
cipS11nRttiAttributeList::cipS11nRttiAttributeList(int n, cipS11nRttiAttribute* const* attrs) {
    // A null array gives an empty list whatever n says, and so does an n of zero or less.
    for (int i = 0; attrs && i < n; ++i) {
        if (attrs[i])
            mAttrs.push_back(attrs[i]);
    }
}

// Any index outside the list answers null instead of reading past the end. getMember leans on this
// when a union has more discriminators than members.
cipS11nRttiAttribute* cipS11nRttiAttributeList::getAt(int i) const noexcept {
    return i >= 0 && i < getCount() ? mAttrs[static_cast<std::size_t>(i)] : nullptr;
}

// A linear, case-sensitive search in which the first of two equal names wins. It keeps no position
// between calls, unlike FieldTable::match, which tries the field after the last match first.
cipS11nRttiAttribute* cipS11nRttiAttributeList::find(const char* name) const noexcept {
    if (!name)
        return nullptr;
    for (auto* a : mAttrs) {
        if (std::strcmp(a->getName(), name) == 0)
            return a;
    }
    return nullptr;
}

cipS11nRttiInterface::cipS11nRttiInterface(xrtti* rtti, const char* wireName,
                                           cipS11nRttiAttributeList* attrs, cipS11nCreate create,
                                           cipS11nToObject toObject, bool final)
    : cipS11nRttiInterface(cipS11nKind::Interface, rtti, wireName, attrs, create, toObject, final) {
}

// Shared by the interface, exception and union descriptors, which differ in the kind they pass.
// Readers can therefore treat all three as records with a field list, a create function and a
// conversion to an object.
cipS11nRttiInterface::cipS11nRttiInterface(cipS11nKind kind, xrtti* rtti, const char* wireName,
                                           cipS11nRttiAttributeList* attrs, cipS11nCreate create,
                                           cipS11nToObject toObject, bool final)
    : cipS11nRtti(kind, rtti, wireName),
      mAttrs(attrs),
      mCreate(create),
      mToObject(toObject),
      mFinal(final) {}

cipS11nRttiException::cipS11nRttiException(xrtti* rtti, const char* wireName,
                                           cipS11nRttiAttributeList* attrs, cipS11nCreate create,
                                           cipS11nToObject toObject, bool final)
    : cipS11nRttiInterface(cipS11nKind::Exception, rtti, wireName, attrs, create, toObject, final) {
}

// A union is a record plus a setter for its discriminator. Until setMemberDiscriminators is
// called, its members are numbered from 1 in list order.
cipS11nRttiUnion::cipS11nRttiUnion(xrtti* rtti, const char* wireName,
                                   cipS11nRttiAttributeList* attrs, cipS11nCreate create,
                                   cipS11nToObject toObject, bool final,
                                   cipS11nDiscrSetter setDiscr)
    : cipS11nRttiInterface(cipS11nKind::Union, rtti, wireName, attrs, create, toObject, final),
      mSetDiscr(setDiscr) {}

// Gives each member its discriminator value by position: values[i] belongs to the member at index
// i of the attribute list. A second call replaces the earlier values.
void cipS11nRttiUnion::setMemberDiscriminators(const int* values, int n) {
    // A negative n would put the end of the range before its start, so it counts as 0. That leaves
    // the table empty and getMember back at numbering from 1.
    mDiscrs.assign(values, values + (n > 0 ? n : 0));
}

// Finds the member a discriminator selects, or null when it selects none, so a number taken from a
// text needs no range check before the call.
cipS11nRttiAttribute* cipS11nRttiUnion::getMember(int discr) const noexcept {
    const cipS11nRttiAttributeList* members = getAttributes();
    if (!members)
        return nullptr;
    // Without explicit values, 1 selects index 0 and, with three members, 3 selects index 2, while
    // 0 and 4 answer null.
    if (mDiscrs.empty())
        return discr >= 1 && discr <= members->getCount() ? members->getAt(discr - 1) : nullptr;
    // With the values {10, 20}, 20 is found at i = 1 and selects the second member; 1 and 2 then
    // select nothing. If a value occurs twice, the first one wins.
    for (std::size_t i = 0; i < mDiscrs.size(); ++i) {
        if (mDiscrs[i] == discr)
            return members->getAt(static_cast<int>(i));
    }
    return nullptr;
}

// The overloads below all end here with a setter already wrapped by makeSetter, so the members are
// initialised in one place and each overload only states the setter's kind.
cipS11nRttiSequence::cipS11nRttiSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                                         cipS11nToObject toObject,
                                         cipS11nCreateCapacity createCapacity, cipS11nSetter setter)
    : cipS11nRtti(cipS11nKind::Sequence, rtti, wireName),
      mCreate(create),
      mToObject(toObject),
      mCreateCapacity(createCapacity),
      mSetter(setter) {}

cipS11nRttiSequence::cipS11nRttiSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                                         cipS11nToObject toObject,
                                         cipS11nCreateCapacity createCapacity,
                                         cipS11nElementTextSetter setElement)
    : cipS11nRttiSequence(rtti, wireName, create, toObject, createCapacity,
                          makeSetter(cipS11nSetterKind::Text, setElement, true)) {}
cipS11nRttiSequence::cipS11nRttiSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                                         cipS11nToObject toObject,
                                         cipS11nCreateCapacity createCapacity,
                                         cipS11nElementConstTextSetter setElement)
    : cipS11nRttiSequence(rtti, wireName, create, toObject, createCapacity,
                          makeSetter(cipS11nSetterKind::Text, setElement)) {}
cipS11nRttiSequence::cipS11nRttiSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                                         cipS11nToObject toObject,
                                         cipS11nCreateCapacity createCapacity,
                                         cipS11nElementObjectSetter setElement)
    : cipS11nRttiSequence(rtti, wireName, create, toObject, createCapacity,
                          makeSetter(cipS11nSetterKind::Object, setElement)) {}
cipS11nRttiSequence::cipS11nRttiSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                                         cipS11nToObject toObject,
                                         cipS11nCreateCapacity createCapacity,
                                         cipS11nElementValueSetter setElement)
    : cipS11nRttiSequence(rtti, wireName, create, toObject, createCapacity,
                          makeSetter(cipS11nSetterKind::Value, setElement)) {}

// The type passed to the base is that of the entry's value; the key has no type here. A null or
// empty tag falls back to "key" or "value", so an entry is never left with a nameless element.
cipS11nRttiDictEntry::cipS11nRttiDictEntry(xrtti* valueRtti, const char* entryWireName,
                                           const char* keyTag, const char* valueTag)
    : cipS11nRtti(cipS11nKind::DictEntry, valueRtti, entryWireName),
      mKeyTag(keyTag && *keyTag ? keyTag : "key"),
      mValueTag(valueTag && *valueTag ? valueTag : "value") {}

// Works like the sequence: the overloads below differ in the setter they wrap. The entry
// descriptor supplies the key and value tags and the value's type.
cipS11nRttiDictionary::cipS11nRttiDictionary(xrtti* rtti, const char* wireName,
                                             cipS11nRttiDictEntry* entry, cipS11nCreate create,
                                             cipS11nToObject toObject,
                                             cipS11nCreateCapacity createCapacity,
                                             cipS11nSetter setter)
    : cipS11nRtti(cipS11nKind::Dictionary, rtti, wireName),
      mEntry(entry),
      mCreate(create),
      mToObject(toObject),
      mCreateCapacity(createCapacity),
      mSetter(setter) {}

cipS11nRttiDictionary::cipS11nRttiDictionary(xrtti* rtti, const char* wireName,
                                             cipS11nRttiDictEntry* entry, cipS11nCreate create,
                                             cipS11nToObject toObject,
                                             cipS11nCreateCapacity createCapacity,
                                             cipS11nEntryTextSetter setEntry)
    : cipS11nRttiDictionary(rtti, wireName, entry, create, toObject, createCapacity,
                            makeSetter(cipS11nSetterKind::Text, setEntry, true)) {}
cipS11nRttiDictionary::cipS11nRttiDictionary(xrtti* rtti, const char* wireName,
                                             cipS11nRttiDictEntry* entry, cipS11nCreate create,
                                             cipS11nToObject toObject,
                                             cipS11nCreateCapacity createCapacity,
                                             cipS11nEntryConstTextSetter setEntry)
    : cipS11nRttiDictionary(rtti, wireName, entry, create, toObject, createCapacity,
                            makeSetter(cipS11nSetterKind::Text, setEntry)) {}
cipS11nRttiDictionary::cipS11nRttiDictionary(xrtti* rtti, const char* wireName,
                                             cipS11nRttiDictEntry* entry, cipS11nCreate create,
                                             cipS11nToObject toObject,
                                             cipS11nCreateCapacity createCapacity,
                                             cipS11nEntryObjectSetter setEntry)
    : cipS11nRttiDictionary(rtti, wireName, entry, create, toObject, createCapacity,
                            makeSetter(cipS11nSetterKind::Object, setEntry)) {}
cipS11nRttiDictionary::cipS11nRttiDictionary(xrtti* rtti, const char* wireName,
                                             cipS11nRttiDictEntry* entry, cipS11nCreate create,
                                             cipS11nToObject toObject,
                                             cipS11nCreateCapacity createCapacity,
                                             cipS11nEntryValueSetter setEntry)
    : cipS11nRttiDictionary(rtti, wireName, entry, create, toObject, createCapacity,
                            makeSetter(cipS11nSetterKind::Value, setEntry)) {}

// Array setters keep their own types in two separate members instead of going through makeSetter.
// Each constructor fills one of them, and setCell picks by which one is set.
cipS11nRttiArray::cipS11nRttiArray(xrtti* rtti, const char* wireName, cipS11nCreate create,
                                   cipS11nToObject toObject, cipS11nArrayTextSetter setElement)
    : cipS11nRtti(cipS11nKind::Array, rtti, wireName),
      mCreate(create),
      mToObject(toObject),
      mSet(setElement) {}
cipS11nRttiArray::cipS11nRttiArray(xrtti* rtti, const char* wireName, cipS11nCreate create,
                                   cipS11nToObject toObject, cipS11nArrayConstTextSetter setElement)
    : cipS11nRtti(cipS11nKind::Array, rtti, wireName),
      mCreate(create),
      mToObject(toObject),
      mSetConst(setElement) {}

// The dimensions are not stored in the descriptor but read from the array's runtime type. If that
// is no array type, both rows and columns answer 0.
int cipS11nRttiArray::getRows() const noexcept {
    const xrttiarray* a = xrttiarray::cast(getRtti());
    return a ? a->getRows() : 0;
}

int cipS11nRttiArray::getColumns() const noexcept {
    const xrttiarray* a = xrttiarray::cast(getRtti());
    return a ? a->getColumns() : 0;
}

// The cell's text goes to the setter as a modifiable string, so the caller should not count on its
// content afterwards. Row and column are passed on unchecked against getRows and getColumns, and
// without a setter the cell is silently skipped.
void cipS11nRttiArray::setCell(void* arr, int row, int column, xstring& text) const {
    if (mSet) {
        mSet(arr, row, column, text);
    } else if (mSetConst) {
        mSetConst(arr, row, column, text);
    }
}

// The operations pointer is untyped and is stored without being looked at here.
cipS11nRttiProxy::cipS11nRttiProxy(xrtti* rtti, const char* wireName, cipS11nProxyFactory factory,
                                   void* operations)
    : cipS11nRtti(cipS11nKind::Proxy, rtti, wireName), mFactory(factory), mOperations(operations) {}

// ---------------------------------------------------------------------------
// 3. registry
// ---------------------------------------------------------------------------

namespace {

struct Registry {
    // Guards all four containers. It is not recursive, so a function that holds it must not call
    // another registry function that takes it.
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> bindings;  // prefix -> uri, in order
    // Keyed by (namespace URI, local name), not by prefix, because different texts may bind
    // different prefixes to the same URI.
    std::map<std::pair<std::string, std::string>, cipS11nRtti*> types;
    std::vector<std::pair<std::string, std::string>> typeOrder;  // (uri, local name)
    // Keyed by the qualified name as one string, so the prefix is part of the key and is not
    // resolved to a URI.
    std::map<std::string, cipS11nRtti*> defaultColTypes;
};

// Never destroyed: static initialisers of other libraries may register after
// this one's statics and look-ups may run during exit.
Registry& registry() {
    // Being local, the pointer is set on the first call, so a registration made by another file's
    // static initialiser finds the registry ready whichever initialiser runs first.
    static Registry* r = new Registry;
    return *r;
}

// XML itself reserves "xml" and "xmlns"; the others are the library's own prefixes. The comparison
// is case-sensitive.
bool isReservedPrefix(const std::string& prefix) {
    return prefix == cipsoap::kPrefixEnvelope || prefix == cipsoap::kPrefixXsi ||
           prefix == cipsoap::kPrefixXsd || prefix == cipsoap::kPrefixMarker || prefix == "xml" ||
           prefix == "xmlns";
}

}  // namespace

// Binds a prefix to a URI for the whole process; the first binding of a prefix stands. After "a"
// is bound to "u1", binding it to "u1" again answers true and to "u2" false, with nothing changed.
// Several prefixes may share one URI.
bool cipS11nRttiRegisterUri(const char* prefix, const char* uri) {
    if (!prefix || !uri || xIsMarker(prefix) || xIsMarker(uri))
        return false;
    const std::string p(prefix);
    // A reserved prefix is refused whatever the URI, even the one it normally stands for.
    if (p.empty() || isReservedPrefix(p))
        return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (const auto& b : r.bindings) {
        if (b.first == p)
            return b.second == uri;
    }
    r.bindings.emplace_back(p, uri);
    return true;
}

// The first descriptor registered under a name stays. Registering the same one again succeeds,
// which lets initialisation code run twice, while a different one is refused and the old entry
// kept. A null URI files the type under the empty namespace.
bool cipS11nRttiRegisterType(const char* uri, const char* localName, cipS11nRtti* desc) {
    if (!desc || !localName || xIsMarker(localName) || xIsMarker(uri))
        return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto key = std::make_pair(std::string(uri ? uri : ""), std::string(localName));
    auto [it, inserted] = r.types.emplace(key, desc);
    // Only a new key is listed, which keeps typeOrder in step with the map and free of duplicates.
    // The map holds its own copy of the key, so this one can be moved.
    if (inserted)
        r.typeOrder.push_back(std::move(key));
    return inserted || it->second == desc;
}

// Here the last registration wins, unlike prefixes and types, and unusable arguments are ignored
// without a result to tell the caller.
void cipS11nRttiRegisterDefaultDataColType(const char* qname, cipS11nRtti* desc) {
    if (!qname || xIsMarker(qname) || !desc)
        return;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.defaultColTypes[qname] = desc;
}

// A null URI is looked up as the empty namespace, matching how cipS11nRttiRegisterType stores it.
cipS11nRtti* cipS11nRttiFindType(const char* uri, const char* localName) {
    if (!localName)
        return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.types.find(std::make_pair(std::string(uri ? uri : ""), std::string(localName)));
    return it == r.types.end() ? nullptr : it->second;
}

const char* cipS11nRttiFindUri(const char* prefix) {
    if (!prefix)
        return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (const auto& b : r.bindings) {
        if (b.first == prefix)
            return b.second.c_str();  // bindings are never removed
    }
    return nullptr;
}

// The name must be spelled as it was registered: the same type under another prefix is not found.
cipS11nRtti* cipS11nRttiGetDefaultDataColType(const char* qname) {
    if (!qname)
        return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.defaultColTypes.find(qname);
    return it == r.defaultColTypes.end() ? nullptr : it->second;
}

// Reads the descriptor attached to this very xrtti object. It looks at neither the type map nor
// the base classes and does not take the registry lock; cipS11nRttiFindForClass adds the wider
// search.
cipS11nRtti* cipS11nRttiFindByRtti(const xrtti* rtti) {
    if (!rtti)
        return nullptr;
    return static_cast<cipS11nRtti*>(cipRttiGetUserData(rtti, CIPS11N_USERDATA_KEY));
}

namespace {
// Tries the type's own descriptor, then that of the same-named type in the map, then each base in
// order, going fully up one base before the next. With two described bases, the first one's
// descriptor is therefore returned. The depth limit ends the climb after 65 levels, counted from
// 0, so a cyclic base chain cannot recurse forever.
cipS11nRtti* findForClass(const xrtti* rtti, int depth) {
    if (!rtti || depth > 64)
        return nullptr;
    if (cipS11nRtti* d = cipS11nRttiFindByRtti(rtti))
        return d;
    // A second copy of the bindings in the process (the host's, beside the
    // adapter library's) has descriptors of its own; types are the same by
    // name, and the one in the type map carries the wire descriptor.
    const xrtti* known = cipRttiFindInMap(rtti->getName());
    // When the map returns this same object, its descriptor has just been looked for, so it is not
    // tried again.
    if (known && known != rtti)
        if (cipS11nRtti* d = cipS11nRttiFindByRtti(known))
            return d;
    // Only object types have bases to climb; for any other type the search ends here.
    const xrttiobject* cls = xrttiobject::cast(rtti);
    if (!cls)
        return nullptr;
    for (int i = 0; i < cls->getBaseCount(); ++i) {
        if (cipS11nRtti* d = findForClass(cls->getBase(i), depth + 1))
            return d;
    }
    return nullptr;
}
}  // namespace

cipS11nRtti* cipS11nRttiFindForClass(const xrtti* rtti) { return findForClass(rtti, 0); }

// Counts registered names, not descriptors: one descriptor registered under two names counts
// twice.
int cipS11nRttiTypeCount() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return static_cast<int>(r.types.size());
}

// Returns a copy made under the lock, in registration order, so the caller can walk it while other
// threads register; later registrations do not show up in it.
std::vector<std::pair<std::string, std::string>> cipS11nRttiRegisteredTypes() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.typeOrder;
}

std::vector<std::pair<std::string, std::string>> cipS11nRttiUriBindings() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.bindings;
}
