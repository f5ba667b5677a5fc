#pragma once
// Helpers shared by the file layer's sources (not part of the layer's
// interface).

#include "coretools/pfa.h"

// The host's callback slots that only the layer's own code calls.
pfa_host_fn_1 pfa_host_slot_1();
pfa_host_fn_2 pfa_host_slot_2();
pfa_host_fn_10 pfa_host_slot_10();
pfa_host_fn_11 pfa_host_slot_11();
