#pragma once
// Area ugc: the small helpers the open and close paths (openclose.cpp) share
// with whole-file compression and CR LF repair (wholefile.cpp).

#include "coretools/binding.h"
#include "coretools/pfa.h"
#include "coretools/ugc.h"

#include "btk/mem.h"

#include <cstring>
#include <string>

namespace coretools::ugcopen {

// The handle's full name; empty without handle or name.
inline std::string fullName(const pfa* p) {
    char name[PFA_TEXT_CAP] = "";
    if (!p || pfa_get_full_name(p, name) != 0)
        return {};
    return name;
}

// A copy of text from the pool (null when it is exhausted).
inline char* poolText(btkMemMgr* pool, const std::string& text) {
    auto* copy = static_cast<char*>(memmgr_getmem(pool, static_cast<int>(text.size()) + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

inline void deleteByName(const char* name) {
    if (name && *name)
        Win32_delete_file(name);
}

// ugc_place_file's fourth answer (beside UGC_OK, UGC_E_FAILED and
// UGC_PLACE_CHANGED): the exchange brought out a file another program put
// under the name meanwhile and could not give it its name back; the name
// holds the new content whole, the temporary's name the other program's
// file, which stays.
constexpr int UGC_PLACE_OTHERS_KEPT = -3;

// The calling thread's record of what its last placing left besides the
// file (ugc_get_partly_written) forgotten: every whole-file write, output
// close, edit close and pack begins with it.
void forgetLeftFiles();

// A "#Kdx/", record banner or "#FELDRUN" line.
inline bool isBannerLine(const char* line) {
    return std::strncmp(line, "#Kdx/", 5) == 0 || std::strncmp(line, UGC_RECORD_BANNER, 4) == 0 ||
           std::strncmp(line, "#FELDRUN", 8) == 0;
}

}  // namespace coretools::ugcopen
