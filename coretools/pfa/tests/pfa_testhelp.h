#pragma once
// Small helpers several of the file layer's tests share.

#include "coretools/pfa.h"

#include <gtest/gtest.h>

#include <string>

namespace pfatest {

// A handle's name field as its bounds mark it in the handle's text.
inline std::string field(const pfa* h, int f) {
    return std::string(h->text + h->bounds[f][0], h->text + h->bounds[f][1]);
}

// A handler of any signature as the notify type the registration takes.
template <class F>
kdx_notify_fn asNotify(F fn) {
    return reinterpret_cast<kdx_notify_fn>(reinterpret_cast<void (*)()>(fn));
}

// A new handle on `path` in `encoding`, opened with `mode`.
inline pfa* openWith(const std::string& path, const char* mode, int encoding) {
    pfa* h = pfa_new_from_name(path.c_str());
    EXPECT_EQ(pfa_put_encode(h, encoding), 0);
    EXPECT_EQ(pfa_fopen(h, 0, mode), 0) << path;
    return h;
}

}  // namespace pfatest
