#pragma once
// The text fuzz entries' own folder: made once under the temporary folder,
// made the current folder and the text folder (KDX_TEXT_DIR), and removed at
// exit; and the writing of a whole file in it.

#include "coretools/dirvars.h"
#include "coretools/pfa.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// The folder, named from `prefix` ("<prefix>_XXXXXX") by the first call.
inline const std::string& textFuzzFolder(const char* prefix = "textfz") {
    static const std::string* dir = [prefix] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
        const char* made = mkdtemp(tmpl.data());
        if (!made || chdir(made) != 0)
            std::abort();
        pfa_set_cur_dir_low(nullptr);
        std::u16string wide;
        for (const char* c = made; *c; ++c)
            wide.push_back(static_cast<unsigned char>(*c));
        kdx_dirvar_set(u"KDX_TEXT_DIR", wide.c_str());
        auto* kept = new std::string(made);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(textFuzzFolder(), ec);
        });
        return kept;
    }();
    return *dir;
}

// Writes the whole file `name` in the folder (named from `prefix`).
inline void textFuzzWrite(const char* prefix, const std::string& name, const std::string& bytes) {
    std::ofstream(textFuzzFolder(prefix) + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}
