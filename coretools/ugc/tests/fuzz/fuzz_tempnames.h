#pragma once
// Temporary names for the model-file fuzz entries: a counter each input
// starts again ("fz000000", "fz000001", ...) in place of random tokens. A
// temporary's name enters the comparisons libFuzzer learns from and the
// loops that check its characters, so random ones would make two runs of
// one tree part; the same input now always meets the same names.

#include "coretools/paths.h"

#include <cstdio>

inline unsigned& fuzzTempNameCounter() {
    static unsigned next = 0;
    return next;
}

// Call at the start of each input.
inline void fuzzFixedTempNames() {
    static const bool set = [] {
        set_temp_name_token_source([](char* out, int size) {
            std::snprintf(out, static_cast<std::size_t>(size), "fz%06u", fuzzTempNameCounter()++);
        });
        return true;
    }();
    (void)set;
    fuzzTempNameCounter() = 0;
}
