// The LZW codec against Debian's ncompress and gzip: our streams through
// `uncompress.real -c` and `gzip -dc`, and byte for byte against a plain model
// coder on binary-like inputs; the classic tool's streams (`compress -c`)
// through our decoder, whole and split anywhere; then the stream's edge
// cases, bad input, growth of the areas and throttle_tick.
//
// Divisions: 1. helpers (corpora, codec drivers, the model coder, child
// processes); 2. round trips through the classic readers; 3. classic streams
// through ours; 4. edge cases; 5. bad input; 6. areas; 7. throttle_tick.

#include "coretools/lzw.h"

#include "coretools/memutil.h"
#include "coretools/report.h"
#include "coretools/runmode.h"

#include "btk/mem.h"
#include "btk/uwin.h"
#include "tempdir.h"
#include "ugc_testio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

extern char** environ;

// The codec is single-threaded. This program also runs under ThreadSanitizer
// for the container's threads, where the large round trips through the
// classic tools would only cost time: they run in the other builds.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "single-threaded: checked in the other builds"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

namespace {

// ===========================================================================
// 1. Helpers
// ===========================================================================

using ugctest::Bytes;

Bytes modelText(size_t size, uint32_t seed) {
    std::mt19937 rnd(seed);
    static const char* const kWords[] = {"POINT", "LINE", "$layer", "$color", "FACE", "EDGE",
                                         "NUL",   "R*",   "[1]",    "->",     "@id",  "_name"};
    Bytes out;
    char line[128];
    while (out.size() < size) {
        const int n = std::snprintf(line, sizeof line, "%d %s %u %.5f,%d\n", 1 + (int)(rnd() % 4),
                                    kWords[rnd() % 12], static_cast<unsigned>(rnd() % 5000),
                                    (double)(rnd() % 100000) / 7.0, (int)(rnd() % 90));
        out.insert(out.end(), line, line + n);
    }
    out.resize(size);
    return out;
}

using ugctest::randomBytes;

// Every byte pair once: 65,536 pairs fill the code table.
Bytes allPairs() {
    Bytes out;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            out.push_back(static_cast<unsigned char>(a));
            out.push_back(static_cast<unsigned char>(b));
        }
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Compresses in pieces of `piece` bytes (0: one call), each call given
// exactly the area it is promised (ASan sees a byte written past it).
Bytes compressPieces(const Bytes& in, int option, size_t piece) {
    Bytes out;
    lzw_encoder* st = nullptr;
    size_t pos = 0;
    do {
        const size_t n = piece ? std::min(piece, in.size() - pos) : in.size();
        Bytes area(2 * n + 256);
        unsigned char* o = area.data();
        const int w = compress_buffer(&o, in.data() + pos, &st, static_cast<int>(n), option);
        EXPECT_GE(w, 0);
        out.insert(out.end(), area.begin(), area.begin() + std::max(w, 0));
        pos += n;
    } while (pos < in.size());
    Bytes tail(20);
    unsigned char* o = tail.data();
    const int w = compress_buffer_finish(&o, &st);
    EXPECT_GE(w, 0);
    EXPECT_EQ(st, nullptr);
    out.insert(out.end(), tail.begin(), tail.begin() + std::max(w, 0));
    return out;
}

// The coder written plainly, as the reference for its bytes: a map of
// pairs, one code at a time through a bit accumulator, the same calls. It
// follows the coder's rules: block mode only for option 2 on a first call of
// 128,000 bytes or more; a width change completes its group with zero codes;
// once the table is full, a call whose input/output ratio (whole bytes) is
// zero or below the best so far sets a CLEAR for the next call of more than
// 64,000 bytes, written after the pending code and followed by zero codes to
// the group's end. How the coder stores its pairs does not enter here.
Bytes modelCompress(const Bytes& in, int option, size_t piece) {
    Bytes out;
    uint64_t acc = 0;
    int bits = 0, width = 9, groupPos = 0;
    auto code = [&](uint32_t c) {
        acc |= uint64_t{c} << bits;
        for (bits += width; bits >= 8; bits -= 8, acc >>= 8)
            out.push_back(static_cast<unsigned char>(acc));
        groupPos = (groupPos + 1) & 7;
    };
    auto completeGroup = [&] {
        while (groupPos != 0)
            code(0);
    };
    const bool block = option == 2 && (piece ? std::min(piece, in.size()) : in.size()) >= 128000;
    std::unordered_map<uint32_t, uint32_t> table;
    uint32_t next = 0, largest = 0, prefix = 0;
    bool grow = false, clearPending = false, hasPrefix = false;
    int bestRatio = 0;
    auto restart = [&] {
        table.clear();
        width = 9;
        largest = 511;
        next = block ? 257 : 256;
        grow = false;
        groupPos = 0;
    };
    restart();
    out = {0x1F, 0x9D, static_cast<unsigned char>(block ? 0x90 : 0x10)};
    size_t pos = 0;
    do {
        const size_t n = piece ? std::min(piece, in.size() - pos) : in.size();
        const size_t before = pos == 0 ? 0 : out.size();
        size_t i = pos;
        if (clearPending && n > 64000) {
            code(prefix);
            code(256);
            completeGroup();
            restart();
            clearPending = false;
            prefix = in[i++];
        }
        if (!hasPrefix && n > 0) {
            prefix = in[i++];
            hasPrefix = true;
        }
        for (; i < pos + n; ++i) {
            const uint32_t key = prefix << 8 | in[i];
            if (auto it = table.find(key); it != table.end()) {
                prefix = it->second;
                continue;
            }
            code(prefix);
            if (next < 65536) {
                if (grow) {
                    completeGroup();
                    largest = ++width == 16 ? 65536 : (1u << width) - 1;
                    grow = false;
                }
                table[key] = next;
                grow = ++next > largest;
            }
            prefix = in[i];
        }
        const int written = static_cast<int>(out.size() - before);
        if (block && next == 65536 && written > 0) {
            const int ratio = static_cast<int>(n) / written;
            if (ratio >= bestRatio && ratio != 0)
                bestRatio = ratio;
            else
                clearPending = true;
        }
        pos += n;
    } while (pos < in.size());
    if (hasPrefix) {
        code(prefix);
        if (grow)
            completeGroup();
    }
    if (bits > 0)
        out.push_back(static_cast<unsigned char>(acc));
    return out;
}

struct Growth {
    int calls = 0;
    bool refuse = false;
};

int roomOf(void* area, void*) { return static_cast<int>(getmem_area_size(area)); }
void* growArea(void* area, int size, void* context, btkMemMgr* pool) {
    auto* g = static_cast<Growth*>(context);
    if (g) {
        ++g->calls;
        if (g->refuse)
            return nullptr;
    }
    return area ? relocmem(area, static_cast<size_t>(size))
                : memmgr_getmem(pool, static_cast<size_t>(size));
}

// One decoder with its areas, as the file layer keeps them.
struct Decoder {
    // Left uncleared: the decoder writes each offset before it reads it
    // (clearing 256 KB per decode made the every-cut test slow).
    std::unique_ptr<uint32_t[]> index{new uint32_t[LZW_INDEX_AREA_SIZE / 4]};
    void* dict = nullptr;
    lzw_decoder* st = nullptr;
    unsigned char* out;
    Growth growth;
    Bytes result;
    bool failed = false;

