// Descriptor building and the other out-of-line helpers of the bindings.
#include "appadapter_i/binding.h"

#include <vector>

xrttiobject* bindBuildStruct(xrttistruct*& cache, const char* name, xrttiobject* (*base)(),
                             const bindAttrRow* attrs, int nattrs) {
    if (cache)
        return cache;
    // Cached before anything else: a type reached again while its bases or
    // attributes are being built gets this (unfinished) descriptor.
    cache = new xrttistruct();
    xrttistruct* desc = cache;
    xrttiobject* bases[1] = {nullptr};
    if (base)
        bases[0] = base();
    std::vector<xrttiattr*> list;
    list.reserve(static_cast<std::size_t>(nattrs));
    for (int i = 0; i < nattrs; ++i)
        list.push_back(
            new xrttiattr(attrs[i].name, attrs[i].type(), attrs[i].flag, attrs[i].getter));
    desc->initializeRttiStruct(name, 1, base ? 1 : 0, base ? bases : nullptr, nattrs,
                               nattrs ? list.data() : nullptr);
    cipRttiAddToMap(desc);
    return desc;
}

xrttiobject* bindBuildSeq(xrttisequence*& cache, const char* name, xrtti* (*element)(),
                          xrttiSeqCount count, xrttiSeqAt at) {
    if (cache)
        return cache;
    cache = new xrttisequence();
    xrttisequence* desc = cache;
    desc->initializeRttiSeq(name, 1, element(), 0, count, at);
    cipRttiAddToMap(desc);
    return desc;
}

xrttiobject* bindBuildDict(xrttidictionary*& cache, const char* name, xrtti* (*value)(),
                           xrttiDictCount count, xrttiDictFind find, xrttiDictKeyAt keyAt,
                           xrttiDictValueAt valueAt) {
    if (cache)
        return cache;
    cache = new xrttidictionary();
    xrttidictionary* desc = cache;
    desc->initializeRttiDict(name, 1, value(), 0, count, find, keyAt, valueAt);
    cipRttiAddToMap(desc);
    return desc;
}

// The object travels with the exception only when someone already counts
// it: the exception's reference must not be the one that frees it.
void bindCastFailed(const char* typeName, xobject* obj) {
    cipXTypeMismatch::Throw(typeName, xCarriedObject(obj));
}

void bindNotImplemented(const char* unit, int line) { _btkAbort("Not implemented", unit, line); }
