#pragma once
// The text fuzz entries' own folder: the entry's scratch folder, made the
// text folder (KDX_TEXT_DIR), and removed at exit; the writing of a
// whole file in it; and the catalogue load that searches it first.
//
// The process's current folder stays where the run started: libFuzzer reads
// its corpus and writes a finding by names relative to it. What the
// catalogue opens by a relative name (its error file "msgerror.txt", kept in
// the current folder) is taken into this folder by a before-open handler of
// the file layer, so a run leaves nothing where it started.

#include "fuzz_entry.h"

#include "coretools/dirvars.h"
#include "coretools/pfa.h"
#include "msginternal.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Before an open: a relative name is made one in the folder `data` (a pfa).
inline int textFuzzIntoFolder(int, intptr_t data, pfa* handle, const char*, pfa**) {
    if (pfa_is_valid(handle) && !pfa_is_absolute(handle))
        pfa_rebase_location(reinterpret_cast<const pfa*>(data), handle);
    return 0;
}

// The folder, the entry's scratch folder named from `prefix` by the first
// call (fuzz_entry.h), removed at exit.
inline const std::string& textFuzzFolder(const char* prefix = "textfz") {
    static const std::string* dir = [prefix] {
        const std::string& scratch = fuzzScratchDir(prefix);
        const char* made = scratch.empty() ? nullptr : scratch.c_str();
        pfa* folder = made ? pfa_new_dir_from_name(made) : nullptr;
        if (!folder || !pfa_is_absolute(folder))
            std::abort();
        ctpfa_notification_add(
            CTPFA_EVENT_BEFORE_OPEN,
            reinterpret_cast<kdx_notify_fn>(reinterpret_cast<void (*)()>(&textFuzzIntoFolder)),
            reinterpret_cast<intptr_t>(folder), nullptr);
        std::u16string wide;
        for (const char* c = made; *c; ++c)
            wide.push_back(static_cast<unsigned char>(*c));
        kdx_dirvar_set(u"KDX_TEXT_DIR", wide.c_str());
        return &scratch;
    }();
    return *dir;
}

// Writes the whole file `name` in the folder (named from `prefix`).
inline void textFuzzWrite(const char* prefix, const std::string& name, const std::string& bytes) {
    std::ofstream(textFuzzFolder(prefix) + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}

// Loads the catalogue `index` from the folder: the text folder is searched
// before the current one for the index and each file it names, as the
// adapter loads its own catalogue.
inline void textFuzzLoad(const char16_t* index) { msg_load_catalogue(index, 0, "KDX_TEXT_DIR"); }