    explicit Decoder(size_t outSize = 1572864)
        : out(static_cast<unsigned char*>(getmem(outSize))) {}
    ~Decoder() {
        finish();
        rlsmem(out);
        if (dict)
            scratch_buf_release(&dict);
    }

    // Feeds bytes as one call; each call's input is its own heap block, so a
    // read past it is seen.
    int feed(const unsigned char* data, size_t n) {
        Bytes copy(data, data + n);
        const int w = uncompress_buffer(copy.data(), static_cast<int>(n), &out, &st, index.get(),
                                        &dict, roomOf, growArea, &growth, nullptr);
        if (w < 0)
            failed = true;
        else
            result.insert(result.end(), out, out + w);
        return w;
    }
    int finish() {
        if (!st)
            return 0;
        const int w =
            uncompress_buffer_finish(&out, &st, index.get(), &dict, roomOf, growArea, &growth);
        if (w < 0)
            failed = true;
        else
            result.insert(result.end(), out, out + w);
        return w;
    }
};

// Decodes a stream cut at the given positions (sorted), into an output
// area that starts small and grows.
Bytes expandSplit(const Bytes& stream, const std::vector<size_t>& cuts, bool* ok) {
    Decoder d(4096);
    size_t from = 0;
    for (size_t cut : cuts) {
        d.feed(stream.data() + from, cut - from);
        from = cut;
    }
    d.feed(stream.data() + from, stream.size() - from);
    d.finish();
    *ok = !d.failed;
    return d.result;
}

Bytes expand(const Bytes& stream, size_t piece = 131072) {
    std::vector<size_t> cuts;
    for (size_t c = piece; c < stream.size(); c += piece)
        cuts.push_back(c);
    bool ok = false;
    Bytes out = expandSplit(stream, cuts, &ok);
    EXPECT_TRUE(ok);
    return out;
}

class TempFiles {
public:
    std::string put(const Bytes& data) {
        std::string name = fresh();
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        return name;
    }
    std::string fresh() { return mDir.file("f" + std::to_string(mCount++)); }

private:
    TempDir mDir;
    int mCount = 0;
};

// Runs argv (no shell) with the data on standard input; answers its standard
// output, and its exit status in *status.
Bytes run(const std::vector<std::string>& argv, const Bytes& input, int* status) {
    TempFiles files;
    const std::string in = files.put(input);
    const std::string out = files.fresh();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    *status = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
        int ws = 0;
        if (waitpid(pid, &ws, 0) == pid && WIFEXITED(ws))
            *status = WEXITSTATUS(ws);
    }
    posix_spawn_file_actions_destroy(&fa);
    std::ifstream f(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes classicExpand(const Bytes& stream) {
    int status = 0;
    Bytes out = run({"uncompress.real", "-c"}, stream, &status);
    EXPECT_EQ(status, 0) << "uncompress.real";
    return out;
}
Bytes gzipExpand(const Bytes& stream) {
    int status = 0;
    Bytes out = run({"gzip", "-dc"}, stream, &status);
    EXPECT_EQ(status, 0) << "gzip -dc";
    return out;
}
Bytes classicCompress(const Bytes& data) {
    int status = 0;
    Bytes out = run({"compress", "-c"}, data, &status);
    EXPECT_TRUE(status == 0 || status == 2) << "compress -c";  // 2: no gain
    return out;
}

// Counts the CLEAR codes of a block-mode stream by walking its groups (an
// outline of the format, independent of the decoder).
int countClears(const Bytes& s) {
    if (s.size() < 3 || !(s[2] & 0x80))
        return 0;
    size_t pos = 3;
    int width = 9;
    unsigned next = 257, clears = 0;
    unsigned counter = 256;
    while (pos < s.size()) {
        if (width == 16) {
            size_t group = pos;
            for (int k = 0; k < 8 && pos + 1 < s.size(); ++k, pos += 2) {
                if ((s[pos] | s[pos + 1] << 8) == 256) {
                    ++clears;
                    pos = group + 16;
                    width = 9;
                    counter = 256;
                    next = 257;
                    break;
                }
            }
            if (width == 16 && pos == group)
                break;
            continue;
        }
        const unsigned largest = (1u << width) - 1;
        const unsigned codes = counter + 8 > largest ? largest - counter + 1 : 8;
        pos += static_cast<size_t>(width);
        if (codes < 8 || counter + 8 > largest) {
            counter = largest + 1;
            ++width;
        } else {
            counter += 8;
        }
        next += codes;
    }
    (void)next;
    return static_cast<int>(clears);
}

struct Corpus {
    const char* name;
    Bytes data;
};

const std::vector<Corpus>& corpora() {
    static const std::vector<Corpus> c = {
        {"model text", modelText(400000, 1)},
        {"random bytes", randomBytes(300000, 2)},
        {"one byte repeated", Bytes(500000, 'x')},
        {"all byte pairs", allPairs()},
        // Low entropy, then noise: the ratio falls and option 2 clears.
        {"text then random", concat(modelText(600000, 3), randomBytes(600000, 4))},
        {"100 bytes", modelText(100, 5)},
        {"empty", {}},
    };
    return c;
}

// ===========================================================================
// 2. Our streams through the classic readers
// ===========================================================================

TEST(LzwRoundTrip, ClassicReadersGiveTheInputBack) {
    SKIP_UNDER_TSAN();
    for (const Corpus& c : corpora()) {
        for (int option : {0, 1, 2}) {
            for (size_t piece : {size_t{0}, size_t{131072}, size_t{77777}}) {
                SCOPED_TRACE(std::string(c.name) + " option " + std::to_string(option) + " piece " +
                             std::to_string(piece));
                const Bytes stream = compressPieces(c.data, option, piece);
                ASSERT_GE(stream.size(), 3u);
                EXPECT_TRUE(classicExpand(stream) == c.data);
                EXPECT_TRUE(gzipExpand(stream) == c.data);
                EXPECT_TRUE(expand(stream) == c.data);
            }
        }
    }
}

TEST(LzwRoundTrip, OddSizedCallsGiveTheSameStreamAsTheDecoderSeesIt) {
    SKIP_UNDER_TSAN();
    const Bytes data = concat(modelText(300000, 7), randomBytes(50000, 8));
    std::mt19937 rnd(9);
    for (int option : {0, 1, 2}) {
        // The first call decides the path; later calls of any size follow it.
        Bytes stream;
        lzw_encoder* st = nullptr;
        size_t pos = 0;
        size_t n = option == 0 ? 1000 : 130001;
        while (pos < data.size()) {
            n = std::min(n, data.size() - pos);
            Bytes area(2 * n + 256);
            unsigned char* o = area.data();
            const int w = compress_buffer(&o, data.data() + pos, &st, static_cast<int>(n), option);
            ASSERT_GE(w, 0);
            stream.insert(stream.end(), area.begin(), area.begin() + w);
            pos += n;
            n = 1 + rnd() % 9000;
        }
        Bytes tail(20);
        unsigned char* o = tail.data();
        const int w = compress_buffer_finish(&o, &st);
        stream.insert(stream.end(), tail.begin(), tail.begin() + w);
        EXPECT_TRUE(classicExpand(stream) == data) << "option " << option;
        EXPECT_TRUE(expand(stream, 3001) == data) << "option " << option;
    }
}

// Binary-like inputs, where pairs are many and short and the table fills
// and clears: the coder's bytes are the plain model's, and the classic
// reader gives the input back.
TEST(LzwRoundTrip, BinaryInputsGiveThePlainCodersBytes) {
    SKIP_UNDER_TSAN();
    Bytes self;
    {
        std::ifstream f("/proc/self/exe", std::ios::binary);
        self.assign(std::istreambuf_iterator<char>(f), {});
        self.resize(std::min<size_t>(self.size(), 600000));
    }
    ASSERT_GT(self.size(), 400000u);
    Bytes runs;
    std::mt19937 rnd(31);
    while (runs.size() < 400000) {
        const size_t n = 1 + rnd() % 3000;
        const unsigned char b = static_cast<unsigned char>(rnd() % 4 == 0 ? rnd() : 0);
        for (size_t k = 0; k < n; ++k)
            runs.push_back(static_cast<unsigned char>(rnd() % 8 == 0 ? rnd() : b + (k & 3)));
    }
    const struct {
        const char* name;
        Bytes data;
    } inputs[] = {
        {"this program", self},
        {"random bytes", randomBytes(300000, 32)},
        {"runs with noise", runs},
        {"text then random", concat(modelText(300000, 33), randomBytes(300000, 34))},
    };
    int clears = 0;
    // Block mode in 131,072-byte calls (CLEARs), in one call, and without it.
    const struct {
        int option;
        size_t piece;
    } calls[] = {{2, 131072}, {2, 0}, {0, 0}};
    for (const auto& input : inputs) {
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(input.name) + " option " + std::to_string(call.option) +
                         " piece " + std::to_string(call.piece));
            const Bytes stream = compressPieces(input.data, call.option, call.piece);
            EXPECT_TRUE(stream == modelCompress(input.data, call.option, call.piece));
            if (call.piece != 0) {
                EXPECT_TRUE(classicExpand(stream) == input.data);
                clears += countClears(stream);
            }
        }
    }
    EXPECT_GT(clears, 0);  // the CLEAR rule was exercised
}

