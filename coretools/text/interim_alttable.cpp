// The alternative-table switch and its table, kept until the rest of the
// text utilities that own them are built: only the switch and the 32 bytes.

#include "coretools/textutil.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<int> gAltTableOn{0};
alignas(8) int gAltTable[8] = {};
}  // namespace

int get_alt_table_if_enabled(int** out) {
    const int on = gAltTableOn.load();
    if (on && out)
        *out = gAltTable;
    return on;
}

void set_alt_table_enabled(int on) { gAltTableOn.store(on ? 1 : 0); }

void set_alt_table(const void* bytes) {
    if (bytes)
        std::memcpy(gAltTable, bytes, sizeof gAltTable);
}
