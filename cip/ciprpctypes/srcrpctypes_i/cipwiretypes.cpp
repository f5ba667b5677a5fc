// Wire descriptors: the RPC layer's two exceptions ("XRpc", "XRpcCip", empty
// namespace) and the object model's standard exceptions, call types,
// sequences and dictionaries under the prefix "cip".
//
// Divisions: field setters and writers shared by the descriptors; the RPC
// exceptions; the standard exception and call types (one table); the
// standard collections; registration at load.
//
// A descriptor's create callback answers the new object as a pointer to its
// implementation class T, passed as void*; every setter of that descriptor
// casts it back to T. Text from the wire that does not convert raises
// cipXTypeMismatch ("int", "bool", "real") and sets nothing.

#include "ciprpctypes/cipwiretypes.h"
#include "ciprpctypes/ciprpctypes_i.h"

#include "cipsoap/s11n.h"
#include "xobject/xcollections.h"

#include <mutex>
#include <string>
#include <vector>

std::int32_t cipWireParseInt(const xstring& text) {
    int v = 0;
    if (!cipS11nStringToInt(text.c_str(), &v))
        cipXTypeMismatch::Throw("int", xany(text));
    return v;
}

unsigned char cipWireParseBool(const xstring& text) {
    unsigned char v = 0;
    if (!cipS11nStringToBool(text.c_str(), &v))
        cipXTypeMismatch::Throw("bool", xany(text));
    return v;
}

double cipWireParseReal(const xstring& text) {
    double v = 0;
    if (!cipS11nStringToReal(text.c_str(), &v))
        cipXTypeMismatch::Throw("real", xany(text));
    return v;
}

namespace {

// ===========================================================================
// Shared pieces
// ===========================================================================

// Field names, built once.
struct FieldNames {
    xstring Description{"Description"}, Name{"Name"}, Args{"Args"}, Func{"Func"},
        TypeName{"TypeName"}, CipObject{"CipObject"}, Dimension{"Dimension"}, Index{"Index"},
        Key{"Key"}, StringRep{"StringRep"}, Source{"Source"}, FaultCode{"FaultCode"},
        FaultString{"FaultString"}, FaultDetail{"FaultDetail"}, Status{"Status"}, Reason{"Reason"},
        RootCause{"RootCause"}, key{"key"}, value{"value"}, empty{""};
};
const FieldNames& names() {
    static const FieldNames* n = new FieldNames();
    return *n;
}

template <class T>
void* createOf(cipS11nContext* ctx) {
    return static_cast<void*>(T::_s11n_create(ctx));
}
template <class T>
xobject* toObjectOf(void* p) {
    return static_cast<xobject*>(static_cast<T*>(p));
}

// One row of a descriptor's field table: a serialised field's name and the
// maker of its attribute, given the reflection attribute of that name found
// in the walked descriptors.
struct FieldRow {
    const char* name;
    cipS11nRttiAttribute* (*make)(xrttiattr* attr, const char* name);
};

xrttiattr* findInWalk(const std::vector<xrtti*>& walk, const char* name) {
    for (xrtti* d : walk) {
        if (auto* s = xrttistruct::cast(d))
            if (xrttiattr* a = s->findAttribute(name))
                return a;
    }
    return nullptr;
}

cipS11nRttiAttributeList* buildFields(const std::vector<xrtti*>& walk,
                                      std::initializer_list<FieldRow> fields) {
    std::vector<cipS11nRttiAttribute*> attrs;
    for (const FieldRow& f : fields) {
        xrttiattr* a = findInWalk(walk, f.name);
        if (a != nullptr)
            attrs.push_back(f.make(a, f.name));
    }
    return new cipS11nRttiAttributeList(static_cast<int>(attrs.size()), attrs.data());
}

// Setter makers, one per field kind and class.
template <class T>
cipS11nRttiAttribute* descriptionField(xrttiattr* a, const char* n) {
    return new cipS11nRttiAttribute(a, n, static_cast<cipS11nTextSetter>([](void* p, xstring& t) {
                                        static_cast<T*>(p)->_s11n_setDescription(t);
                                    }));
}

#define TEXT_FIELD(Class, Field)                                                                 \
    [](xrttiattr* a, const char* n) {                                                            \
        return new cipS11nRttiAttribute(a, n,                                                    \
                                        static_cast<cipS11nTextSetter>([](void* p, xstring& t) { \
                                            static_cast<Class*>(p)->_s11n_set##Field(t);         \
                                        }));                                                     \
    }
#define INT_FIELD(Class, Field)                                               \
    [](xrttiattr* a, const char* n) {                                         \
        return new cipS11nRttiAttribute(                                      \
            a, n, static_cast<cipS11nTextSetter>([](void* p, xstring& t) {    \
                static_cast<Class*>(p)->_s11n_set##Field(cipWireParseInt(t)); \
            }));                                                              \
    }
#define ANY_FIELD(Class, Field)                                         \
    [](xrttiattr* a, const char* n) {                                   \
        return new cipS11nRttiAttribute(                                \
            a, n, static_cast<cipS11nValueSetter>([](void* p, xany v) { \
                static_cast<Class*>(p)->_s11n_set##Field(std::move(v)); \
            }));                                                        \
    }
#define OBJECT_FIELD(Class, Field, FieldClass)                                                     \
    [](xrttiattr* a, const char* n) {                                                              \
        return new cipS11nRttiAttribute(a, n,                                                      \
                                        static_cast<cipS11nObjectSetter>([](void* p, xobject* v) { \
                                            static_cast<Class*>(p)->_s11n_set##Field(              \
                                                xrchandle<FieldClass>(FieldClass::cast(v)));       \
                                        }));                                                       \
    }