// ===========================================================================
// 3. Classic streams through our decoder
// ===========================================================================

TEST(LzwClassicStreams, DecodeWholeAndSplitAnywhere) {
    SKIP_UNDER_TSAN();
    std::mt19937 rnd(11);
    for (const Corpus& c : corpora()) {
        SCOPED_TRACE(c.name);
        const Bytes stream = classicCompress(c.data);
        ASSERT_GE(stream.size(), 3u);
        if (std::string(c.name) == "text then random") {
            EXPECT_GE(countClears(stream), 1);  // the classic tool's CLEAR reaches our reader
        }
        EXPECT_TRUE(expand(stream, stream.size() + 1) == c.data);
        for (int round = 0; round < 4; ++round) {
            std::vector<size_t> cuts;
            for (int k = 0; k < 1 + round * 5 && stream.size() > 1; ++k)
                cuts.push_back(1 + rnd() % (stream.size() - 1));
            if (round == 0)
                cuts = {1, 2,
                        std::min<size_t>(3 + 5, stream.size())};  // in the header, then a group
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            bool ok = false;
            EXPECT_TRUE(expandSplit(stream, cuts, &ok) == c.data) << "round " << round;
            EXPECT_TRUE(ok);
        }
    }
}

TEST(LzwClassicStreams, EveryCutOfASmallStreamDecodesTheSame) {
    SKIP_UNDER_TSAN();
    const Bytes data = modelText(3000, 12);
    const Bytes stream = classicCompress(data);
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        bool ok = false;
        EXPECT_TRUE(expandSplit(stream, {cut}, &ok) == data) << "cut " << cut;
        EXPECT_TRUE(ok);
    }
}

