// Wire descriptors: the object model's standard sequences and dictionaries
// under the prefix "cip"; the RPC layer's two exceptions ("XRpc", "XRpcCip",
// empty namespace) and the standard exception and call types come from their
// tables (xrpc_stdwire.cpp, xexception_stdwire.cpp) and are registered here.
//
// Divisions: the standard collections; registration at load.
//
// Text from the wire that does not convert raises cipXTypeMismatch ("int",
// "bool", "real") and sets nothing.

#include "ciprpctypes/cipwiretypes.h"
#include "ciprpctypes/ciprpctypes_i.h"
#include "xexception_stdwire.h"
#include "xrpc_stdwire.h"

#include "cipsoap/s11n.h"
#include "cipsoap/wirerecord.h"
#include "xobject/xcollections.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

// Builds wire descriptors for the standard sequences and dictionaries and registers them, with the
// tables' exception and call types, once per process. Each element kind supplies parsing and
// writing, and the sequence and dictionary templates turn a kind into the callbacks its descriptor
// holds: one creates the collection, one sets an element, one writes it out. The descriptors live
// in one shared table that registerAll walks, entering each under its namespace and local name and
// as the default collection for its element or entry type. A load-time object and the public XRpc
// getters all go through the same once-guarded entry point, so whichever comes first does the
// work.
const char kCipUri[] = "http://localhost/encodings/2003/cip/";

// Element and entry field names, built once.
struct FieldNames {
    xstring key{"key"}, value{"value"}, empty{""};
};
// Allocated once and not deleted, so the names stay usable while other static objects are
// destroyed at exit.
const FieldNames& names() {
    static const FieldNames* n = new FieldNames();
    return *n;
}

// ===========================================================================
// Standard collections
// ===========================================================================

// Element kinds: how an element is read from the wire and written.
struct BoolKind {
    using V = unsigned char;
    // The text setters call parse before they touch the collection, so a conversion that throws
    // leaves the element as it was. V is the type writeDictionary reads a value into.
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
    // Hands back the argument itself, so the setter gets the text without an extra copy here. The
    // reference is good only as long as t is.
    static const xstring& parse(const xstring& t) { return t; }
    static void write(cipS11nWriter& w, const xstring& n, const xstring& v) { w.setString(n, v); }
};
struct AnyKind {
    using V = xany;
    // There is no parse: an xany arrives as a finished value through the value setters, so this
    // kind serves only the writing side.
    static void write(cipS11nWriter& w, const xstring& n, const xany& v) { w.setAny(n, v); }
};

// Elements go out in index order under the empty name, since a sequence element is known by its
// position alone.
template <class C, class K>
void writeSequence(xobject* obj, cipS11nWriter& w) {
    C* seq = C::cast(obj);
    const int n = seq->length();
    for (int i = 0; i < n; ++i)
        K::write(w, names().empty, seq->peek(i));  // where it lies: a long text is not copied
}

template <class C, class K>
void writeDictionary(xobject* obj, cipS11nWriter& w) {
    C* dict = C::cast(obj);
    const int n = dict->count();
    for (int i = 0; i < n; ++i) {
        // Key and value are declared inside the loop, so each entry starts from empty ones and
        // nothing carries over from the entry before.
        xstring key;
        typename K::V value{};
        // Both reads come before beginEntry, so an index that yields no key or no value is left
        // out whole instead of leaving an entry open or half filled.
        if (!dict->getKeyAt(i, &key) || !dict->getAt(i, &value))
            continue;
        w.beginEntry();
        w.setString(names().key, key);
        K::write(w, names().value, value);
        w.endEntry();
    }
}

// For kinds that are converted from text. The setter has no captures and gets the collection as
// void*; the static_cast adjusts nothing, so p must be the address of the C itself, not of one of
// its bases.
template <class C, class K>
cipS11nRtti* textSequence(const char* wire) {
    return cipWireBuildSequence(
        C::getClassRtti(), wire, &cipWireCollectionCreate<C>, &cipWireToObject<C>,
        &cipWireCollectionCreateCapacity<C>,
        static_cast<cipS11nElementTextSetter>([](void* p, int index, xstring& text) {
            static_cast<C*>(p)->set(index, K::parse(text));
        }),
        &writeSequence<C, K>);
}

// The entry descriptor is made first because the dictionary's descriptor is built from it. It is
// also passed out through entryOut, as registerAll registers it under a name of its own.
template <class C, class K>
cipS11nRtti* textDictionary(const char* wire, const char* entryWire, xrtti* valueRtti,
                            cipS11nRttiDictEntry** entryOut) {
    *entryOut = cipWireBuildEntry(valueRtti, entryWire);
    return cipWireBuildDictionary(
        C::getClassRtti(), wire, *entryOut, &cipWireCollectionCreate<C>, &cipWireToObject<C>,
        &cipWireCollectionCreateCapacity<C>,
        static_cast<cipS11nEntryTextSetter>([](void* p, const char* key, xstring& text) {
            static_cast<C*>(p)->set(key, K::parse(text));
        }),
        &writeDictionary<C, K>);
}

