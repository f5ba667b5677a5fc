#pragma once
// Serialisation library: descriptors that tell the SOAP writer and reader how
// a type travels, their registry, and the writer interface handed to a
// type's content writer.
//
// A descriptor names its type on the wire ("prefix:Local", the prefix bound to
// a namespace URI with cipS11nRttiRegisterUri; a name without prefix has the
// empty namespace) and carries the callbacks the reader calls:
//
//   kind        class                    reader calls
//   struct      cipS11nRttiInterface     create, then one setter per field read
//   exception   cipS11nRttiException     as struct
//   union       cipS11nRttiUnion         as struct, plus the "discr" setter
//   sequence    cipS11nRttiSequence      createCapacity(count) (or create), then
//                                        the element setter per item
//   dictionary  cipS11nRttiDictionary    as sequence, the entry setter per entry
//   entry       cipS11nRttiDictEntry     (the entries' wire type and tags)
//   array       cipS11nRttiArray         create, then the element setter per
//                                        cell (row, column)
//   interface   cipS11nRttiProxy         the proxy factory, for references
//
// The writer calls the descriptor's content handler (setContentS11nHandler)
// with the object and a cipS11nWriter, which writes each field by name.
//
// Setter variants. Every setter receives the untyped pointer that `create`
// returned. By its signature a setter takes the value as text (basic kinds:
// string, bool, int, real; converted with cipS11nStringTo*), as an xany (any
// fields) or as an object (classes, collections; may be null). The reader
// reads the element accordingly. A null field (xsi:nil) calls no setter; an
// uninitialised one calls a text setter with the marker text "uninit" (the
// uninitialised xstring for string fields) and an object setter with the
// object marker 22. In collections a null element or value is passed on (null
// object, null xany, or the null xstring).
//
// Look-up: cipS11nRttiFindType (namespace URI, local name) and
// cipS11nRttiFindByRtti (the user data "s11n_K01" of a reflection
// descriptor). Descriptors live for the process; the registry holds pointers.
// Registration is guarded by a lock and may run from static initialisers.
//
// Sections, in order: 1. Context and callbacks; 2. Descriptors; 3. Registry; 4. Writer interface.

#include <string>
#include <vector>

#include "cipsoap/s11ntext.h"
#include "xobject/xany.h"
#include "xobject/xobject.h"
#include "xobject/xrtti.h"
#include "xobject/xstring.h"

class cipS11nWriter;

// The user-data key under which a reflection descriptor carries its
// serialisation descriptor.
inline constexpr const char* CIPS11N_USERDATA_KEY = "s11n_K01";

// ---------------------------------------------------------------------------
// 1. Context and callbacks
// ---------------------------------------------------------------------------

// Handed to create callbacks; opaque to the library (null in every call of
// this system).
class cipS11nContext {
public:
    cipS11nContext() = default;
    virtual ~cipS11nContext();
};

using cipS11nCreate = void* (*)(cipS11nContext* ctx);
using cipS11nCreateCapacity = void* (*)(cipS11nContext* ctx, int count);
using cipS11nToObject = xobject* (*)(void* p);

// Content handlers (either form).
using cipS11nContentHandler = void (*)(xobject* obj, cipS11nWriter* writer);
using cipS11nContentHandlerRef = void (*)(xobject* obj, cipS11nWriter& writer);

// Field setters.
using cipS11nTextSetter = void (*)(void* obj, xstring& text);
using cipS11nConstTextSetter = void (*)(void* obj, const xstring& text);
using cipS11nObjectSetter = void (*)(void* obj, xobject* value);
using cipS11nValueSetter = void (*)(void* obj, xany value);
using cipS11nDiscrSetter = void (*)(void* obj, int discr);

// Sequence element setters.
using cipS11nElementTextSetter = void (*)(void* seq, int index, xstring& text);
using cipS11nElementConstTextSetter = void (*)(void* seq, int index, const xstring& text);
using cipS11nElementObjectSetter = void (*)(void* seq, int index, xobject* value);
using cipS11nElementValueSetter = void (*)(void* seq, int index, xany value);

// Dictionary entry setters.
using cipS11nEntryTextSetter = void (*)(void* dict, const char* key, xstring& text);
using cipS11nEntryConstTextSetter = void (*)(void* dict, const char* key, const xstring& text);
using cipS11nEntryObjectSetter = void (*)(void* dict, const char* key, xobject* value);
using cipS11nEntryValueSetter = void (*)(void* dict, const char* key, xany value);

