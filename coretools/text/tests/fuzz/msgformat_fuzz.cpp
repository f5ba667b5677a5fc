// Fuzz entry for message formatting: the input is a numbered message file,
// loaded as the catalogue's only file; every message of it (up to 64) is
// formatted through the adapter's door with ten inserts of each kind the
// adapter and the core pass (wide texts, and narrow texts, ints and doubles).
// A directive is never applied to an insert of another kind: such a text
// formats as with a missing insert (the empty text). Sanitizer reports,
// crashes, an overlong text or a mismatched directive that formatted are
// findings. The seeds are the adapter's own numbered files as the
// generator writes them, and one with "NX %0w" changed to "NX %0f".

#include "fuzz_entry.h"
#include "text_fuzz_folder.h"

#include "coretools/dirvars.h"
#include "coretools/msgcat.h"
#include "coretools/msgfiles.h"
#include "coretools/pfa.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

#define check(condition) FUZZ_CHECK("msgformat_fuzz", condition)

// Each file is written in the run's own folder (the text folder), removed at
// exit.
void write(const std::string& name, const std::string& bytes) {
    textFuzzWrite("msgfmtfz", name, bytes);
}

// Whether the text holds a directive that reads another kind than a wide
// text ('d', 'f', 'e', 'g', 's', 'S', also after a parenthesised format).
bool readsOtherThanWide(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (p[1] < '0' || p[1] > '9')
            continue;
        const char* letter = p + 2;
        if (*letter == '(') {
            const char* close = std::strchr(letter, ')');
            if (!close)
                continue;
            letter = close + 1;
        }
        if (*letter && std::strchr("dfegsS", *letter))
            return true;
    }
    return false;
}

template <class T>
std::string format(int id, T v) {
    xstring out("unchanged");
    msg_id_to_xstring(&out, id, v, v, v, v, v, v, v, v, v, v);
    check(!out.isNull());
    const std::string text = out.str();
    check(out.wide().size() <= 1022);
    return text;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write("fz.ndx", "f.msg\n");
    write("f.msg", std::string(reinterpret_cast<const char*>(data), size));
    textFuzzLoad(u"fz");
    // The load keeps the stores it replaced until exit; nothing of the last
    // input's is in use, so they go now and a long run stays flat.
    msg_release_retired_for_tests();
    msg_close_error_file();
    const MsgStores* s = msg_stores();
    const int f = s->last_id;
    if (f < 0 || !s->ids[f].offsets || !s->ids[f].text)
        return 0;
    const int number = 7;
    const double real = 2.5;
    int formatted = 0;
    for (int m = 0; m <= s->ids[f].max_msg && formatted < 64; ++m) {
        // A message a look-up reaches: an offset past the texts is none, as
        // msg_translate reads it.
        const int at = s->ids[f].offsets[m];
        if (at < 0 || at >= s->ids[f].text_size)
            continue;
        ++formatted;
        const int id = (f << 20) | ('I' << 12) | m;
        const std::string wide = format(id, u"w\u00e9");
        format(id, "n");
        format(id, &number);
        format(id, &real);
        // The adapter's wide inserts are never read as another kind.
        const char* text = s->ids[f].text + at;
        if (std::strlen(text) < 500 && readsOtherThanWide(text))
            check(wide.empty());
    }
    return 0;
}

// The adapter's numbered files as the generator writes them, and the
// display name's file with its directive changed to another kind.
std::vector<std::string> fuzzSeeds() {
    std::vector<std::string> seeds;
    for (const char* name : {"q7mhvx14.msg", "q7mhvx85.msg", "q7mhvx94.msg"}) {
        const std::string bytes = fileText(std::string(MHVX_MSGCAT_DIR) + "/" + name);
        if (bytes.empty())
            continue;
        seeds.push_back(bytes);
        const auto at = bytes.find("NX %0w");
        if (at != std::string::npos) {
            std::string changed = bytes;
            changed.replace(at, 6, "NX %0f");
            seeds.push_back(changed);
        }
    }
    return seeds;
}
