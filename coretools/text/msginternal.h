#pragma once
// Shared between the message look-up, formatting and producers.

#include "coretools/cttypes.h"

// The limit that run mode 744's pseudo-translation keeps to while a producer
// formats (-1 none); answers the previous one.
int msg_set_pseudo_translate_limit(int limit);