TEST(LzwClassicStreams, Option2WithoutClearEqualsCompressByteForByte) {
    // 140,000 bytes of text assign fewer than 65,280 codes: no CLEAR either side.
    const Bytes data = modelText(140000, 13);
    const Bytes classic = classicCompress(data);
    EXPECT_TRUE(compressPieces(data, 2, 0) == classic);
    EXPECT_TRUE(compressPieces(data, 2, 131072) == classic);
    EXPECT_EQ(countClears(classic), 0);
}

// ===========================================================================
// 4. Edge cases
// ===========================================================================

TEST(LzwEdges, HeaderByPathAndOption) {
    struct Case {
        size_t firstCall;
        int option;
        unsigned char third;
    } cases[] = {
        {128000, 2, 0x90}, {200000, 2, 0x90}, {127999, 2, 0x10}, {1000, 2, 0x10},
        {128000, 1, 0x10}, {128000, 0, 0x10}, {128000, 7, 0x10}, {0, 2, 0x10},
    };
    for (const Case& c : cases) {
        const Bytes data = modelText(c.firstCall, 14);
        const Bytes stream = compressPieces(data, c.option, 0);
        ASSERT_GE(stream.size(), 3u);
        EXPECT_EQ(stream[0], 0x1F);
        EXPECT_EQ(stream[1], 0x9D);
        EXPECT_EQ(stream[2], c.third) << c.firstCall << " option " << c.option;
        EXPECT_TRUE(expand(stream) == data);
    }
}

