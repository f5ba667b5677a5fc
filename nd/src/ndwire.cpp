// The descriptor builders of the neutral-data wire bindings (see ndwire.h).
#include "nd/ndwire.h"

#include <cstring>
#include <vector>

namespace {

// The field-table row of a name, or -1.
int rowOf(const cipWireFieldRow* fields, int nfields, const char* name) {
    for (int f = 0; f < nfields; ++f) {
        if (std::strcmp(name, fields[f].name) == 0)
            return f;
    }
    return -1;
}

// Pairs the field table with the attributes of each walked descriptor, in
// the descriptors' order, and answers the number of slots filled. A slot is
// taken by the first attribute of a field's name; a later one of the same
// name is dropped, so the table never overflows.
int pairFields(xrtti* const* walk, int nwalk, const cipWireFieldRow* fields,
               cipS11nRttiAttribute** table, int nfields) {
    int count = 0;
    for (int w = 0; w < nwalk; ++w) {
        xrttirecord* rec = xrttistruct::cast(walk[w]);
        if (!rec)
            rec = xrttiunion::cast(walk[w]);
        for (int i = 0; rec && i < rec->getAttributeCount(); ++i) {
            xrttiattr* a = rec->getAttribute(i);
            const int f = rowOf(fields, nfields, a->getName());
            if (f < 0)
                continue;
            bool taken = false;
            for (int k = 0; k < count && !taken; ++k)
                taken = std::strcmp(table[k]->getName(), fields[f].name) == 0;
            if (!taken)
                table[count++] = fields[f].make(a, fields[f].name);
        }
    }
    return count;
}

cipS11nRttiAttributeList* listOf(cipS11nRttiAttribute** table, int count, int nfields) {
    return nfields ? new cipS11nRttiAttributeList(count, table) : nullptr;
}

}  // namespace

cipS11nRtti* ndBuildStruct(xrtti* const* walk, int nwalk, const char* wireName,
                           const cipWireFieldRow* fields, cipS11nRttiAttribute** table, int nfields,
                           cipS11nCreate create, cipS11nToObject toObject,
                           cipS11nContentHandlerRef writer) {
    const int count = pairFields(walk, nwalk, fields, table, nfields);
    xrtti* rtti = walk[nwalk - 1];
    return rpcWireAttach(new cipS11nRttiInterface(rtti, wireName, listOf(table, count, nfields),
                                                  create, toObject, false),
                         rtti, writer);
}

cipS11nRtti* ndBuildUnion(xrtti* rtti, const char* wireName, const cipWireFieldRow* fields,
                          cipS11nRttiAttribute** table, int nfields, int first,
                          cipS11nCreate create, cipS11nToObject toObject,
                          cipS11nDiscrSetter setDiscr, cipS11nContentHandlerRef writer) {
    const int count = pairFields(&rtti, 1, fields, table, nfields);
    auto* desc = new cipS11nRttiUnion(rtti, wireName, listOf(table, count, nfields), create,
                                      toObject, false, setDiscr);
    // The reader selects a member by the discriminator of its field-table row.
    std::vector<int> discrs;
    for (int k = 0; k < count; ++k)
        discrs.push_back(first + rowOf(fields, nfields, table[k]->getName()));
    desc->setMemberDiscriminators(discrs.data(), count);
    return rpcWireAttach(desc, rtti, writer);
}
