#pragma once
// The load-time registration of the adapter's RPC modules.

// Registers the reflection descriptors, the "cip" types, the remoted
// interfaces and the value modules' wire types, once; later calls do
// nothing. This library's initialiser calls it at load; an initialiser of
// another library whose types must come after these may call it first.
void rpcinterfacesRegister();