// Registers a descriptor under the reflection descriptor's user data.
template <class D>
D* attach(D* desc, xrtti* rtti) {
    cipRttiAddUserData(rtti, CIPS11N_USERDATA_KEY, desc);
    return desc;
}

// ===========================================================================
// The RPC exceptions
// ===========================================================================

void writeXRpc(xobject* obj, cipS11nWriter& w) {
    cipXRpc* e = cipXRpc::cast(obj);
    w.setString(names().Description, e->getDescription());
}

void writeXRpcCip(xobject* obj, cipS11nWriter& w) {
    cipXRpcCip* e = cipXRpcCip::cast(obj);
    w.setString(names().Description, e->getDescription());
    w.setAny(names().RootCause, e->getRootCause());
}

}  // namespace

cipS11nRtti* cipGetS11nRtti_XRpc() {
    static cipS11nRtti* sDesc = [] {
        xrtti* rtti = cipXRpc::getClassRtti();
        auto* fields = buildFields({cipXException::getClassRtti(), rtti},
                                   {{"Description", &descriptionField<cipXRpc_i>}});
        auto* d = new cipS11nRttiException(rtti, "XRpc", fields, &createOf<cipXRpc_i>,
                                           &toObjectOf<cipXRpc_i>, false);
        d->setContentS11nHandler(&writeXRpc);
        return attach(d, rtti);
    }();
    return sDesc;
}

cipS11nRtti* cipGetS11nRtti_XRpcCip() {
    static cipS11nRtti* sDesc = [] {
        xrtti* rtti = cipXRpcCip::getClassRtti();
        auto* fields = buildFields({cipXException::getClassRtti(), cipXRpc::getClassRtti(), rtti},
                                   {{"Description", &descriptionField<cipXRpcCip_i>},
                                    {"RootCause", ANY_FIELD(cipXRpcCip_i, RootCause)}});
        auto* d = new cipS11nRttiException(rtti, "XRpcCip", fields, &createOf<cipXRpcCip_i>,
                                           &toObjectOf<cipXRpcCip_i>, false);
        d->setContentS11nHandler(&writeXRpcCip);
        return attach(d, rtti);
    }();
    return sDesc;
}

// ===========================================================================
// Standard exception and call types
// ===========================================================================

