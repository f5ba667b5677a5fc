// The wire descriptors' builders and field-text conversions (see wirerecord.h).
#include "cipsoap/wirerecord.h"

#include "cipsoap/s11ntext.h"

#include <cstring>

// Converts field texts for the wire descriptors and builds those descriptors from tables of field
// rows. The parse functions use the text conversions and turn their false result into a type
// mismatch error. The record and union builders let cipWirePairFields match table rows with the
// attributes of the run-time types, and the record, union and array builders finish in
// cipWireAttach, which ties the descriptor to its type.
std::int32_t cipWireParseInt(const xstring& text) {
    int v = 0;
    if (!cipS11nStringToInt(text.c_str(), &v))
        cipXTypeMismatch::Throw("int", xany(text));
    return v;
}

unsigned char cipWireParseBool(const xstring& text) {
    unsigned char v = 0;
    // The conversion leaves v alone on failure, and the throw keeps that 0 from being returned as
    // if it had been read.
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

int rowNamed(const cipWireFieldRow* rows, int nrows, const char* name) {
    for (int r = 0; r < nrows; ++r) {
        // Names have to match exactly, including case. If two rows share a name, the first one is
        // used.
        if (std::strcmp(name, rows[r].name) == 0)
            return r;
    }
    return -1;
}

}  // namespace

cipS11nRttiAttributeList* cipWirePairFields(xrtti* const* walk, int nwalk,
                                            const cipWireFieldRow* rows, int nrows,
                                            std::vector<int>* rowOf) {
    // With no rows there is no list at all, and rowOf is left as it was.
    if (nrows <= 0)
        return nullptr;
    std::vector<cipS11nRttiAttribute*> attrs;
    std::vector<int> taken;
    for (int w = 0; w < nwalk; ++w) {
        // Only structs and unions have attributes to pair. For another type rec stays null and the
        // loop below does nothing.
        xrttirecord* rec = xrttistruct::cast(walk[w]);
        if (!rec)
            rec = xrttiunion::cast(walk[w]);
        for (int i = 0; rec && i < rec->getAttributeCount(); ++i) {
            xrttiattr* a = rec->getAttribute(i);
            const int r = rowNamed(rows, nrows, a->getName());
            // An attribute without a row is left out, and so is a row without an attribute.
            if (r < 0)
                continue;
            bool seen = false;
            for (int t : taken)
                seen = seen || t == r;
            // A row is used once, so when two types in the walk have an attribute of the same
            // name, the earlier type supplies it.
            if (seen)
                continue;
            taken.push_back(r);
            attrs.push_back(rows[r].make(a, rows[r].name));
        }
    }
    // The list follows the order of the attributes, not of the rows. If the rows are a, b, c and
    // the type declares c and then a, rowOf becomes 2, 0.
    if (rowOf)
        *rowOf = taken;
    return new cipS11nRttiAttributeList(static_cast<int>(attrs.size()), attrs.data());
}

cipS11nRtti* cipWireAttach(cipS11nRtti* desc, xrtti* rtti, cipS11nContentHandlerRef writer) {
    // The handler is set before the descriptor is registered, so a lookup by the key finds it with
    // its writer in place.
    desc->setContentS11nHandler(writer);
    cipRttiAddUserData(rtti, CIPS11N_USERDATA_KEY, desc);
    return desc;
}

cipS11nRtti* cipWireBuildRecord(cipWireRecordKind kind, xrtti* const* walk, int nwalk,
                                const char* wireName, const cipWireFieldRow* rows, int nrows,
                                cipS11nCreate create, cipS11nToObject toObject,
                                cipS11nContentHandlerRef writer) {
    cipS11nRttiAttributeList* list = cipWirePairFields(walk, nwalk, rows, nrows);
    // The descriptor belongs to the last type of the walk, so nwalk has to be at least 1.
    xrtti* rtti = walk[nwalk - 1];
    cipS11nRtti* desc =
        kind == cipWireRecordKind::Exception
            ? static_cast<cipS11nRtti*>(
                  new cipS11nRttiException(rtti, wireName, list, create, toObject, false))
            : new cipS11nRttiInterface(rtti, wireName, list, create, toObject, false);
    return cipWireAttach(desc, rtti, writer);
}

cipS11nRtti* cipWireBuildUnion(xrtti* rtti, const char* wireName, const cipWireFieldRow* rows,
                               int nrows, int first, cipS11nCreate create, cipS11nToObject toObject,
                               cipS11nDiscrSetter setDiscr, cipS11nContentHandlerRef writer) {
    std::vector<int> rowOf;
    cipS11nRttiAttributeList* list = cipWirePairFields(&rtti, 1, rows, nrows, &rowOf);
    auto* desc = new cipS11nRttiUnion(rtti, wireName, list, create, toObject, false, setDiscr);
    // The reader selects a member by the discriminator of its row.
    std::vector<int> discrs;
    // Turns each row index into a discriminator in the order of the list. With first = 1 and rowOf
    // = 2, 0 the members get 3 and 1, so the rows have to stand in discriminator order without
    // gaps.
    for (int r : rowOf)
        discrs.push_back(first + r);
    desc->setMemberDiscriminators(discrs.data(), static_cast<int>(discrs.size()));
    return cipWireAttach(desc, rtti, writer);
}

cipS11nRttiDictEntry* cipWireBuildEntry(xrtti* valueRtti, const char* entryWireName) {
    // The entry is not attached to valueRtti, which describes the value alone and not the pair.
    return new cipS11nRttiDictEntry(valueRtti, entryWireName, "key", "value");
}

cipS11nRtti* cipWireBuildArray(xrtti* rtti, const char* wireName, cipS11nCreate create,
                               cipS11nToObject toObject, cipS11nArrayTextSetter setElement,
                               cipS11nContentHandlerRef writer) {
    return cipWireAttach(new cipS11nRttiArray(rtti, wireName, create, toObject, setElement), rtti,
                         writer);
}
