// The directory cache before it is built: nothing is cached, so dropping a
// listing only counts the request (tests check which operations ask).

#include "coretools/pfa.h"

#include "pfainternal.h"

#include <atomic>

namespace {
std::atomic<int> gInvalidations{0};
}

int pfa_dir_cache_invalidate_name(const char* name) {
    if (name)
        ++gInvalidations;
    return 0;
}

int pfa_dir_cache_invalidation_count() { return gInvalidations.load(); }
