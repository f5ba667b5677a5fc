#pragma once
// The wire descriptors' builders, the one family every generated wire source
// and the hand-written standard types use: records (structs, exceptions and
// values of the interface kind), unions, sequences, dictionaries with their
// entries, and arrays; and the field-text conversions.
//
// Pairing rule: a record's or union's fields are the attributes of its walked
// reflection descriptors, from the most basic descriptor down, each in its
// descriptor's order, that a row of the field table names, each name once, in
// its most basic place.
//
// Every descriptor is attached to its reflection descriptor under "s11n_K01"
// with its content writer and kept for the process. A descriptor's create
// callback answers the new object as a pointer to its class T, passed as
// void*; every setter of that descriptor casts it back to T.

#include "cipsoap/s11n.h"
#include "xobject/xexception.h"

#include <cstdint>
#include <vector>

// A field's text converted to its kind; text that does not convert raises
// cipXTypeMismatch with "int", "bool" or "real" and the text.
std::int32_t cipWireParseInt(const xstring& text);
unsigned char cipWireParseBool(const xstring& text);
double cipWireParseReal(const xstring& text);

// ===========================================================================
// Field tables
// ===========================================================================

// One row of a field table: a serialised field's name and the maker of its
// attribute, given the reflection attribute the pairing rule found for it.
struct cipWireFieldRow {
    const char* name;
    cipS11nRttiAttribute* (*make)(xrttiattr* attr, const char* name);
};

template <cipS11nTextSetter S>
cipS11nRttiAttribute* cipWireTextField(xrttiattr* a, const char* n) {
    return new cipS11nRttiAttribute(a, n, S);
}
template <cipS11nValueSetter S>
cipS11nRttiAttribute* cipWireValueField(xrttiattr* a, const char* n) {
    return new cipS11nRttiAttribute(a, n, S);
}
template <cipS11nObjectSetter S>
cipS11nRttiAttribute* cipWireObjectField(xrttiattr* a, const char* n) {
    return new cipS11nRttiAttribute(a, n, S);
}

// The fields the pairing rule gives, made by their rows; rowOf (when given)
// gets each field's row index. No rows give no list at all.
cipS11nRttiAttributeList* cipWirePairFields(xrtti* const* walk, int nwalk,
                                            const cipWireFieldRow* rows, int nrows,
                                            std::vector<int>* rowOf = nullptr);

// ===========================================================================
// Builders
// ===========================================================================

// Sets the content writer and attaches desc to rtti; answers desc.
cipS11nRtti* cipWireAttach(cipS11nRtti* desc, xrtti* rtti, cipS11nContentHandlerRef writer);

enum class cipWireRecordKind { Value, Exception };

// A record over the reflection descriptors of walk (the most basic first, the
// type's own last).
cipS11nRtti* cipWireBuildRecord(cipWireRecordKind kind, xrtti* const* walk, int nwalk,
                                const char* wireName, const cipWireFieldRow* rows, int nrows,
                                cipS11nCreate create, cipS11nToObject toObject,
                                cipS11nContentHandlerRef writer);
// A union: its members paired as a record's fields; the member of row i is
// selected by the discriminator first + i.
cipS11nRtti* cipWireBuildUnion(xrtti* rtti, const char* wireName, const cipWireFieldRow* rows,
                               int nrows, int first, cipS11nCreate create, cipS11nToObject toObject,
                               cipS11nDiscrSetter setDiscr, cipS11nContentHandlerRef writer);

// A sequence or dictionary; Setter is one of the descriptor's setter variants
// (text, const text, object or value).
template <class Setter>
cipS11nRtti* cipWireBuildSequence(xrtti* rtti, const char* wireName, cipS11nCreate create,
                                  cipS11nToObject toObject, cipS11nCreateCapacity createCapacity,
                                  Setter setElement, cipS11nContentHandlerRef writer) {
    return cipWireAttach(
        new cipS11nRttiSequence(rtti, wireName, create, toObject, createCapacity, setElement), rtti,
        writer);
}
template <class Setter>
cipS11nRtti* cipWireBuildDictionary(xrtti* rtti, const char* wireName, cipS11nRttiDictEntry* entry,
                                    cipS11nCreate create, cipS11nToObject toObject,
                                    cipS11nCreateCapacity createCapacity, Setter setEntry,
                                    cipS11nContentHandlerRef writer) {
    return cipWireAttach(new cipS11nRttiDictionary(rtti, wireName, entry, create, toObject,
                                                   createCapacity, setEntry),
                         rtti, writer);
}
// A dictionary's entries: the value type, the entry's wire name (empty: none)
// and the tags "key" and "value".
cipS11nRttiDictEntry* cipWireBuildEntry(xrtti* valueRtti, const char* entryWireName);
cipS11nRtti* cipWireBuildArray(xrtti* rtti, const char* wireName, cipS11nCreate create,
                               cipS11nToObject toObject, cipS11nArrayTextSetter setElement,
                               cipS11nContentHandlerRef writer);

// ===========================================================================
// Callbacks of a class T
// ===========================================================================

template <class T>
void* cipWireCreate(cipS11nContext* ctx) {
    return static_cast<void*>(T::_s11n_create(ctx));
}
template <class T>
xobject* cipWireToObject(void* p) {
    return p ? static_cast<xobject*>(static_cast<T*>(p)) : nullptr;
}
// A collection class C: created empty or with room for count items.
template <class C>
void* cipWireCollectionCreate(cipS11nContext*) {
    return static_cast<void*>(C::create());
}
template <class C>
void* cipWireCollectionCreateCapacity(cipS11nContext*, int count) {
    return static_cast<void*>(C::createCapacity(count));
}
