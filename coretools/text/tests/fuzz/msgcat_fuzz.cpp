// Fuzz entry for catalogue loading: catalogue files come from the text
// folder, searched first, or the host's current folder. The first
// byte chooses which file the rest is (the index, a compiled, a numbered or
// a text message file); the other files of the index are small and sound.
// Loading must stay inside its blocks and leave a usable catalogue.

#include "fuzz_entry.h"
#include "text_fuzz_folder.h"

#include "btk/uwin.h"
#include "coretools/dirvars.h"
#include "coretools/msgfiles.h"
#include "coretools/pfa.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace {

const char kIndex[] = "f.cmp\nf.msg\nf.txt\n";

// A header: the kind word, a byte, then decimal fields of 20 bytes.
std::string header(const char* kind, std::initializer_list<int> fields) {
    std::string h(kind);
    h.push_back(' ');
    for (int v : fields) {
        std::string f = std::to_string(v);
        f.resize(20, ' ');
        h += f;
    }
    h.resize(92, ' ');
    return h;
}

std::string compiled() {
    // One message: key "ab", text "xy"; hash size 3, slot 0.
    std::string h = header("#compiled", {2, 6, 12, 3});
    const char16_t text[] = {u'a', u'b', 0, u'x', u'y', 0};
    h.append(reinterpret_cast<const char*>(text), sizeof text);
    const int32_t entry[] = {0, 3, 0};
    h.append(reinterpret_cast<const char*>(entry), sizeof entry);
    return h;
}

std::string numbered() {
    // File 5, messages 0 and 1 ("hi"); index lines of 11 bytes.
    std::string h = header("#ID-based", {1, 3, 22, 5});
    h[91] = '\n';
    h += "         0\n";
    h += "       113\n";  // 92 + 22 - 1
    h += std::string("hi") + '\0';
    return h;
}

// Where the checks put what they read.
volatile std::size_t gSink;

const char kText[] = "# text\nkey one\ntext one\n\nkey two\ntext two\n#\n";

// Each file is written in the run's own folder (the text folder), removed at
// exit.
void write(const std::string& name, const std::string& bytes) {
    textFuzzWrite("msgcatfz", name, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The debugger check reads the process's status text, whose ids differ
    // from run to run; its answer is fixed, so that two runs of one tree
    // compare the same texts.
    static const bool fixedDebugger = (btkSetDebuggerPresent(0), true);
    (void)fixedDebugger;
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int kind = data[0] % 4;
    write("fz.ndx", kind == 0 ? rest : std::string(kIndex));
    write("f.cmp", kind == 1 ? rest : compiled());
    write("f.msg", kind == 2 ? rest : numbered());
    write("f.txt", kind == 3 ? rest : std::string(kText));
    textFuzzLoad(u"fz");
    // The load keeps the stores it replaced until exit; nothing of the last
    // input's is in use, so they go now and a long run stays flat.
    msg_release_retired_for_tests();
    // Every stored key and text is a terminated text: the lengths go into a
    // sink, so that an optimised build reads them too.
    const MsgStores* s = msg_stores();
    for (int i = 0; i < s->size; ++i)
        if (s->table[i].key && s->table[i].text)
            gSink = gSink + std::char_traits<char16_t>::length(s->table[i].key) +
                    std::char_traits<char16_t>::length(s->table[i].text);
    // Every text a look-up can reach ends inside its file's block. A file
    // whose index failed to read stays chained without offsets or texts, and
    // an offset past the texts is none: a look-up reads neither.
    for (int f = s->first_id, n = 0; f >= 0 && n < 4096; f = s->ids[f].next, ++n) {
        const MsgIdFile& file = s->ids[f];
        if (!file.offsets || !file.text)
            continue;
        for (int m = 0; m <= file.max_msg; ++m) {
            const int at = file.offsets[m];
            if (at >= 0 && at < file.text_size)
                FUZZ_CHECK("msgcat_fuzz",
                           std::memchr(file.text + at, 0, file.text_size + 1 - at) != nullptr);
        }
    }
    msg_close_error_file();
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    std::vector<std::string> seeds;
    for (const std::string& body :
         {std::string(kIndex), compiled(), numbered(), std::string(kText)}) {
        std::string seed(1, static_cast<char>(seeds.size()));
        seed.append(body);
        seeds.push_back(seed);
    }
    return seeds;
}
