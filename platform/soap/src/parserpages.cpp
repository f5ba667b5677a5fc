// The parser's pages. libcipsoap carries its own copy of pugixml (its
// symbols stay inside the library), so its allocation functions are ours to
// set without touching a host's pugixml: the pages come from the kept block
// pool, and a steady stream of large messages parses in memory that stays
// mapped from one call to the next.

#include <atomic>
#include <cstddef>

#include <pugixml.hpp>

#include "cipsoap/soap.h"
#include "xobject/xblockpool.h"

namespace {

std::atomic<std::size_t> gParserBytes{0};

#ifdef CIPSOAP_PRIVATE_PUGIXML
void* parserAllocate(std::size_t bytes) {
    gParserBytes.fetch_add(bytes, std::memory_order_relaxed);
    return xBlockTryAllocate(bytes);
}

void parserDeallocate(void* block) { xBlockRelease(block); }

// Set once at load, before any parse; the functions never change after.
const bool gInstalled = [] {
    pugi::set_memory_management_functions(parserAllocate, parserDeallocate);
    return true;
}();
#endif

}  // namespace

std::size_t cipXMLSoapParserBytes() { return gParserBytes.load(std::memory_order_relaxed); }