TEST(LzwEdges, EmptyInputIsTheHeaderAlone) {
    Bytes area(256);
    unsigned char* o = area.data();
    lzw_encoder* st = nullptr;
    ASSERT_EQ(compress_buffer(&o, nullptr, &st, 0, 2), 3);
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 3), (Bytes{0x1F, 0x9D, 0x10}));
    EXPECT_EQ(compress_buffer_finish(&o, &st), 0);
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(compress_buffer_finish(&o, &st), 0);  // no state: the empty file's answer

    const Bytes header{0x1F, 0x9D, 0x10};
    EXPECT_TRUE(classicExpand(header).empty());
    EXPECT_TRUE(gzipExpand(header).empty());
    EXPECT_TRUE(expand(header).empty());

    // An empty first call, then data: the data's first byte is the first prefix.
    const Bytes data = modelText(5000, 15);
    st = nullptr;
    Bytes stream(area.begin(), area.begin() + compress_buffer(&o, nullptr, &st, 0, 0));
    Bytes big(2 * data.size() + 256);
    unsigned char* b = big.data();
    const int w = compress_buffer(&b, data.data(), &st, static_cast<int>(data.size()), 0);
    stream.insert(stream.end(), big.begin(), big.begin() + w);
    const int f = compress_buffer_finish(&o, &st);
    stream.insert(stream.end(), area.begin(), area.begin() + f);
    EXPECT_TRUE(classicExpand(stream) == data);
}

TEST(LzwEdges, FullTableCarriesOnWithoutNewCodes) {
    // The pairs fill the table; the text after them is coded with the full table.
    const Bytes data = concat(allPairs(), modelText(200000, 16));
    for (int option : {1, 2}) {
        const Bytes stream = compressPieces(data, option, 131072);
        EXPECT_TRUE(classicExpand(stream) == data);
        EXPECT_TRUE(expand(stream) == data);
    }
}

TEST(LzwEdges, FallingRatioClearsAndBothSidesRestart) {
    const Bytes& data = corpora()[4].data;  // text then random
    const Bytes block = compressPieces(data, 2, 131072);
    EXPECT_GE(countClears(block), 1);
    EXPECT_TRUE(classicExpand(block) == data);
    EXPECT_TRUE(expand(block, 1000) == data);
    // Small later calls never clear; without block mode nothing clears.
    EXPECT_EQ(countClears(compressPieces(data, 2, 64000)), 0);
    EXPECT_EQ(countClears(compressPieces(data, 1, 131072)), 0);
}