// Array cell setters (row, column).
using cipS11nArrayTextSetter = void (*)(void* arr, int row, int column, xstring& text);
using cipS11nArrayConstTextSetter = void (*)(void* arr, int row, int column, const xstring& text);

// Proxy factory of a remoted interface: (endpoint URL, object name).
using cipS11nProxyFactory = xrcunihandle<xobject> (*)(const char* url, const char* name);

// How a setter takes its value.
enum class cipS11nSetterKind : unsigned char { None, Text, Object, Value };

// One setter of any of the variants above (internal representation).
struct cipS11nSetter {
    cipS11nSetterKind kind = cipS11nSetterKind::None;
    bool mutableText = false;  // text form takes xstring& rather than const xstring&
    void (*fn)() = nullptr;    // the function, cast back by kind
};

// ---------------------------------------------------------------------------
// 2. Descriptors
// ---------------------------------------------------------------------------

enum class cipS11nKind : unsigned char {
    Basic,
    Interface,
    Exception,
    Union,
    Sequence,
    Dictionary,
    DictEntry,
    Array,
    Proxy,
};

class cipS11nRtti {
public:
    virtual ~cipS11nRtti();
    cipS11nRtti(const cipS11nRtti&) = delete;
    cipS11nRtti& operator=(const cipS11nRtti&) = delete;

    cipS11nKind getS11nKind() const noexcept { return mKind; }
    // The reflection descriptor (for an entry: the value type's).
    xrtti* getRtti() const noexcept { return mRtti; }
    // The qualified wire name as given ("cadrpc:DBModel_X12", "XRpc", "").
    const char* getWireName() const noexcept { return mWire.c_str(); }
    const char* getS11nQName() const noexcept { return mWire.c_str(); }
    // The prefix part ("" when the name has none) and the local part.
    std::string getWirePrefix() const;
    std::string getWireLocalName() const;

    // The writer of the type's content, called whenever a value of the type is
    // written.
    void setContentS11nHandler(cipS11nContentHandler handler) noexcept;
    void setContentS11nHandler(cipS11nContentHandlerRef handler) noexcept;
    bool hasContentS11nHandler() const noexcept { return mHandler || mHandlerRef; }
    // Runs the content handler (nothing when there is none).
    void writeContent(xobject* obj, cipS11nWriter& writer) const;

protected:
    cipS11nRtti(cipS11nKind kind, xrtti* rtti, const char* wireName);

private:
    cipS11nKind mKind;
    xrtti* mRtti;
    std::string mWire;
    cipS11nContentHandler mHandler = nullptr;
    cipS11nContentHandlerRef mHandlerRef = nullptr;
};

// The descriptor of a basic type (xsd:string, xsd:int, xsd:boolean,
// xsd:double, xsd:anyType).
class cipS11nRttiBasic : public cipS11nRtti {
public:
    cipS11nRttiBasic(xrtti* rtti, const char* wireName)
        : cipS11nRtti(cipS11nKind::Basic, rtti, wireName) {}
};

cipS11nRtti* cipS11nGetRtti_xbool();
cipS11nRtti* cipS11nGetRtti_xint();
cipS11nRtti* cipS11nGetRtti_xreal();
cipS11nRtti* cipS11nGetRtti_xstring();
cipS11nRtti* cipS11nGetRtti_xany();

// One serialised field: the reflection attribute, the wire name, the setter.
class cipS11nRttiAttribute {
public:
    cipS11nRttiAttribute(xrttiattr* attr, const char* name, cipS11nTextSetter setter);
    cipS11nRttiAttribute(xrttiattr* attr, const char* name, cipS11nConstTextSetter setter);
    cipS11nRttiAttribute(xrttiattr* attr, const char* name, cipS11nObjectSetter setter);
    cipS11nRttiAttribute(xrttiattr* attr, const char* name, cipS11nValueSetter setter);

    xrttiattr* getAttr() const noexcept { return mAttr; }
    const char* getName() const noexcept { return mName.c_str(); }
    const cipS11nSetter& getSetter() const noexcept { return mSetter; }
    // The declared type of the field (the reflection attribute's), or null.
    xrtti* getType() const noexcept;

private:
    xrttiattr* mAttr;
    std::string mName;
    cipS11nSetter mSetter;
};

