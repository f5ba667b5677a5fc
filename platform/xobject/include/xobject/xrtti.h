#pragma once
// Object model: reflection descriptors and the process-wide type map.
//
// Descriptor kinds (all derive from xrtti; each has a static `cast` that
// answers the typed view of a descriptor or null, by the kind tag, so it works
// across library boundaries without C++ RTTI):
//   xrttibasic       string, int, bool, real, any: cipGetRtti_string() ...
//   xrttiobject      a class; cipGetRtti_object() is the one of xobject
//   xrttistruct      interface, struct or exception: bases and attributes
//   xrttiunion       a union: attributes (its members)
//   xrttisequence    element type, count and element callbacks
//   xrttidictionary  value type, count, find, key-at and value-at callbacks
//   xrttiarray       element type, dimensions, element callback
//   xrttiattr        one attribute: name, type, flag, getter
//
// Use: a type's `getClassRtti` creates its descriptor with the default
// constructor, caches it at once, then calls the kind's initialize operation
// and `cipRttiAddToMap`. Descriptors are never freed. Names and attribute
// names handed in must stay valid for the process (static literals).
//
// The descriptor match (`accepts`, the second virtual operation): the
// requested descriptor accepts a candidate when both are the same object or
// carry the same name. `isKindOf` walks a class descriptor's bases.
//
// Type map: `cipRttiAddToMap` enters a descriptor once (a second add of the
// same descriptor, or of another with the same name, changes nothing) and
// keeps insertion order. User data: `cipRttiAddUserData(desc, key, data)`
// attaches a pointer under a text key ("s11n_K01"); `cipRttiGetUserData`
// finds it. The map and user data are guarded by one lock.
//
// Sections, in order: 1. xrtti; 2. Class descriptors; 3. Basic descriptors, the type map, user
// data.

#include <cstddef>
#include <cstdint>
#include <vector>

class xany;
class xobject;
class xstring;

enum class xrttikind : unsigned char {
    Basic,
    Object,
    Struct,
    Union,
    Sequence,
    Dictionary,
    Array,
};

// Which basic type an xrttibasic describes.
enum class xbasictype : unsigned char { String, Int, Bool, Real, Any };

// Reading callbacks.
using xrttiGetter = xany (*)(xobject* obj);
using xrttiSeqCount = int (*)(xobject* obj);
using xrttiSeqAt = xany (*)(xobject* obj, int index);
using xrttiDictCount = int (*)(xobject* obj);
using xrttiDictFind = unsigned char (*)(xobject* obj, const char* key, xany* out);
using xrttiDictKeyAt = unsigned char (*)(xobject* obj, int index, xstring* out);
using xrttiDictValueAt = unsigned char (*)(xobject* obj, int index, xany* out);
using xrttiArrayAt = xany (*)(xobject* obj, int row, int column);

// ---------------------------------------------------------------------------
// 1. xrtti
// ---------------------------------------------------------------------------

class xrtti {
public:
    virtual ~xrtti();
    // The descriptor match: true when this descriptor describes the
    // candidate's class (same object or same name).
    virtual bool accepts(const xrtti* candidate) const;

    const char* getName() const noexcept { return mName; }
    unsigned char getFlag() const noexcept { return mFlag; }
    xrttikind getKind() const noexcept { return mKind; }

protected:
    explicit xrtti(xrttikind kind) noexcept : mKind(kind) {}
    xrtti(const xrtti&) = delete;
    xrtti& operator=(const xrtti&) = delete;

    const char* mName = "";
    unsigned char mFlag = 0;
    xrttikind mKind;
};

class xrttibasic : public xrtti {
public:
    xrttibasic(const char* name, xbasictype type) noexcept;
    xbasictype getBasicType() const noexcept { return mType; }
    static xrttibasic* cast(xrtti* r) noexcept;
    static const xrttibasic* cast(const xrtti* r) noexcept;

private:
    xbasictype mType;
};

// ---------------------------------------------------------------------------
// 2. Class descriptors
// ---------------------------------------------------------------------------

class xrttiobject : public xrtti {
public:
    // A plain class descriptor (as cipGetRtti_object's).
    xrttiobject() noexcept : xrtti(xrttikind::Object) {}
    void initializeRttiObject(const char* name, unsigned char flag, int nbases,
                              xrttiobject* const* bases);

    int getBaseCount() const noexcept { return static_cast<int>(mBases.size()); }
    xrttiobject* getBase(int i) const noexcept;
    // True when this descriptor is `base` (by the match) or derives from it.
    bool isKindOf(const xrtti* base) const;

    // Any class descriptor (object, struct, union, sequence, dictionary, array).
    static xrttiobject* cast(xrtti* r) noexcept;
    static const xrttiobject* cast(const xrtti* r) noexcept;

protected:
    explicit xrttiobject(xrttikind kind) noexcept : xrtti(kind) {}
    std::vector<xrttiobject*> mBases;
};

class xrttiattr {
public:
    xrttiattr(const char* name, xrtti* type, unsigned char flag, xrttiGetter getter) noexcept
        : mName(name), mType(type), mFlag(flag), mGetter(getter) {}
    const char* getName() const noexcept { return mName; }
    xrtti* getType() const noexcept { return mType; }
    unsigned char getFlag() const noexcept { return mFlag; }
    xrttiGetter getGetter() const noexcept { return mGetter; }
    // Reads the attribute of obj through the getter.
    xany getValue(xobject* obj) const;

private:
    const char* mName;
    xrtti* mType;
    unsigned char mFlag;
    xrttiGetter mGetter;
};

