// Fuzz entry for text streams: files come from anywhere, in any encoding,
// damaged or cut. The first byte chooses the encoding the handle asks for,
// the second the caller's buffer size and the language; the rest is the
// file. Reads in pieces and by lines must stay inside the caller's buffer,
// terminate lines, make progress on every successful call and end.

#include "fuzz_entry.h"

#include "coretools/lang.h"
#include "coretools/pfa.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

constexpr int kEncodings[] = {-4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 15, 23, 47};
constexpr int kEncodingCount = sizeof kEncodings / sizeof kEncodings[0];

// One file per process, removed at exit.
const char* scratchFile() { return fuzzScratchFile("pfatext_fuzz"); }

pfa* openFile(int encoding) {
    pfa* h = pfa_new_from_name(scratchFile());
    if (!h)
        return nullptr;
    pfa_put_encode(h, encoding);
    if (pfa_fopen(h, 0, "r") != 0)
        pfa_dispose(&h);
    return h;
}

// Runs one kind of read to its end; the bytes delivered.
size_t readAll(int encoding, int size, bool lines, size_t input) {
    pfa* h = openFile(encoding);
    if (!h)
        return 0;
    char buffer[72];
    const char canary = '\x5A';
    buffer[size] = canary;
    size_t total = 0;
    // Each character of input gives at most a few bytes; more calls than
    // that means a read that never ends.
    const size_t limit = 8 * input + 16;
    for (size_t calls = 0;; ++calls) {
        check(calls < limit);
        int got = -1;
        const int status =
            lines ? pfa_fgets(h, size, &got, buffer) : pfa_read_file(h, size, &got, buffer);
        check(buffer[size] == canary);
        check(got >= 0 && got <= size);
        if (status != 0)
            break;
        check(got > 0);
        if (lines) {
            check(got < size && buffer[got] == '\0');
        }
        total += size_t(got);
    }
    pfa_dispose(&h);
    return total;
}

// A literal's bytes, NULs included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192)
        return 0;
    const int encoding = kEncodings[data[0] % kEncodingCount];
    const int bufferSize = 2 + data[1] % 63;
    lang_set_current((data[1] & 0x40) ? 1 : 0);
    FILE* out = scratchFile() ? std::fopen(scratchFile(), "wb") : nullptr;
    if (!out)
        return 0;
    std::fwrite(data + 2, 1, size - 2, out);
    std::fclose(out);
    readAll(encoding, bufferSize, false, size);
    readAll(encoding, bufferSize, true, size);
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    return {
        bytes("\x00\x10plain line\nsecond\n"),
        bytes("\x05\x05\xEF\xBB\xBFmarked UTF-8 \xE2\x82\xAC\n"),
        bytes("\x06\x07\xFF\xFEh\0i\0\n\0=\xD8"),
        bytes("\x0A\x4Bh\xA4\xA2\xA4\xA4\n\x8F\xB0"),
        bytes("\x0B\x43\x82\xA0\x82\xA2\x81"),
        bytes("\x08\x02\x00\x00\x11\x00\x41\x00\x00\x00"),
        bytes("\x01\x20\xEF\xBB\xBF"),
    };
}
