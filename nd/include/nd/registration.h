#pragma once
// The load order of the neutral-data modules.

class xstring;

// One module of the load-time registration: its name, the builder of its
// field-name strings and its registrar.
struct NdModule {
    const char* name;
    const xstring* (*fieldNames)(int* count);
    void (*registrar)();
};

// The modules in the order the library's initialiser runs them (the
// system's own classes first, then the model library's modules in the byte
// order of their names); *count gets their number.
const NdModule* ndModules(int* count);
