#pragma once
// The load order of the neutral-data modules.

#include <string>
#include <vector>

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

// A read-only view of one module's registration, for tests and the debug
// log: the local names its registrar added to the neutral-data namespace,
// in registration order (read back from the registry), and its field-name
// strings.
struct NdModuleView {
    std::string module;
    std::vector<std::string> registered;
    std::vector<std::string> fieldNames;
};

// One view per module, in load order.
std::vector<NdModuleView> ndRegistryView();