// Shared part of struct and union descriptors: the attribute list.
class xrttirecord : public xrttiobject {
public:
    int getAttributeCount() const noexcept { return static_cast<int>(mAttrs.size()); }
    xrttiattr* getAttribute(int i) const noexcept;
    // The attribute of that name, or null.
    xrttiattr* findAttribute(const char* name) const noexcept;

protected:
    using xrttiobject::xrttiobject;
    std::vector<xrttiattr*> mAttrs;
};

class xrttistruct : public xrttirecord {
public:
    xrttistruct() noexcept : xrttirecord(xrttikind::Struct) {}
    void initializeRttiStruct(const char* name, unsigned char flag, int nbases,
                              xrttiobject* const* bases, int nattrs, xrttiattr* const* attrs);
    static xrttistruct* cast(xrtti* r) noexcept;
};

class xrttiunion : public xrttirecord {
public:
    xrttiunion() noexcept : xrttirecord(xrttikind::Union) {}
    void initializeRttiUnion(const char* name, unsigned char flag, int nattrs,
                             xrttiattr* const* attrs);
    static xrttiunion* cast(xrtti* r) noexcept;
};

class xrttisequence : public xrttiobject {
public:
    xrttisequence() noexcept : xrttiobject(xrttikind::Sequence) {}
    void initializeRttiSeq(const char* name, unsigned char flag, xrtti* elementType,
                           unsigned char elementFlag, xrttiSeqCount count, xrttiSeqAt at);
    xrtti* getElementType() const noexcept { return mElem; }
    unsigned char getElementFlag() const noexcept { return mElemFlag; }
    int count(xobject* obj) const;
    xany at(xobject* obj, int index) const;
    static xrttisequence* cast(xrtti* r) noexcept;

private:
    xrtti* mElem = nullptr;
    unsigned char mElemFlag = 0;
    xrttiSeqCount mCount = nullptr;
    xrttiSeqAt mAt = nullptr;
};

class xrttidictionary : public xrttiobject {
public:
    xrttidictionary() noexcept : xrttiobject(xrttikind::Dictionary) {}
    void initializeRttiDict(const char* name, unsigned char flag, xrtti* valueType,
                            unsigned char valueFlag, xrttiDictCount count, xrttiDictFind find,
                            xrttiDictKeyAt keyAt, xrttiDictValueAt valueAt);
    xrtti* getValueType() const noexcept { return mValue; }
    unsigned char getValueFlag() const noexcept { return mValueFlag; }
    int count(xobject* obj) const;
    bool find(xobject* obj, const char* key, xany* out) const;
    bool keyAt(xobject* obj, int index, xstring* out) const;
    bool valueAt(xobject* obj, int index, xany* out) const;
    static xrttidictionary* cast(xrtti* r) noexcept;

private:
    xrtti* mValue = nullptr;
    unsigned char mValueFlag = 0;
    xrttiDictCount mCount = nullptr;
    xrttiDictFind mFind = nullptr;
    xrttiDictKeyAt mKeyAt = nullptr;
    xrttiDictValueAt mValueAt = nullptr;
};

class xrttiarray : public xrttiobject {
public:
    xrttiarray() noexcept : xrttiobject(xrttikind::Array) {}
    void initializeRttiArray(const char* name, unsigned char flag, xrtti* elementType,
                             unsigned char elementFlag, int rows, int columns, xrttiArrayAt at);
    xrtti* getElementType() const noexcept { return mElem; }
    int getRows() const noexcept { return mRows; }
    int getColumns() const noexcept { return mColumns; }
    xany at(xobject* obj, int row, int column) const;
    static xrttiarray* cast(xrtti* r) noexcept;

private:
    xrtti* mElem = nullptr;
    unsigned char mElemFlag = 0;
    int mRows = 0;
    int mColumns = 0;
    xrttiArrayAt mAt = nullptr;
};

// ---------------------------------------------------------------------------
// 3. Basic descriptors, the type map, user data
// ---------------------------------------------------------------------------

xrttibasic* cipGetRtti_string();   // "string"
xrttibasic* cipGetRtti_int();      // "int"
xrttibasic* cipGetRtti_bool();     // "bool"
xrttibasic* cipGetRtti_real();     // "real"
xrttibasic* cipGetRtti_any();      // "any"
xrttiobject* cipGetRtti_object();  // "xobject"

// True when `target` accepts `candidate` (null-safe).
bool xrttiMatches(const xrtti* target, const xrtti* candidate);

// Enters desc in the type map once; insertion order is kept.
void cipRttiAddToMap(xrtti* desc);
// The descriptor of that name, or null.
xrtti* cipRttiFindInMap(const char* name);
// The map's entries in insertion order.
std::vector<xrtti*> cipRttiMapEntries();
int cipRttiMapCount();

// Attaches `data` to desc under `key` (replacing an earlier value).
void cipRttiAddUserData(xrtti* desc, const char* key, void* data);
// The data attached under `key`, or null.
void* cipRttiGetUserData(const xrtti* desc, const char* key);