cipS11nRtti* anySequence(const char* wire) {
    using C = xanysequence;
    return cipWireBuildSequence(
        C::getClassRtti(), wire, &cipWireCollectionCreate<C>, &cipWireToObject<C>,
        &cipWireCollectionCreateCapacity<C>,
        static_cast<cipS11nElementValueSetter>([](void* p, int index, xany value) {
            // The value is already an xany of the setter's own, so it is moved into the sequence.
            static_cast<C*>(p)->set(index, std::move(value));
        }),
        &writeSequence<C, AnyKind>);
}

cipS11nRtti* anyDictionary(const char* wire, const char* entryWire,
                           cipS11nRttiDictEntry** entryOut) {
    using C = xanydictionary;
    *entryOut = cipWireBuildEntry(cipGetRtti_any(), entryWire);
    // Same shape as textDictionary, but with a value setter in place of a text setter, and with
    // the entry's value type fixed to any.
    return cipWireBuildDictionary(
        C::getClassRtti(), wire, *entryOut, &cipWireCollectionCreate<C>, &cipWireToObject<C>,
        &cipWireCollectionCreateCapacity<C>,
        static_cast<cipS11nEntryValueSetter>([](void* p, const char* key, xany value) {
            static_cast<C*>(p)->set(key, std::move(value));
        }),
        &writeDictionary<C, AnyKind>);
}

// dict[i] and entry[i] belong together, but seq[i] and dict[i] need not: index 1 is int among the
// sequences and real among the dictionaries, index 2 the reverse.
struct StdCollections {
    cipS11nRtti* seq[5];
    cipS11nRtti* dict[5];
    cipS11nRttiDictEntry* entry[5];
};

// The static's initialiser runs once even with several threads calling, and the table is kept for
// the life of the process because registered descriptors point into it.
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

// Cuts at the first colon: "cip:com.zerith.cipjava.intseq_i" gives "com.zerith.cipjava.intseq_i".
// A name without a colon comes back whole.
std::string localName(const char* wire) {
    std::string w = wire;
    auto colon = w.find(':');
    return colon == std::string::npos ? w : w.substr(colon + 1);
}

void registerAll() {
    // The RPC layer's exceptions, empty namespace, then its reflection
    // descriptors in order.
    registerS11n_xrpc();
    registerTypes_xrpc();

    // Standard exception and call types.
    registerS11n_xexception();

    // Standard collections.
    cipS11nRttiRegisterUri("cip", kCipUri);
    const StdCollections& c = collections();
    // Must keep the order of seq (bool, int, real, string, any), because the loop below pairs the
    // two by index. A swap would make the wrong sequence the default for a type.
    cipS11nRtti* const elementTypes[] = {cipS11nGetRtti_xbool(), cipS11nGetRtti_xint(),
                                         cipS11nGetRtti_xreal(), cipS11nGetRtti_xstring(),
                                         cipS11nGetRtti_xany()};
    for (int i = 0; i < 5; ++i) {
        // Types are keyed by the URI and the local name, not by the prefix. The temporary string
        // lives until the end of this statement.
        cipS11nRttiRegisterType(kCipUri, localName(c.seq[i]->getWireName()).c_str(), c.seq[i]);
        cipS11nRttiRegisterDefaultDataColType(elementTypes[i]->getS11nQName(), c.seq[i]);
    }
    for (int i = 0; i < 5; ++i) {
        cipS11nRttiRegisterType(kCipUri, localName(c.dict[i]->getWireName()).c_str(), c.dict[i]);
        cipS11nRttiRegisterType(kCipUri, localName(c.entry[i]->getWireName()).c_str(), c.entry[i]);
        // A dictionary's element is its entry, so the entry's qualified name leads to the
        // dictionary as the element's name leads to the sequence above.
        cipS11nRttiRegisterDefaultDataColType(c.entry[i]->getS11nQName(), c.dict[i]);
    }
}

// Load-time registration: one initialiser for the library.
struct LoadTimeRegistration {
    // Harmless if an initialiser elsewhere has already asked for a descriptor: the once flag makes
    // this call do nothing.
    LoadTimeRegistration() { ciprpctypesRegister(); }
} sLoadTimeRegistration;

}  // namespace

// Other threads wait here until the first call has finished, and if registerAll throws, the next
// call tries again. Nothing under registerAll may call back into this function or the XRpc
// getters, since entering the same flag again can deadlock.
void ciprpctypesRegister() {
    static std::once_flag once;
    std::call_once(once, registerAll);
}

const char* cipStdWireNamespace() { return kCipUri; }

// Registers first, so the lookup also works from a static initialiser that runs before this
// library's own.
cipS11nRtti* cipGetS11nRtti_XRpc() {
    ciprpctypesRegister();
    return cipS11nRttiFindType("", "XRpc");
}

cipS11nRtti* cipGetS11nRtti_XRpcCip() {
    ciprpctypesRegister();
    return cipS11nRttiFindType("", "XRpcCip");
}
