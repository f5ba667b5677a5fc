#pragma once
// Wire descriptors of the RPC layer's exceptions and of the object model's
// standard types (registered at load with ciprpctypesRegister).
//
//   "XRpc", "XRpcCip"          empty namespace
//   "cip:com.zerith.cipjava.*" the standard exceptions, call types,
//                              sequences and dictionaries; "cip" is bound to
//                              cipStdWireNamespace()

#include "cipsoap/wirerecord.h"  // cipWireParseInt, cipWireParseBool, cipWireParseReal

class cipS11nRtti;

cipS11nRtti* cipGetS11nRtti_XRpc();
cipS11nRtti* cipGetS11nRtti_XRpcCip();

// The namespace URI bound to the prefix "cip".
const char* cipStdWireNamespace();
