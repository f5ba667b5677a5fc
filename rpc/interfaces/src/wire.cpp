// The out-of-line helpers of the generated wire descriptors.
#include "rpcinterfaces/wire.h"

#include <cstring>
#include <vector>

const xstring& rpcWireDescriptionName() {
    static const xstring kName("Description");
    return kName;
}

const xstring& rpcWireItemName() {
    static const xstring kName("");
    return kName;
}

cipS11nRtti* rpcWireAttach(cipS11nRtti* desc, xrtti* rtti, cipS11nContentHandlerRef writer) {
    desc->setContentS11nHandler(writer);
    cipRttiAddUserData(rtti, CIPS11N_USERDATA_KEY, desc);
    return desc;
}

namespace {

cipS11nRttiAttribute* makeAttribute(xrttiattr* attr, const rpcWireField& f) {
    if (f.set.text)
        return new cipS11nRttiAttribute(attr, f.name, f.set.text);
    if (f.set.value)
        return new cipS11nRttiAttribute(attr, f.name, f.set.value);
    return new cipS11nRttiAttribute(attr, f.name, f.set.object);
}

}  // namespace

cipS11nRtti* rpcWireBuildRecord(bool exception, const xrtti* const* walk, int nwalk,
                                const char* wireName, const rpcWireField* fields, int nfields,
                                cipS11nCreate create, cipS11nToObject toObject,
                                cipS11nContentHandlerRef writer) {
    // The list follows the reflection attributes; a name the builder does not
    // know is left out.
    std::vector<cipS11nRttiAttribute*> attrs;
    for (int w = 0; w < nwalk; ++w) {
        const auto* s = xrttistruct::cast(const_cast<xrtti*>(walk[w]));
        if (!s)
            continue;
        for (int i = 0; i < s->getAttributeCount(); ++i) {
            xrttiattr* a = s->getAttribute(i);
            for (int f = 0; f < nfields; ++f) {
                if (std::strcmp(a->getName(), fields[f].name) == 0) {
                    attrs.push_back(makeAttribute(a, fields[f]));
                    break;
                }
            }
        }
    }
    auto* list = new cipS11nRttiAttributeList(static_cast<int>(attrs.size()), attrs.data());
    xrtti* rtti = const_cast<xrtti*>(walk[nwalk - 1]);
    cipS11nRtti* desc =
        exception ? static_cast<cipS11nRtti*>(
                        new cipS11nRttiException(rtti, wireName, list, create, toObject, false))
                  : new cipS11nRttiInterface(rtti, wireName, list, create, toObject, false);
    return rpcWireAttach(desc, rtti, writer);
}

cipS11nRtti* rpcWireBuildInterface(xrttiobject* rtti, const char* wireName, cipS11nCreate create,
                                   cipS11nToObject toObject, cipS11nContentHandlerRef writer) {
    return rpcWireAttach(new cipS11nRttiInterface(rtti, wireName, nullptr, create, toObject, false),
                         rtti, writer);
}

cipS11nRttiDictEntry* rpcWireBuildEntry(xrtti* valueRtti) {
    return new cipS11nRttiDictEntry(valueRtti, "", "key", "value");
}
