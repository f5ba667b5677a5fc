#pragma once
// The RPC layer's own types, generated from tables/xrpc.types into the build
// tree (xrpc_i.h): each an abstract class and its implementation <Type>_i.
//
//   cipXRpc       the failure of the RPC layer: set-up and connection
//                 failures, and calls the incoming-call dispatch cannot place.
//                 Its description is the message. Wire name "XRpc".
//   cipXRpcCip    a cipXRpc that also carries a root cause of any kind.
//                 Wire name "XRpcCip" (fields Description, RootCause).
//   cipRpcProxyTest  a test interface; nothing calls it, only its
//                 reflection descriptor is registered.
//
// Reflection descriptors are named "ciprpctypes::XRpc", "ciprpctypes::XRpcCip"
// and "ciprpctypes::RpcProxyTest". Registration runs once per process, at
// load (`ciprpctypesRegister`, idempotent, also callable directly).
//
// Raising: `throwXRpc("Connection with peer lost.")` throws a new cipXRpc_i
// through xthrow; catch it as `cipXRpc*` (or `cipXException*`,
// `xthrowable*`) and adopt it with `xcaught`.

#include "xobject/xexception.h"
#include "xrpc_i.h"

// Throws a new cipXRpc_i whose description is `message` (no formatting).
[[noreturn]] void throwXRpc(const char* message);

// Registers the descriptors (reflection, and the wire descriptors when the
// wire layer is linked). Runs at load; idempotent.
void ciprpctypesRegister();