TEST(LzwEdges, CodeOfTheEntryBeingBuilt) {
    // "abababa": the fourth code names the entry its own string completes.
    for (const char* text : {"abababa", "aaaaaaaaaaaaaaaaaaaaaaaaa", "xyxyxyxyxyzzzzzz"}) {
        const Bytes data(text, text + std::strlen(text));
        EXPECT_TRUE(expand(classicCompress(data)) == data) << text;
        EXPECT_TRUE(expand(compressPieces(data, 0, 0)) == data) << text;
    }
}

// An input whose new pairs crowd a thousand slots of the main table: at each
// byte it takes, where one exists, a byte whose pair is new and whose home
// (the top 18 bits of the hash of the pair's string: per byte, xor the byte,
// then multiply) falls in the crowd, else walks on along a known pair or
// starts a new string at random. Homes there fill, and their runs pass 63
// slots.
Bytes crowdingInput(size_t size) {
    auto extend = [](uint32_t h, uint32_t c) { return (h ^ c) * 0x9E3779B1u; };
    constexpr uint32_t kCrowd = 40000, kWidth = 1024;
    std::unordered_map<uint32_t, uint32_t> codes;
    std::vector<uint32_t> hashes(65536);  // of each code's string
    for (uint32_t c = 0; c < 256; ++c)
        hashes[c] = extend(0x811C9DC5u, c);
    std::vector<std::vector<unsigned char>> known(65536);
    std::mt19937 rnd(7);
    uint32_t next = 257, ent = 0;
    Bytes out{0};
    while (out.size() < size) {
        int pick = -1;
        for (uint32_t b = 0; b < 256 && pick < 0; ++b)
            if ((extend(hashes[ent], b) >> 14) - kCrowd < kWidth && !codes.count(ent << 8 | b))
                pick = static_cast<int>(b);
        if (pick < 0)
            pick = !known[ent].empty() && rnd() % 4 != 0 ? known[ent][rnd() % known[ent].size()]
                                                         : static_cast<int>(rnd() & 255);
        out.push_back(static_cast<unsigned char>(pick));
        if (auto it = codes.find(ent << 8 | pick); it != codes.end()) {
            ent = it->second;
        } else {
            codes[ent << 8 | pick] = next;
            hashes[next] = extend(hashes[ent], static_cast<uint32_t>(pick));
            known[ent].push_back(static_cast<unsigned char>(pick));
            ++next;
            ent = static_cast<uint32_t>(pick);
        }
    }
    return out;
}

TEST(LzwEdges, CrowdedHomeSlotsLoseNoEntry) {
    // Fewer than 65,280 codes: no CLEAR, so a coder that keeps every entry
    // writes the classic tool's bytes. Twice, as kept tables must forget the
    // first stream's far entries.
    const Bytes data = crowdingInput(140000);
    const Bytes classic = classicCompress(data);
    for (int round = 0; round < 2; ++round) {
        const Bytes stream = compressPieces(data, 2, 131072);
        EXPECT_EQ(stream.size(), classic.size()) << "round " << round;
        EXPECT_TRUE(stream == classic) << "round " << round;
        EXPECT_TRUE(classicExpand(stream) == data) << "round " << round;
    }
}