namespace {

const char kCipUri[] = "http://localhost/encodings/2003/cip/";

// One row of the exception table: its descriptor getter.
struct StdTypeRow {
    const char* wireName;
    cipS11nRtti* (*get)();
};

template <class T>
std::vector<xrtti*> walkOf(std::initializer_list<xrtti*> bases) {
    std::vector<xrtti*> w(bases);
    w.push_back(T::getClassRtti());
    return w;
}

template <class T>
cipS11nRtti* exceptionDesc(const char* wire, std::vector<xrtti*> walk,
                           std::initializer_list<FieldRow> fields,
                           cipS11nContentHandlerRef writer) {
    xrtti* rtti = T::getClassRtti();
    auto* d = new cipS11nRttiException(rtti, wire, buildFields(walk, fields), &createOf<T>,
                                       &toObjectOf<T>, false);
    d->setContentS11nHandler(writer);
    return attach(d, rtti);
}

template <class T>
cipS11nRtti* interfaceDesc(const char* wire, std::initializer_list<FieldRow> fields,
                           cipS11nContentHandlerRef writer) {
    xrtti* rtti = T::getClassRtti();
    auto* d = new cipS11nRttiInterface(rtti, wire, buildFields({rtti}, fields), &createOf<T>,
                                       &toObjectOf<T>, false);
    d->setContentS11nHandler(writer);
    return attach(d, rtti);
}

#define STD_DESC(fn, body)            \
    cipS11nRtti* fn() {               \
        static cipS11nRtti* s = body; \
        return s;                     \
    }

xrtti* xexc() { return cipXException::getClassRtti(); }

STD_DESC(descXException,
         (exceptionDesc<cipXException>("cip:com.zerith.cipjava.XException_i", {xexc()},
                                       {{"Description", &descriptionField<cipXException>}},
                                       [](xobject* o, cipS11nWriter& w) {
                                           w.setString(names().Description,
                                                       cipXException::cast(o)->getDescription());
                                       })))

STD_DESC(descXArgs,
         (interfaceDesc<cipXArgs>("cip:com.zerith.cipjava.XArgs_i", {},
                                  [](xobject* o, cipS11nWriter&) { cipXArgs::cast(o); })))

STD_DESC(descXFunc, (interfaceDesc<cipXFunc>("cip:com.zerith.cipjava.XFunc_i",
                                             {{"Name", TEXT_FIELD(cipXFunc, Name)},
                                              {"Args", OBJECT_FIELD(cipXFunc, Args, cipXArgs)}},
                                             [](xobject* o, cipS11nWriter& w) {
                                                 cipXFunc* f = cipXFunc::cast(o);
                                                 w.setString(names().Name, f->getName());
                                                 w.setObject(names().Args,
                                                             xAsObject(f->getArgs().get()));
                                             })))

STD_DESC(descXExternFunc,
         (exceptionDesc<cipXExternFunc>("cip:com.zerith.cipjava.XExternFunc_i",
                                        walkOf<cipXExternFunc>({xexc()}),
                                        {{"Description", &descriptionField<cipXExternFunc>},
                                         {"Func", OBJECT_FIELD(cipXExternFunc, Func, cipXFunc)}},
                                        [](xobject* o, cipS11nWriter& w) {
                                            cipXExternFunc* e = cipXExternFunc::cast(o);
                                            w.setString(names().Description, e->getDescription());
                                            w.setObject(names().Func,
                                                        xAsObject(e->getFunc().get()));
                                        })))

STD_DESC(descXNull,
         (exceptionDesc<cipXNull>("cip:com.zerith.cipjava.XNull_i", walkOf<cipXNull>({xexc()}),
                                  {{"Description", &descriptionField<cipXNull>}},
                                  [](xobject* o, cipS11nWriter& w) {
                                      w.setString(names().Description,
                                                  cipXNull::cast(o)->getDescription());
                                  })))

STD_DESC(descXTypeMismatch,
         (exceptionDesc<cipXTypeMismatch>("cip:com.zerith.cipjava.XTypeMismatch_i",
                                          walkOf<cipXTypeMismatch>({xexc()}),
                                          {{"Description", &descriptionField<cipXTypeMismatch>},
                                           {"TypeName", TEXT_FIELD(cipXTypeMismatch, TypeName)},
                                           {"CipObject", ANY_FIELD(cipXTypeMismatch, CipObject)}},
                                          [](xobject* o, cipS11nWriter& w) {
                                              cipXTypeMismatch* e = cipXTypeMismatch::cast(o);
                                              w.setString(names().Description, e->getDescription());
                                              w.setString(names().TypeName, e->getTypeName());
                                              w.setAny(names().CipObject, e->getCipObject());
                                          })))

STD_DESC(descXInvalidArrayIndex,
         (exceptionDesc<cipXInvalidArrayIndex>(
             "cip:com.zerith.cipjava.XInvalidArrayIndex_i", walkOf<cipXInvalidArrayIndex>({xexc()}),
             {{"Description", &descriptionField<cipXInvalidArrayIndex>},
              {"CipObject", ANY_FIELD(cipXInvalidArrayIndex, CipObject)},
              {"Dimension", INT_FIELD(cipXInvalidArrayIndex, Dimension)},
              {"Index", INT_FIELD(cipXInvalidArrayIndex, Index)}},
             [](xobject* o, cipS11nWriter& w) {
                 cipXInvalidArrayIndex* e = cipXInvalidArrayIndex::cast(o);
                 w.setString(names().Description, e->getDescription());
                 w.setAny(names().CipObject, e->getCipObject());
                 w.setInt(names().Dimension, e->getDimension());
                 w.setInt(names().Index, e->getIndex());
             })))

STD_DESC(descXInvalidSeqIndex,
         (exceptionDesc<cipXInvalidSeqIndex>(
             "cip:com.zerith.cipjava.XInvalidSeqIndex_i", walkOf<cipXInvalidSeqIndex>({xexc()}),
             {{"Description", &descriptionField<cipXInvalidSeqIndex>},
              {"CipObject", ANY_FIELD(cipXInvalidSeqIndex, CipObject)},
              {"Index", INT_FIELD(cipXInvalidSeqIndex, Index)}},
             [](xobject* o, cipS11nWriter& w) {
                 cipXInvalidSeqIndex* e = cipXInvalidSeqIndex::cast(o);
                 w.setString(names().Description, e->getDescription());
                 w.setAny(names().CipObject, e->getCipObject());
                 w.setInt(names().Index, e->getIndex());
             })))

STD_DESC(descXInvalidDictIndex,
         (exceptionDesc<cipXInvalidDictIndex>(
             "cip:com.zerith.cipjava.XInvalidDictIndex_i", walkOf<cipXInvalidDictIndex>({xexc()}),
             {{"Description", &descriptionField<cipXInvalidDictIndex>},
              {"CipObject", ANY_FIELD(cipXInvalidDictIndex, CipObject)},
              {"Index", INT_FIELD(cipXInvalidDictIndex, Index)}},
             [](xobject* o, cipS11nWriter& w) {
                 cipXInvalidDictIndex* e = cipXInvalidDictIndex::cast(o);
                 w.setString(names().Description, e->getDescription());
                 w.setAny(names().CipObject, e->getCipObject());
                 w.setInt(names().Index, e->getIndex());
             })))

STD_DESC(descXInvalidDictKey,
         (exceptionDesc<cipXInvalidDictKey>(
             "cip:com.zerith.cipjava.XInvalidDictKey_i", walkOf<cipXInvalidDictKey>({xexc()}),
             {{"Description", &descriptionField<cipXInvalidDictKey>},
              {"CipObject", ANY_FIELD(cipXInvalidDictKey, CipObject)},
              {"Key", TEXT_FIELD(cipXInvalidDictKey, Key)}},
             [](xobject* o, cipS11nWriter& w) {
                 cipXInvalidDictKey* e = cipXInvalidDictKey::cast(o);
                 w.setString(names().Description, e->getDescription());
                 w.setAny(names().CipObject, e->getCipObject());
                 w.setString(names().Key, e->getKey());
             })))

STD_DESC(descXNegativeIndex,
         (exceptionDesc<cipXNegativeIndex>("cip:com.zerith.cipjava.XNegativeIndex_i",
                                           walkOf<cipXNegativeIndex>({xexc()}),
                                           {{"Description", &descriptionField<cipXNegativeIndex>},
                                            {"Index", INT_FIELD(cipXNegativeIndex, Index)}},
                                           [](xobject* o, cipS11nWriter& w) {
                                               cipXNegativeIndex* e = cipXNegativeIndex::cast(o);
                                               w.setString(names().Description,
                                                           e->getDescription());
                                               w.setInt(names().Index, e->getIndex());
                                           })))

STD_DESC(descXNotInitialized,
         (exceptionDesc<cipXNotInitialized>(
             "cip:com.zerith.cipjava.XNotInitialized_i", walkOf<cipXNotInitialized>({xexc()}),
             {{"Description", &descriptionField<cipXNotInitialized>}},
             [](xobject* o, cipS11nWriter& w) {
                 w.setString(names().Description, cipXNotInitialized::cast(o)->getDescription());
             })))

STD_DESC(descXRefCountable,
         (exceptionDesc<cipXRefCountable>("cip:com.zerith.cipjava.XRefCountable_i",
                                          walkOf<cipXRefCountable>({xexc()}),
                                          {{"Description", &descriptionField<cipXRefCountable>},
                                           {"CipObject", ANY_FIELD(cipXRefCountable, CipObject)}},
                                          [](xobject* o, cipS11nWriter& w) {
                                              cipXRefCountable* e = cipXRefCountable::cast(o);
                                              w.setString(names().Description, e->getDescription());
                                              w.setAny(names().CipObject, e->getCipObject());
                                          })))

STD_DESC(descXNativeException,
         (exceptionDesc<cipXNativeException>(
             "cip:com.zerith.cipjava.XNativeException_i", walkOf<cipXNativeException>({xexc()}),
             {{"Description", &descriptionField<cipXNativeException>},
              {"StringRep", TEXT_FIELD(cipXNativeException, StringRep)}},
             [](xobject* o, cipS11nWriter& w) {
                 cipXNativeException* e = cipXNativeException::cast(o);
                 w.setString(names().Description, e->getDescription());
                 w.setString(names().StringRep, e->getStringRep());
             })))

STD_DESC(descXConnectionClosed,
         (exceptionDesc<cipXConnectionClosed>(
             "cip:com.zerith.cipjava.XConnectionClosed_i", walkOf<cipXConnectionClosed>({xexc()}),
             {{"Description", &descriptionField<cipXConnectionClosed>}},
             [](xobject* o, cipS11nWriter& w) {
                 w.setString(names().Description, cipXConnectionClosed::cast(o)->getDescription());
             })))

STD_DESC(descXSerialization,
         (exceptionDesc<cipXSerialization>(
             "cip:com.zerith.cipjava.XSerialization_i", walkOf<cipXSerialization>({xexc()}),
             {{"Description", &descriptionField<cipXSerialization>},
              {"Source", OBJECT_FIELD(cipXSerialization, Source, cipXException)}},
             [](xobject* o, cipS11nWriter& w) {
                 cipXSerialization* e = cipXSerialization::cast(o);
                 w.setString(names().Description, e->getDescription());
                 w.setObject(names().Source, xAsObject(e->getSource().get()));
             })))

STD_DESC(descXSoapFault, (exceptionDesc<cipXSoapFault>(
                             "cip:com.zerith.cipjava.XSoapFault_i",
                             walkOf<cipXSoapFault>({xexc(), cipXSerialization::getClassRtti()}),
                             {{"Description", &descriptionField<cipXSoapFault>},
                              {"Source", OBJECT_FIELD(cipXSoapFault, Source, cipXException)},
                              {"FaultCode", TEXT_FIELD(cipXSoapFault, FaultCode)},
                              {"FaultString", TEXT_FIELD(cipXSoapFault, FaultString)},
                              {"FaultDetail", ANY_FIELD(cipXSoapFault, FaultDetail)}},
                             [](xobject* o, cipS11nWriter& w) {
                                 cipXSoapFault* e = cipXSoapFault::cast(o);
                                 w.setString(names().Description, e->getDescription());
                                 w.setObject(names().Source, xAsObject(e->getSource().get()));
                                 w.setString(names().FaultCode, e->getFaultCode());
                                 w.setString(names().FaultString, e->getFaultString());
                                 w.setAny(names().FaultDetail, e->getFaultDetail());
                             })))

STD_DESC(descXSoapTransport,
         (exceptionDesc<cipXSoapTransport>("cip:com.zerith.cipjava.XSoapTransport_i",
                                           walkOf<cipXSoapTransport>({xexc()}),
                                           {{"Description", &descriptionField<cipXSoapTransport>}},
                                           [](xobject* o, cipS11nWriter& w) {
                                               w.setString(
                                                   names().Description,
                                                   cipXSoapTransport::cast(o)->getDescription());
                                           })))

STD_DESC(descXSoapHttpTransport,
         (exceptionDesc<cipXSoapHttpTransport>(
             "cip:com.zerith.cipjava.XSoapHttpTransport_i",
             walkOf<cipXSoapHttpTransport>({xexc(), cipXSoapTransport::getClassRtti()}),
             {{"Description", &descriptionField<cipXSoapHttpTransport>},
              {"Status", INT_FIELD(cipXSoapHttpTransport, Status)},
              {"Reason", TEXT_FIELD(cipXSoapHttpTransport, Reason)}},
             [](xobject* o, cipS11nWriter& w) {
                 cipXSoapHttpTransport* e = cipXSoapHttpTransport::cast(o);
                 w.setString(names().Description, e->getDescription());
                 w.setInt(names().Status, e->getStatus());
                 w.setString(names().Reason, e->getReason());
             })))

// In the table's order.
const StdTypeRow kStdTypes[] = {
    {"cip:com.zerith.cipjava.XException_i", &descXException},
    {"cip:com.zerith.cipjava.XArgs_i", &descXArgs},
    {"cip:com.zerith.cipjava.XFunc_i", &descXFunc},
    {"cip:com.zerith.cipjava.XExternFunc_i", &descXExternFunc},
    {"cip:com.zerith.cipjava.XNull_i", &descXNull},
    {"cip:com.zerith.cipjava.XTypeMismatch_i", &descXTypeMismatch},
    {"cip:com.zerith.cipjava.XInvalidArrayIndex_i", &descXInvalidArrayIndex},
    {"cip:com.zerith.cipjava.XInvalidSeqIndex_i", &descXInvalidSeqIndex},
    {"cip:com.zerith.cipjava.XInvalidDictIndex_i", &descXInvalidDictIndex},
    {"cip:com.zerith.cipjava.XInvalidDictKey_i", &descXInvalidDictKey},
    {"cip:com.zerith.cipjava.XNegativeIndex_i", &descXNegativeIndex},
    {"cip:com.zerith.cipjava.XNotInitialized_i", &descXNotInitialized},
    {"cip:com.zerith.cipjava.XRefCountable_i", &descXRefCountable},
    {"cip:com.zerith.cipjava.XNativeException_i", &descXNativeException},
    {"cip:com.zerith.cipjava.XConnectionClosed_i", &descXConnectionClosed},
    {"cip:com.zerith.cipjava.XSerialization_i", &descXSerialization},
    {"cip:com.zerith.cipjava.XSoapFault_i", &descXSoapFault},
    {"cip:com.zerith.cipjava.XSoapTransport_i", &descXSoapTransport},
    {"cip:com.zerith.cipjava.XSoapHttpTransport_i", &descXSoapHttpTransport},
};

// ===========================================================================
// Standard collections
// ===========================================================================

template <class C>
void* createColl(cipS11nContext*) {
    return static_cast<void*>(C::create());
}
template <class C>
void* createCollCapacity(cipS11nContext*, int count) {
    return static_cast<void*>(C::createCapacity(count));
}
template <class C>
xobject* collToObject(void* p) {
    return static_cast<xobject*>(static_cast<C*>(p));
}

// Element kinds: how an element is read from the wire and written.
struct BoolKind {
    using V = unsigned char;
    static unsigned char parse(const xstring& t) { return cipWireParseBool(t); }
    static void write(cipS11nWriter& w, const xstring& n, unsigned char v) { w.setBool(n, v); }
};
struct IntKind {
    using V = int32_t;
    static int32_t parse(const xstring& t) { return cipWireParseInt(t); }
    static void write(cipS11nWriter& w, const xstring& n, int32_t v) { w.setInt(n, v); }
};
struct RealKind {
    using V = double;
    static double parse(const xstring& t) { return cipWireParseReal(t); }
    static void write(cipS11nWriter& w, const xstring& n, double v) { w.setReal(n, v); }
};
struct StringKind {
    using V = xstring;
    static const xstring& parse(const xstring& t) { return t; }
    static void write(cipS11nWriter& w, const xstring& n, const xstring& v) { w.setString(n, v); }
};
struct AnyKind {
    using V = xany;
    static void write(cipS11nWriter& w, const xstring& n, const xany& v) { w.setAny(n, v); }
};

template <class C, class K>
void writeSequence(xobject* obj, cipS11nWriter& w) {
    C* seq = C::cast(obj);
    const int n = seq->length();
    for (int i = 0; i < n; ++i)
        K::write(w, names().empty, seq->get(i));
}

template <class C, class K>
void writeDictionary(xobject* obj, cipS11nWriter& w) {
    C* dict = C::cast(obj);
    const int n = dict->count();
    for (int i = 0; i < n; ++i) {
        xstring key;
        typename K::V value{};
        if (!dict->getKeyAt(i, &key) || !dict->getAt(i, &value))
            continue;
        w.beginEntry();
        w.setString(names().key, key);
        K::write(w, names().value, value);
        w.endEntry();
    }
}

template <class C, class K>
cipS11nRtti* textSequence(const char* wire) {
    xrtti* rtti = C::getClassRtti();
    auto* d = new cipS11nRttiSequence(
        rtti, wire, &createColl<C>, &collToObject<C>, &createCollCapacity<C>,
        static_cast<cipS11nElementTextSetter>([](void* p, int index, xstring& text) {
            static_cast<C*>(p)->set(index, K::parse(text));
        }));
    d->setContentS11nHandler(&writeSequence<C, K>);
    return attach(d, rtti);
}

template <class C, class K>
cipS11nRtti* textDictionary(const char* wire, const char* entryWire, xrtti* valueRtti,
                            cipS11nRttiDictEntry** entryOut) {
    xrtti* rtti = C::getClassRtti();
    auto* entry = new cipS11nRttiDictEntry(valueRtti, entryWire, "key", "value");
    auto* d = new cipS11nRttiDictionary(
        rtti, wire, entry, &createColl<C>, &collToObject<C>, &createCollCapacity<C>,
        static_cast<cipS11nEntryTextSetter>([](void* p, const char* key, xstring& text) {
            static_cast<C*>(p)->set(key, K::parse(text));
        }));
    d->setContentS11nHandler(&writeDictionary<C, K>);
    *entryOut = entry;
    return attach(d, rtti);
}

cipS11nRtti* anySequence(const char* wire) {
    using C = xanysequence;
    xrtti* rtti = C::getClassRtti();
    auto* d = new cipS11nRttiSequence(
        rtti, wire, &createColl<C>, &collToObject<C>, &createCollCapacity<C>,
        static_cast<cipS11nElementValueSetter>([](void* p, int index, xany value) {
            static_cast<C*>(p)->set(index, std::move(value));
        }));
    d->setContentS11nHandler(&writeSequence<C, AnyKind>);
    return attach(d, rtti);
}

cipS11nRtti* anyDictionary(const char* wire, const char* entryWire,
                           cipS11nRttiDictEntry** entryOut) {
    using C = xanydictionary;
    xrtti* rtti = C::getClassRtti();
    auto* entry = new cipS11nRttiDictEntry(cipGetRtti_any(), entryWire, "key", "value");
    auto* d = new cipS11nRttiDictionary(
        rtti, wire, entry, &createColl<C>, &collToObject<C>, &createCollCapacity<C>,
        static_cast<cipS11nEntryValueSetter>([](void* p, const char* key, xany value) {
            static_cast<C*>(p)->set(key, std::move(value));
        }));
    d->setContentS11nHandler(&writeDictionary<C, AnyKind>);
    *entryOut = entry;
    return attach(d, rtti);
}

struct StdCollections {
    cipS11nRtti* seq[5];
    cipS11nRtti* dict[5];
    cipS11nRttiDictEntry* entry[5];
};

const StdCollections& collections() {
    static const StdCollections* c = [] {
        auto* s = new StdCollections();
        s->seq[0] = textSequence<xboolsequence, BoolKind>("cip:com.zerith.cipjava.booleanseq_i");
        s->seq[1] = textSequence<xintsequence, IntKind>("cip:com.zerith.cipjava.intseq_i");
        s->seq[2] = textSequence<xrealsequence, RealKind>("cip:com.zerith.cipjava.realseq_i");
        s->seq[3] = textSequence<xstringsequence, StringKind>("cip:com.zerith.cipjava.stringseq_i");
        s->seq[4] = anySequence("cip:com.zerith.cipjava.anyseq_i");
        s->dict[0] = textDictionary<xbooldictionary, BoolKind>(
            "cip:com.zerith.cipjava.booleandict_i",
            "cip:com.zerith.Implementation.cipjava.booleandictEntry_i", cipGetRtti_bool(),
            &s->entry[0]);
        s->dict[1] = textDictionary<xrealdictionary, RealKind>(
            "cip:com.zerith.cipjava.realdict_i",
            "cip:com.zerith.Implementation.cipjava.realdictEntry_i", cipGetRtti_real(),
            &s->entry[1]);
        s->dict[2] = textDictionary<xintdictionary, IntKind>(
            "cip:com.zerith.cipjava.intdict_i",
            "cip:com.zerith.Implementation.cipjava.intdictEntry_i", cipGetRtti_int(), &s->entry[2]);
        s->dict[3] = textDictionary<xstringdictionary, StringKind>(
            "cip:com.zerith.cipjava.stringdict_i",
            "cip:com.zerith.Implementation.cipjava.stringdictEntry_i", cipGetRtti_string(),
            &s->entry[3]);
        s->dict[4] =
            anyDictionary("cip:com.zerith.cipjava.anydict_i",
                          "cip:com.zerith.Implementation.cipjava.anydictEntry_i", &s->entry[4]);
        return s;
    }();
    return *c;
}

std::string localName(const char* wire) {
    std::string w = wire;
    auto colon = w.find(':');
    return colon == std::string::npos ? w : w.substr(colon + 1);
}

void registerAll() {
    // The RPC layer's exceptions, empty namespace, then their reflection
    // descriptors in order.
    cipS11nRttiRegisterType("", "XRpc", cipGetS11nRtti_XRpc());
    cipS11nRttiRegisterType("", "XRpcCip", cipGetS11nRtti_XRpcCip());
    cipXRpc::getClassRtti();
    cipXRpcCip::getClassRtti();
    cipRpcProxyTest::getClassRtti();

    // Standard exception and call types.
    cipS11nRttiRegisterUri("cip", kCipUri);
    for (const StdTypeRow& row : kStdTypes)
        cipS11nRttiRegisterType(kCipUri, localName(row.wireName).c_str(), row.get());

    // Standard collections.
    cipS11nRttiRegisterUri("cip", kCipUri);
    const StdCollections& c = collections();
    cipS11nRtti* const elementTypes[] = {cipS11nGetRtti_xbool(), cipS11nGetRtti_xint(),
                                         cipS11nGetRtti_xreal(), cipS11nGetRtti_xstring(),
                                         cipS11nGetRtti_xany()};
    for (int i = 0; i < 5; ++i) {
        cipS11nRttiRegisterType(kCipUri, localName(c.seq[i]->getWireName()).c_str(), c.seq[i]);
        cipS11nRttiRegisterDefaultDataColType(elementTypes[i]->getS11nQName(), c.seq[i]);
    }
    for (int i = 0; i < 5; ++i) {
        cipS11nRttiRegisterType(kCipUri, localName(c.dict[i]->getWireName()).c_str(), c.dict[i]);
        cipS11nRttiRegisterType(kCipUri, localName(c.entry[i]->getWireName()).c_str(), c.entry[i]);
        cipS11nRttiRegisterDefaultDataColType(c.entry[i]->getS11nQName(), c.dict[i]);
    }
}

// Load-time registration: one initialiser for the library.
struct LoadTimeRegistration {
    LoadTimeRegistration() { ciprpctypesRegister(); }
} sLoadTimeRegistration;

}  // namespace

void ciprpctypesRegister() {
    static std::once_flag once;
    std::call_once(once, registerAll);
}

const char* cipStdWireNamespace() { return kCipUri; }
