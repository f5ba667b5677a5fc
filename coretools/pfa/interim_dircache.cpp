// The directory cache before it is built: nothing is cached, so dropping a
// listing only counts the request (tests check which operations ask), no
// cache entry is ever found and no drive is a network drive.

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

int pfa_dir_cache_invalidate_dir(const char* dir) { return pfa_dir_cache_invalidate_name(dir); }

pfa* pfa_dir_cache_find(const char*) { return nullptr; }

int pfa_is_network_drive(int) { return 0; }