class cipS11nRttiAttributeList {
public:
    // Copies the n pointers; the attributes themselves are not owned.
    cipS11nRttiAttributeList(int n, cipS11nRttiAttribute* const* attrs);
    int getCount() const noexcept { return static_cast<int>(mAttrs.size()); }
    cipS11nRttiAttribute* getAt(int i) const noexcept;
    // The attribute of that wire name, or null.
    cipS11nRttiAttribute* find(const char* name) const noexcept;

private:
    std::vector<cipS11nRttiAttribute*> mAttrs;
};

// Struct types and interfaces with a wire type of their own. `attrs` may be
// null (a type without serialised fields). `final` is kept and not used.
class cipS11nRttiInterface : public cipS11nRtti {
public:
    cipS11nRttiInterface(xrtti* rtti, const char* wireName, cipS11nRttiAttributeList* attrs,
                         cipS11nCreate create, cipS11nToObject toObject, bool final);

    cipS11nRttiAttributeList* getAttributes() const noexcept { return mAttrs; }
    cipS11nCreate getCreate() const noexcept { return mCreate; }
    cipS11nToObject getToObject() const noexcept { return mToObject; }
    bool isFinal() const noexcept { return mFinal; }

protected:
    cipS11nRttiInterface(cipS11nKind kind, xrtti* rtti, const char* wireName,
                         cipS11nRttiAttributeList* attrs, cipS11nCreate create,
                         cipS11nToObject toObject, bool final);

private:
    cipS11nRttiAttributeList* mAttrs;
    cipS11nCreate mCreate;
    cipS11nToObject mToObject;
    bool mFinal;
};

class cipS11nRttiException : public cipS11nRttiInterface {
public:
    cipS11nRttiException(xrtti* rtti, const char* wireName, cipS11nRttiAttributeList* attrs,
                         cipS11nCreate create, cipS11nToObject toObject, bool final);
};

// A union: its members as attributes and the discriminator's setter (the
// "discr" element). The reader keeps only the member the discriminator
// selects. By default the members are listed in the order of their
// discriminator values, 1 selecting the first; a union whose list follows
// another order, or whose values start elsewhere, gives each member's value
// with setMemberDiscriminators.
class cipS11nRttiUnion : public cipS11nRttiInterface {
public:
    cipS11nRttiUnion(xrtti* rtti, const char* wireName, cipS11nRttiAttributeList* attrs,
                     cipS11nCreate create, cipS11nToObject toObject, bool final,
                     cipS11nDiscrSetter setDiscr);
    cipS11nDiscrSetter getDiscrSetter() const noexcept { return mSetDiscr; }

    // values[i] selects the i-th attribute of the list (n values, one per
    // attribute).
    void setMemberDiscriminators(const int* values, int n);
    // The member that discr selects, or null.
    cipS11nRttiAttribute* getMember(int discr) const noexcept;

private:
    cipS11nDiscrSetter mSetDiscr;
    std::vector<int> mDiscrs;  // empty: position + 1
};

class cipS11nRttiSequence : public cipS11nRtti {
public:
    cipS11nRttiSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                        cipS11nToObject toObject, cipS11nCreateCapacity createCapacity,
                        cipS11nElementTextSetter setElement);
    cipS11nRttiSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                        cipS11nToObject toObject, cipS11nCreateCapacity createCapacity,
                        cipS11nElementConstTextSetter setElement);
    cipS11nRttiSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                        cipS11nToObject toObject, cipS11nCreateCapacity createCapacity,
                        cipS11nElementObjectSetter setElement);
    cipS11nRttiSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                        cipS11nToObject toObject, cipS11nCreateCapacity createCapacity,
                        cipS11nElementValueSetter setElement);

    cipS11nCreate getCreate() const noexcept { return mCreate; }
    cipS11nToObject getToObject() const noexcept { return mToObject; }
    cipS11nCreateCapacity getCreateCapacity() const noexcept { return mCreateCapacity; }
    const cipS11nSetter& getElementSetter() const noexcept { return mSetter; }

private:
    cipS11nRttiSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                        cipS11nToObject toObject, cipS11nCreateCapacity createCapacity,
                        cipS11nSetter setter);
    cipS11nCreate mCreate;
    cipS11nToObject mToObject;
    cipS11nCreateCapacity mCreateCapacity;
    cipS11nSetter mSetter;
};

