// Fuzz entry for the file layer's names: names reach the layer from files
// and from the host. The first byte chooses the directory hint; the rest is
// the name (any bytes, any length). Every parsed handle must keep its field
// bounds in order inside a text under 260 bytes, and every formatter must
// answer a terminated text under 260 bytes.

#include "fuzz_entry.h"

#include "coretools/pfa.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void checkHandle(const pfa* h) {
    const size_t length = std::strlen(h->text);
    check(length < size_t(PFA_TEXT_CAP));
    int previous = 0;
    for (int f = 0; f < PFA_FIELDS; ++f) {
        check(h->bounds[f][0] >= previous && h->bounds[f][1] >= h->bounds[f][0]);
        previous = h->bounds[f][1];
    }
    check(size_t(previous) == length);
}

void checkText(const char* text) { check(std::strlen(text) < size_t(PFA_TEXT_CAP)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // Hints 0 (file) and 1 (folder) only: -1 would ask the disk.
    const int hint = data[0] & 1;
    const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    pfa* h = nullptr;
    if (pfa_alloc_kdx_file(&h) != 0)
        return 0;
    pfa_put_full_name_low(h, nullptr, name.c_str(), hint);
    if (pfa_is_valid(h)) {
        checkHandle(h);
        char out[PFA_TEXT_CAP * 2];
        for (int mask = 0; mask <= 127; mask += 1 + (data[0] >> 5)) {
            std::memset(out, 'x', sizeof out);
            out[0] = '\0';
            pfa_get_file_name(h, mask, out);
            checkText(out);
        }
        out[0] = '\0';
        pfa_get_neutral_full_name(h, out);
        checkText(out);
        pfa_get_path(h, out);
        checkText(out);
        pfa_get_name(h, out);
        checkText(out);
        pfa_get_location_string(h, out, nullptr);
        checkText(out);
        pfa* parent = nullptr;
        pfa_alloc_kdx_file(&parent);
        if (pfa_is_dir(h)) {
            pfa_generate_relative_path(h, h, out);
            checkText(out);
        }
        if (pfa_get_parent_dir(h, parent) == 0)
            checkHandle(parent);
        pfa_free_kdx_file(&parent);
    }
    pfa_free_kdx_file(&h);
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    const char* names[] = {"C:/work/part.prt.5",
                           "C:\\work\\Part.PRT",
                           "part.prt|data",
                           "abc|x|y",
                           ".cshrc",
                           "srv:/dir/x.prt",
                           "\\\\srv\\C$\\dir\\x.prt",
                           "///C/dir/x.prt",
                           "/////srv///C/d/",
                           "pfafs:drives",
                           "C:dir\\x.prt",
                           "C:/a/../b/x.prt",
                           "bolt_m6<bolt>.prt.2",
                           "$HOME/x.prt",
                           "~/a.txt",
                           "qvws://a/b",
                           "x:$VAR/rest"};
    std::vector<std::string> seeds;
    for (const char* n : names) {
        seeds.push_back(std::string("\0", 1) + n);
        seeds.push_back(std::string("\1", 1) + n);
    }
    return seeds;
}
