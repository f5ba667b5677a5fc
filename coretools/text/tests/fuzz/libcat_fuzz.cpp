// Fuzz entry for the library catalogue reader: catalogues come from user
// folders. The input is the catalogue file; the first byte picks the object
// type looked for, the name after it runs to the first blank. The look-up
// must stay inside the file and inside each record, and a hit must give the
// target a whole name.

#include "fuzz_entry.h"

#include "coretools/pfa.h"
#include "coretools/versnames.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The run's library folder "std.parts" in the entry's scratch folder, which
// goes at exit.
const std::string& library() {
    static const std::string dir = [] {
        const std::string& scratch = fuzzScratchDir("libcatfz");
        if (scratch.empty())
            std::abort();
        std::string made = scratch + "/std.parts";
        std::filesystem::create_directory(made);
        return made;
    }();
    return dir;
}

std::string record(const std::string& text, int L) {
    std::string r = text;
    r.resize(L, ' ');
    return r + "\n";
}

std::string catalogue(int L) {
    std::string header = "CATALOG 3 " + std::to_string(L) + "\n";
    header.resize(65, ' ');
    header[64] = '\n';
    return header + record("1 frame asm1", L) + record("2 alpha p1", L) + record("2 zulu p2", L);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int type = data[0] % 3;
    const char* rest = reinterpret_cast<const char*>(data) + 1;
    const size_t restSize = size - 1;
    const void* blank = std::memchr(rest, ' ', restSize < 40 ? restSize : 40);
    std::string name(rest, blank ? static_cast<const char*>(blank) - rest : 0);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = 'x';
    if (name.empty())
        name = "alpha";
    const std::string file = blank
                                 ? std::string(static_cast<const char*>(blank) + 1, rest + restSize)
                                 : std::string(rest, restSize);
    std::ofstream(library() + "/std_parts.ctg", std::ios::binary | std::ios::trunc) << file;

    std::string dirText = library() + "/";
    for (char& c : dirText)
        if (c == '/')
            c = '\\';
    pfa* dir = pfa_new_dir_from_name(dirText.c_str());
    pfa* target = pfa_new_from_name((name + (type == 1 ? ".asm" : ".prt")).c_str());
    char before[4 * PFA_TEXT_CAP] = "";
    if (target)
        pfa_get_name(target, before);
    FUZZ_CHECK("libcat_fuzz", dir && target);
    int found = -1;
    const int status = kdx_catalog_lookup(dir, target, nullptr, &found);
    FUZZ_CHECK("libcat_fuzz", (status == 0) == (found == 1));
    if (found == 1) {
        char full[4 * PFA_TEXT_CAP] = "";
        pfa_get_full_name(target, full);
        char after[4 * PFA_TEXT_CAP] = "";
        pfa_get_name(target, after);
        FUZZ_CHECK("libcat_fuzz", full[0] && std::strcmp(before, after) == 0);
    }
    pfa_dispose(&target);
    pfa_dispose(&dir);
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    std::vector<std::string> seeds;
    for (int L : {200, 220, 260, 40}) {
        seeds.push_back(std::string(1, '\x00') + "alpha " + catalogue(L));
        seeds.push_back(std::string(1, '\x00') + "zulu " + catalogue(L));
        seeds.push_back(std::string(1, '\x01') + "frame " + catalogue(L));
    }
    return seeds;
}