// Tables are kept between streams: whatever ran before, a stream must come
// out byte for byte the same and decode through both classic readers. In
// block mode the classic tool writes the same bytes; for small buffers (never
// block mode) its nearest form, `compress -C`, still numbers codes from 257,
// so there the test's first stream is the reference.
TEST(LzwEdges, KeptTablesGiveTheClassicStreamWhateverRanBefore) {
    SKIP_UNDER_TSAN();
    const Bytes& clearing = corpora()[4].data;  // text then random: CLEARs in option 2
    const Bytes small = modelText(4000, 21);
    const Bytes tiny = modelText(100, 22);
    const Bytes block = modelText(140000, 13);  // option 2 without a CLEAR
    auto failedEncoding = [] {
        // A refused call in the middle, then the stream is ended.
        const Bytes data = modelText(150000, 23);
        lzw_encoder* st = nullptr;
        Bytes area(2 * data.size() + 256);
        unsigned char* o = area.data();
        ASSERT_GT(compress_buffer(&o, data.data(), &st, static_cast<int>(data.size()), 2), 0);
        EXPECT_EQ(compress_buffer(&o, data.data(), &st, -1, 2), -1);
        EXPECT_GE(compress_buffer_finish(&o, &st), 0);
    };
    auto failedDecoding = [] {
        Bytes bad = compressPieces(modelText(3000, 24), 0, 0);
        bad[40] ^= 0xFF;
        bad.insert(bad.end(), 64, 0xFF);  // codes past the table's end
        Decoder d;
        d.feed(bad.data(), bad.size());
        d.finish();
        EXPECT_TRUE(d.failed);
    };
    struct Step {
        const char* before;
        std::function<void()> run;
    } steps[] = {
        {"a long stream that clears", [&] { compressPieces(clearing, 2, 131072); }},
        {"a stream that fills the table", [&] { compressPieces(allPairs(), 0, 0); }},
        {"a failed encoding", failedEncoding},
        {"a failed decoding", failedDecoding},
        {"nothing", [] {}},
    };
    const Bytes firstSmall = compressPieces(small, 0, 0);
    const Bytes firstTiny = compressPieces(tiny, 0, 0);
    const Bytes classicBlock = classicCompress(block);
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("after ") + step.before);
        for (const Bytes* data : {&small, &tiny, &block}) {
            step.run();
            const Bytes stream = compressPieces(*data, data == &block ? 2 : 0, 0);
            const Bytes& reference = data == &block   ? classicBlock
                                     : data == &small ? firstSmall
                                                      : firstTiny;
            EXPECT_TRUE(stream == reference) << data->size() << " bytes";
            EXPECT_TRUE(classicExpand(stream) == *data);
            EXPECT_TRUE(gzipExpand(stream) == *data);
            step.run();
            EXPECT_TRUE(expand(stream, 777) == *data);
        }
    }
}

// ===========================================================================
// 5. Bad input
// ===========================================================================

class LzwBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        mRunMode = set_run_mode(1);
        btkSetDebuggerPresent(1);
        btkClearDebugOutput();
    }
    void TearDown() override {
        btkSetDebuggerPresent(-1);
        set_run_mode(mRunMode);
    }
    static std::string reports() {
        std::string text = btkDebugOutput();
        btkClearDebugOutput();
        return text;
    }
    int mRunMode = 0;
};

TEST_F(LzwBadInput, RefusedWithAReportAndReleasedByTheFinish) {
    const Bytes good = classicCompress(modelText(20000, 17));
    const Bytes text = compressPieces(modelText(200000, 18), 2, 0);  // block mode
    Bytes undefined = good;
    undefined[3] = 0xFF;  // first code 0x1FF: nothing assigned yet
    undefined[4] |= 0x01;
    Bytes clearAtNine = text;
    clearAtNine[3] = 0x00;  // first code 256 at width 9
    clearAtNine[4] = (clearAtNine[4] & 0xFE) | 0x01;
    struct Case {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"wrong magic", {0x1F, 0x8B, 0x10, 0x41, 0x00}},
        {"width 12 (compress -b12)", {0x1F, 0x9D, 0x8C, 0x41, 0x00}},
        {"width byte with other bits", {0x1F, 0x9D, 0xB0, 0x41, 0x00}},
        {"undefined code", undefined},
        {"CLEAR below width 16", clearAtNine},
        {"one header byte", {0x1F}},
        {"two header bytes", {0x1F, 0x9D}},
        {"no byte", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        d.feed(c.stream.data(), c.stream.size());
        EXPECT_EQ(d.finish(), -1);
        EXPECT_EQ(d.st, nullptr);
        EXPECT_TRUE(d.failed);
        EXPECT_NE(reports().find("uncompress_buffer:  bad things happened"), std::string::npos);
    }
}

TEST_F(LzwBadInput, AFailedStreamAnswersMinusOneUntilReleased) {
    Decoder d;
    const Bytes bad{0x1F, 0x9D, 0x11, 0x41};
    EXPECT_EQ(d.feed(bad.data(), bad.size()), -1);
    EXPECT_EQ(d.feed(bad.data(), bad.size()), -1);
    EXPECT_EQ(d.finish(), -1);
    EXPECT_EQ(d.st, nullptr);
}

TEST_F(LzwBadInput, MissingAreasAreInvalidArguments) {
    lzw_decoder* st = nullptr;
    unsigned char* out = nullptr;
    void* dict = nullptr;
    std::unique_ptr<uint32_t[]> index{new uint32_t[LZW_INDEX_AREA_SIZE / 4]};
    const unsigned char in[] = {0x1F, 0x9D, 0x10};
    const int enabled = dbg_err_is_enabled();
    dbg_err_set_enabled(1);
    dbg_err_set_crash_mode(0);  // report and go on
    EXPECT_EQ(
        uncompress_buffer(in, 3, &out, &st, nullptr, &dict, roomOf, growArea, nullptr, nullptr),
        -1);
    EXPECT_NE(reports().find("uncompress_buffer:  Invalid args"), std::string::npos);
    EXPECT_EQ(uncompress_buffer(in, 3, &out, &st, index.get(), nullptr, roomOf, growArea, nullptr,
                                nullptr),
              -1);
    EXPECT_NE(reports().find("uncompress_buffer:  Invalid args"), std::string::npos);
    dbg_err_set_enabled(enabled);
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(dict, nullptr);
}