// The entries of one dictionary type: the value type, the entry's wire type
// (may be empty) and the key and value element names.
class cipS11nRttiDictEntry : public cipS11nRtti {
public:
    cipS11nRttiDictEntry(xrtti* valueRtti, const char* entryWireName, const char* keyTag,
                         const char* valueTag);
    const char* getKeyTag() const noexcept { return mKeyTag.c_str(); }
    const char* getValueTag() const noexcept { return mValueTag.c_str(); }

private:
    std::string mKeyTag;
    std::string mValueTag;
};

class cipS11nRttiDictionary : public cipS11nRtti {
public:
    cipS11nRttiDictionary(xrtti* rtti, const char* wireName, cipS11nRttiDictEntry* entry,
                          cipS11nCreate create, cipS11nToObject toObject,
                          cipS11nCreateCapacity createCapacity, cipS11nEntryTextSetter setEntry);
    cipS11nRttiDictionary(xrtti* rtti, const char* wireName, cipS11nRttiDictEntry* entry,
                          cipS11nCreate create, cipS11nToObject toObject,
                          cipS11nCreateCapacity createCapacity,
                          cipS11nEntryConstTextSetter setEntry);
    cipS11nRttiDictionary(xrtti* rtti, const char* wireName, cipS11nRttiDictEntry* entry,
                          cipS11nCreate create, cipS11nToObject toObject,
                          cipS11nCreateCapacity createCapacity, cipS11nEntryObjectSetter setEntry);
    cipS11nRttiDictionary(xrtti* rtti, const char* wireName, cipS11nRttiDictEntry* entry,
                          cipS11nCreate create, cipS11nToObject toObject,
                          cipS11nCreateCapacity createCapacity, cipS11nEntryValueSetter setEntry);

    cipS11nRttiDictEntry* getEntry() const noexcept { return mEntry; }
    cipS11nCreate getCreate() const noexcept { return mCreate; }
    cipS11nToObject getToObject() const noexcept { return mToObject; }
    cipS11nCreateCapacity getCreateCapacity() const noexcept { return mCreateCapacity; }
    const cipS11nSetter& getEntrySetter() const noexcept { return mSetter; }

private:
    cipS11nRttiDictionary(xrtti* rtti, const char* wireName, cipS11nRttiDictEntry* entry,
                          cipS11nCreate create, cipS11nToObject toObject,
                          cipS11nCreateCapacity createCapacity, cipS11nSetter setter);
    cipS11nRttiDictEntry* mEntry;
    cipS11nCreate mCreate;
    cipS11nToObject mToObject;
    cipS11nCreateCapacity mCreateCapacity;
    cipS11nSetter mSetter;
};

// A fixed-shape array of basic cells; the shape is the reflection
// descriptor's (xrttiarray rows and columns).
class cipS11nRttiArray : public cipS11nRtti {
public:
    cipS11nRttiArray(xrtti* rtti, const char* wireName, cipS11nCreate create,
                     cipS11nToObject toObject, cipS11nArrayTextSetter setElement);
    cipS11nRttiArray(xrtti* rtti, const char* wireName, cipS11nCreate create,
                     cipS11nToObject toObject, cipS11nArrayConstTextSetter setElement);

    cipS11nCreate getCreate() const noexcept { return mCreate; }
    cipS11nToObject getToObject() const noexcept { return mToObject; }
    int getRows() const noexcept;
    int getColumns() const noexcept;
    // Calls the cell setter.
    void setCell(void* arr, int row, int column, xstring& text) const;

private:
    cipS11nCreate mCreate;
    cipS11nToObject mToObject;
    cipS11nArrayTextSetter mSet = nullptr;
    cipS11nArrayConstTextSetter mSetConst = nullptr;
};

// A remoted interface: local objects of it travel as references; a
// reference read from the wire becomes a proxy made by `factory`.
// `operations` is the interface's operation dictionary (name -> request
// builder); the library keeps it for the callers and does not look into it.
class cipS11nRttiProxy : public cipS11nRtti {
public:
    cipS11nRttiProxy(xrtti* rtti, const char* wireName, cipS11nProxyFactory factory,
                     void* operations);
    template <class Dict>
    cipS11nRttiProxy(xrtti* rtti, const char* wireName, cipS11nProxyFactory factory,
                     Dict* operations)
        : cipS11nRttiProxy(rtti, wireName, factory, static_cast<void*>(operations)) {}

    cipS11nProxyFactory getFactory() const noexcept { return mFactory; }
    void* getOperations() const noexcept { return mOperations; }
    template <class Dict>
    Dict* getOperationsAs() const noexcept {
        return static_cast<Dict*>(mOperations);
    }

private:
    cipS11nProxyFactory mFactory;
    void* mOperations;
};

