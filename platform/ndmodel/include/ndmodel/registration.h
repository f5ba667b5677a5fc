#pragma once
// The load-time registration of the model modules' descriptors.

// Builds every model class's reflection descriptor, module by module, once;
// later calls do nothing. The library's initialiser calls it at load; an
// initialiser of another library that needs the descriptors may call it first.
void ndmodelRegisterModules();