TEST(LzwCutStreams, DecodeAsFarAsTheirCodesGoWithoutReadingPast) {
    const Bytes data = modelText(50000, 19);
    const Bytes stream = classicCompress(data);
    for (size_t keep :
         {size_t{3}, size_t{4}, size_t{12}, size_t{13}, stream.size() / 2, stream.size() - 1}) {
        Decoder d;
        d.feed(stream.data(), keep);
        EXPECT_GE(d.finish(), 0) << keep;
        EXPECT_FALSE(d.failed);
        ASSERT_LE(d.result.size(), data.size());
        EXPECT_TRUE(std::equal(d.result.begin(), d.result.end(), data.begin())) << keep;
    }
    // Bytes after the end are codes like any others; they never reach back
    // into the text decoded before them.
    Decoder d;
    const Bytes tail = concat(stream, Bytes(7, 0x00));
    d.feed(tail.data(), tail.size());
    d.finish();
    ASSERT_GE(d.result.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), d.result.begin()));
}

// ===========================================================================
// 6. Areas
// ===========================================================================

TEST(LzwAreas, OutputAndDictionaryGrowAndTheDictionaryGoesBack) {
    // One repeated byte: the strings grow by one byte each, so the text of the
    // dictionary passes its first 1 MB.
    const Bytes data(3000000, 'q');
    const Bytes stream = compressPieces(data, 2, 131072);
    Decoder d(16);
    for (size_t pos = 0; pos < stream.size(); pos += 4096)
        d.feed(stream.data() + pos, std::min<size_t>(4096, stream.size() - pos));
    EXPECT_GT(getmem_area_size(d.dict), static_cast<size_t>(SCRATCH_BUF_SIZE));
    d.finish();
    EXPECT_FALSE(d.failed);
    EXPECT_GT(d.growth.calls, 0);
    EXPECT_TRUE(d.result == data);
    EXPECT_EQ(d.dict, nullptr);

    // A dictionary that kept its size returns to the scratch pool.
    Decoder small;
    const Bytes text = compressPieces(modelText(1000, 20), 0, 0);
    small.feed(text.data(), text.size());
    void* area = small.dict;
    small.finish();
    EXPECT_EQ(small.dict, nullptr);
    void* again = nullptr;
    scratch_buf_get(&again);
    EXPECT_EQ(again, area);
    scratch_buf_release(&again);
}

TEST(LzwAreas, RefusedGrowthFails) {
    const Bytes data = modelText(10000, 21);
    const Bytes stream = compressPieces(data, 0, 0);
    Decoder d(16);
    d.growth.refuse = true;
    EXPECT_EQ(d.feed(stream.data(), stream.size()), -1);
    EXPECT_EQ(d.finish(), -1);
}

TEST(LzwAreas, NegativeOrMissingArgumentsAreRefused) {
    Bytes area(256);
    unsigned char* o = area.data();
    lzw_encoder* st = nullptr;
    const unsigned char in[1] = {'a'};
    EXPECT_EQ(compress_buffer(&o, in, &st, -1, 0), -1);
    EXPECT_EQ(compress_buffer(&o, nullptr, &st, 1, 0), -1);
    EXPECT_EQ(compress_buffer(&o, in, &st, 0x7FFFFFFF, 0), -1);  // output an int cannot count
    EXPECT_EQ(st, nullptr);
}

// ===========================================================================
// 7. throttle_tick
// ===========================================================================

TEST(ThrottleTick, CountsToFiftyAfterAReset) {
    struct Step {
        int type;
        int times;
        int answer;
    } steps[] = {
        {2, 1, 1}, {3, 49, 0}, {3, 1, 1}, {3, 3, 1}, {1, 1, 1},
        {0, 1, 1}, {2, 1, 1},  {3, 1, 0}, {7, 1, 1},
    };
    for (const Step& s : steps)
        for (int i = 0; i < s.times; ++i)
            EXPECT_EQ(throttle_tick(s.type), s.answer) << "type " << s.type;
}

}  // namespace
