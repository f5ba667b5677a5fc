#pragma once
// Wire descriptors of the RPC layer's exceptions and of the object model's
// standard types (registered at load with ciprpctypesRegister).
//
//   "XRpc", "XRpcCip"          empty namespace
//   "cip:com.zerith.cipjava.*" the standard exceptions, call types,
//                              sequences and dictionaries; "cip" is bound to
//                              cipStdWireNamespace()

#include <cstdint>

class cipS11nRtti;
class xstring;

// A field's text converted to its kind; text that does not convert raises
// cipXTypeMismatch with "int", "bool" or "real" and the text.
std::int32_t cipWireParseInt(const xstring& text);
unsigned char cipWireParseBool(const xstring& text);
double cipWireParseReal(const xstring& text);

cipS11nRtti* cipGetS11nRtti_XRpc();
cipS11nRtti* cipGetS11nRtti_XRpcCip();

// The namespace URI bound to the prefix "cip".
const char* cipStdWireNamespace();