// ---------------------------------------------------------------------------
// 3. Registry
// ---------------------------------------------------------------------------

// Binds a prefix to a namespace URI. The same binding again is harmless
// (answers true); a prefix already bound to another URI keeps its first
// binding (answers false). The reserved prefixes of the envelope ("SOAP-ENV",
// "xsi", "xsd", "mx", "xml", "xmlns") cannot be rebound.
bool cipS11nRttiRegisterUri(const char* prefix, const char* uri);
// Makes desc findable by (uri, localName). The same registration again is
// harmless; a name already taken by another descriptor keeps the first one
// (answers false).
bool cipS11nRttiRegisterType(const char* uri, const char* localName, cipS11nRtti* desc);
// Makes `desc` the default collection type of the type named `qname`.
void cipS11nRttiRegisterDefaultDataColType(const char* qname, cipS11nRtti* desc);

// The descriptor registered under (uri, localName), or null.
cipS11nRtti* cipS11nRttiFindType(const char* uri, const char* localName);
// The URI bound to prefix, or null.
const char* cipS11nRttiFindUri(const char* prefix);
// The default collection type of qname, or null.
cipS11nRtti* cipS11nRttiGetDefaultDataColType(const char* qname);
// The serialisation descriptor attached to rtti ("s11n_K01"), or null.
cipS11nRtti* cipS11nRttiFindByRtti(const xrtti* rtti);
// As cipS11nRttiFindByRtti, trying rtti's bases (depth first, in order) when
// rtti itself carries none: an object of a class without a wire type of its
// own travels as its nearest ancestor that has one.
cipS11nRtti* cipS11nRttiFindForClass(const xrtti* rtti);
// Number of registered types (all namespaces).
int cipS11nRttiTypeCount();
// The registered types as (uri, local name), in registration order (a name
// registered again keeps its first place).
std::vector<std::pair<std::string, std::string>> cipS11nRttiRegisteredTypes();
// The prefix bindings, in registration order.
std::vector<std::pair<std::string, std::string>> cipS11nRttiUriBindings();

// ---------------------------------------------------------------------------
// 4. Writer interface
// ---------------------------------------------------------------------------

// Handed to content handlers. Names are element names (an empty name writes
// a collection item). Values carry the object model's markers: an int of
// 0x80000000, a bool byte 0x80, a real 1e126, a null string, object or xany
// are written as null; 0x80000001, 0x81, 9e125, the uninitialised string,
// the object marker 22 and an uninitialised xany as uninitialised.
// Failures raise cipXSerialization.
class cipS11nWriter {
public:
    // The twelve slots, in order.
    virtual void setAny(const xstring& name, const xany& value) = 0;
    virtual void setBool(const xstring& name, unsigned char value) = 0;
    virtual void setInt(const xstring& name, int value) = 0;
    virtual void setReal(const xstring& name, double value) = 0;
    virtual void setString(const xstring& name, const xstring& value) = 0;
    virtual void setObject(const xstring& name, xobject* value) = 0;
    virtual void setUnion(const xstring& name, xobject* value) = 0;
    virtual void setArray(const xstring& name, xobject* value) = 0;
    virtual void setSequence(const xstring& name, xobject* seq, int count) = 0;
    virtual void setDictionary(const xstring& name, xobject* dict, int count) = 0;
    virtual void beginEntry() = 0;
    virtual void endEntry() = 0;

    // The same operations under their other names.
    void writeAny(const xstring& name, const xany& value) { setAny(name, value); }
    void writeBool(const xstring& name, unsigned char value) { setBool(name, value); }
    void writeInt(const xstring& name, int value) { setInt(name, value); }
    void writeReal(const xstring& name, double value) { setReal(name, value); }
    void writeString(const xstring& name, const xstring& value) { setString(name, value); }
    void writeObject(const xstring& name, xobject* value) { setObject(name, value); }
    void writeUnion(const xstring& name, xobject* value) { setUnion(name, value); }
    void writeArray(const xstring& name, xobject* value) { setArray(name, value); }
    void writeSequence(const xstring& name, xobject* seq, int count) {
        setSequence(name, seq, count);
    }
    void writeDictionary(const xstring& name, xobject* dict, int count) {
        setDictionary(name, dict, count);
    }

protected:
    cipS11nWriter() = default;
    virtual ~cipS11nWriter();
};
