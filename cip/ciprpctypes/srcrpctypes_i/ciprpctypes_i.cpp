// The RPC layer's own types: raising. The classes and their reflection
// descriptors are generated from tables/xrpc.types.

#include "ciprpctypes/ciprpctypes_i.h"

void throwXRpc(const char* message) {
    xthrow(xrcunihandle<xthrowable>(new cipXRpc_i(xstring(message ? message : ""))));
}
