// Fuzz entry for menu index files: the first byte sets the help language
// (bit 0); the rest is the file, read entry by entry in each menu language.
// Crashes, sanitizer reports, a field without its terminator or more entries
// than the file has lines are findings.

#include "fuzz_entry.h"

#include "coretools/menuindex.h"
#include "coretools/pfa.h"
#include "coretools/textutil.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

#define check(condition) FUZZ_CHECK("ugcmenu_fuzz", condition)

const char* menuFile() { return fuzzScratchFile("ugcmenu_fuzz"); }

// The scan stops after units elements, so a field with no terminator gives false instead of being
// read past its end.
bool terminated(const wchar16* field, int units) {
    for (int i = 0; i < units; ++i) {
        if (!field[i])
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // At least one byte must exist before data[0] is read and size - 1 is taken; an input of
    // exactly one byte makes an empty menu file.
    if (size < 1 || !menuFile())
        return 0;
    FILE* out = std::fopen(menuFile(), "wb");
    if (!out)
        return 0;
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
    // Counting starts at 1 so that a last line without a newline is included: "a\nb" after the
    // first byte gives 2.
    size_t lines = 1;
    for (size_t i = 1; i < size; ++i)
        lines += data[i] == '\n';
    lang_set_help_language(data[0] & 1);
    for (int language = 0; language <= 2; ++language) {
        lang_set_menu_language(language);
        pfa* file = pfa_new_from_name(menuFile());
        if (!file)
            return 0;
        if (pfa_fopen(file, 0, "r") == 0) {
            size_t entries = 0;
            while (idx_entry* entry = idx_get_default_entry(file)) {
                ++entries;
                // The bound is tested inside the loop, so a reader that keeps returning entries
                // without end is caught too.
                check(entries <= lines);
                check(entry->kind == IDX_KIND_HELD);
                check(terminated(entry->key, IDX_WORD_UNITS));
                check(terminated(entry->target, IDX_WORD_UNITS));
                check(terminated(entry->text, IDX_TEXT_UNITS));
                // This compares addresses, not text: the result must be the entry's own key array,
                // as the next check demands for its text.
                check(idx_entry_resolve(entry) == entry->key);
                check(idx_entry_get_name(entry) == entry->text);
                // An empty target is accepted only when the key is empty as well.
                check(idx_entry_get_target(entry)[0] || !entry->key[0]);
            }
            pfa_close(file);
        }
        pfa_free_kdx_file(&file);
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    // The literal is split before "e" because a hex escape would otherwise take that letter in as
    // another digit.
    const char* texts[] = {
        "% comment\nbolt\nA bolt\n\n",
        "PARTS#A Teile\nParts\nTeile\n% c\nnut\nA nut\n#\n",
        "a\r\nFirst\r\n   \r\nb c\nSecond\n",
        "gr\xc3\xbc\xc3\x9f"
        "e\n\xff\xfe\x01\n\n\xc3\x28\nx\n",
        "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww "
        "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww\n"
        "tttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttt\n",
        "a\nFirst\n\nb\n",
    };
    std::vector<std::string> seeds;
    for (int mode : {0, 1}) {
        for (const char* t : texts)
            seeds.push_back(std::string(1, static_cast<char>(mode)) + t);
    }
    // This adds a 600-character line, with the first byte's bit 0 set.
    seeds.push_back(std::string(1, '\1') + std::string(600, 'x') + "\nlong\n\n");
    return seeds;
}
