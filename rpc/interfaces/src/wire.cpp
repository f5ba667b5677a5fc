// The names the generated wire writers share.
#include "rpcinterfaces/wire.h"

const xstring& rpcWireDescriptionName() {
    static const xstring kName("Description");
    return kName;
}

const xstring& rpcWireItemName() {
    static const xstring kName("");
    return kName;
}
