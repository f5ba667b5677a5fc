// Compressed copies against Debian's ncompress and gzip: files the layer
// compresses decode with `uncompress.real -c` and `gzip -dc`, `compress -c`
// files expand byte-exact, header-plus-stream files against a split made by
// Python; then streams the coder refuses, the copies up to the magic and by
// count, the compressed-start test and the settings.
//
// Divisions, in order:
//   1. Round trips through the classic tools
//   2. Streams the coder refuses
//   3. Copies
//   4. The compressed start and the settings

#include "coretools/lzw.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "childrun.h"
#include "ct_reports.h"
#include "ct_testutil.h"
#include "oracle.h"
#include "peakmem.h"
#include "pfa_testloc.h"

#include "btk/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

// The copies are single-threaded. This program also runs under
// ThreadSanitizer for the layer's threaded parts, where the large round trips
// through the classic tools would only cost time: they run in the other builds.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "single-threaded: checked in the other builds"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

namespace {

using cttest::readFile;
using cttest::TempDir;
using cttest::writeFile;

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rnd(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rnd());
    return s;
}

std::string modelText(size_t n, uint32_t seed) {
    std::mt19937 rnd(seed);
    static const char* const kWords[] = {"POINT", "LINE", "FACE", "EDGE", "$layer", "@id"};
    std::string s;
    while (s.size() < n)
        s += std::string(kWords[rnd() % 6]) + " " + std::to_string(rnd() % 9000) + "\n";
    s.resize(n);
    return s;
}

// Compresses the file at `from` into `to` through the layer.
int layerCompress(const std::string& from, const std::string& to) {
    pfa* src = pfa_open_name(from.c_str(), "rb", 0);
    pfa* dst = pfa_open_name(to.c_str(), "wb", 0);
    EXPECT_NE(src, nullptr);
    EXPECT_NE(dst, nullptr);
    const int status = src && dst ? pfa_compress_file(src, dst) : -1;
    pfa_dispose(&src);
    pfa_dispose(&dst);
    return status;
}

int layerExpand(const std::string& from, const std::string& to, int count = -1) {
    pfa* src = pfa_open_name(from.c_str(), "rb", 0);
    pfa* dst = pfa_open_name(to.c_str(), "wb", 0);
    EXPECT_NE(src, nullptr);
    EXPECT_NE(dst, nullptr);
    const int status = src && dst ? pfa_uncompress_file(src, dst, count) : -1;
    pfa_dispose(&src);
    pfa_dispose(&dst);
    return status;
}

std::string oracleOut(std::vector<std::string> args, const std::string& file, int* status) {
    args.push_back(file);
    const OracleResult r = runProgram(std::move(args));
    *status = r.status;
    return r.out;
}

struct Corpus {
    const char* name;
    std::string data;
};

std::vector<Corpus> corpora() {
    return {
        {"one byte", "x"},
        {"block edge - 1", modelText(131071, 1)},
        {"block edge", modelText(131072, 2)},
        {"block edge + 1", modelText(131073, 3)},
        {"random", randomBytes(300000, 4)},
        {"model text", modelText(700000, 5)},
        // Expands far past the first 1.5 MB output area in one piece.
        {"repetitive", std::string(6 << 20, 'a')},
    };
}

// ===========================================================================
// 1. Round trips through the classic tools
// ===========================================================================

TEST(PfaCompress, LayerFilesDecodeWithUncompressAndGzip) {
    SKIP_UNDER_TSAN();
    TempDir dir;
    for (const Corpus& c : corpora()) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "plain", c.data);
        ASSERT_EQ(layerCompress(dir / "plain", dir / "packed.Z"), 0);
        const std::string packed = readFile(dir / "packed.Z");
        ASSERT_GE(packed.size(), 3u);
        EXPECT_EQ(packed.substr(0, 2), "\x1f\x9d");
        int status = -1;
        EXPECT_EQ(oracleOut({"uncompress.real", "-c"}, dir / "packed.Z", &status), c.data);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(oracleOut({"gzip", "-dc"}, dir / "packed.Z", &status), c.data);
        EXPECT_EQ(status, 0);
        // And back through the layer.
        ASSERT_EQ(layerExpand(dir / "packed.Z", dir / "again"), 0);
        EXPECT_EQ(readFile(dir / "again"), c.data);
    }
}

TEST(PfaCompress, ClassicCompressFilesExpandByteExact) {
    SKIP_UNDER_TSAN();
    TempDir dir;
    for (const Corpus& c : corpora()) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "plain", c.data);
        int status = -1;
        const std::string packed = oracleOut({"compress", "-c"}, dir / "plain", &status);
        ASSERT_TRUE(status == 0 || status == 2) << status;  // 2: no gain, written anyway
        writeFile(dir / "classic.Z", packed);
        ASSERT_EQ(layerExpand(dir / "classic.Z", dir / "out"), 0);
        EXPECT_EQ(readFile(dir / "out"), c.data);
    }
}

// A stream of runs expands far past what memory should hold at once: the
// expander writes its output area out whenever it is full, and its
// dictionary stops growing, so its memory stays bounded. The output must be
// the one `uncompress.real` writes, byte for byte (compared by `cmp`).
TEST(PfaCompress, ExpansionMemoryStaysBoundedWhateverTheRatio) {
    SKIP_UNDER_TSAN();
    TempDir dir;
    constexpr long kExpanded = 24L << 20;
    {
        std::ofstream zeros(dir / "zeros");  // a sparse file of zeros
    }
    std::filesystem::resize_file(dir / "zeros", kExpanded);
    int status = -1;
    const std::string packed = oracleOut({"compress", "-c"}, dir / "zeros", &status);
    ASSERT_EQ(status, 0);
    ASSERT_LT(packed.size(), 20000u);
    writeFile(dir / "runs.Z", packed);
    writeFile(dir / "copy.Z", packed);
    const long before = peakResidentKb(true);
    ASSERT_GT(before, 0);
    ASSERT_EQ(layerExpand(dir / "runs.Z", dir / "out"), 0);
    const long grown = peakResidentKb(false) - before;
    (void)grown;
#if !defined(__SANITIZE_ADDRESS__)
    // Twice the expansion before; now the dictionary's cap (8 MB, and half
    // again while it grows) and the output area. (Under ASan, freed areas
    // wait in its quarantine and count: the Release build checks this.)
    EXPECT_LT(grown, 24L << 10) << grown << " KB";
#endif
    EXPECT_EQ(oracleOut({"uncompress.real", "-f"}, dir / "copy.Z", &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "out"), std::filesystem::file_size(dir / "copy"));
    EXPECT_EQ(runProgram({"cmp", "-s", dir / "out", dir / "copy"}).status, 0);
}

// Past the dictionary's cap codes are chained: strings of two letters (whose
// order a wrong chain would change), then random bytes that make compress(1)
// reset the table, then the letters again.
TEST(PfaCompress, ChainedCodesPastTheDictionaryCapExpandByteExact) {
    SKIP_UNDER_TSAN();
    TempDir dir;
    std::string data = "ab";
    while (data.size() < (10u << 20))
        data += data;
    data += randomBytes(200000, 9);
    std::string tail = "abcba";
    while (tail.size() < (1u << 20))
        tail += tail;
    data += tail;
    writeFile(dir / "plain", data);
    int status = -1;
    const std::string packed = oracleOut({"compress", "-c"}, dir / "plain", &status);
    ASSERT_EQ(status, 0);
    writeFile(dir / "mixed.Z", packed);
    ASSERT_EQ(layerExpand(dir / "mixed.Z", dir / "out"), 0);
    EXPECT_EQ(runProgram({"cmp", "-s", dir / "out", dir / "plain"}).status, 0);
}

TEST(PfaCompress, EmptySourceGivesEmptyFileThatExpandsToEmpty) {
    TempDir dir;
    writeFile(dir / "empty", "");
    ASSERT_EQ(layerCompress(dir / "empty", dir / "empty.Z"), 0);
    EXPECT_EQ(readFile(dir / "empty.Z"), "");
    ASSERT_EQ(layerExpand(dir / "empty.Z", dir / "out"), 0);
    EXPECT_EQ(readFile(dir / "out"), "");
}

// A header followed by a stream: the header is copied, the stream expanded,
// the magic not written; Python splits the same file for the oracle.
TEST(PfaCompress, HeaderPlusStreamAgainstPythonSplit) {
    TempDir dir;
    const std::string body = modelText(400000, 7);
    writeFile(dir / "body", body);
    int status = -1;
    const std::string stream = oracleOut({"compress", "-c"}, dir / "body", &status);
    // The start test stops at the first "#Kdx/" or banner line.
    const std::string header = "NX 4 part file\n#Kdx/Kadrix part V10\n";
    writeFile(dir / "model.prt", header + stream);
    std::string split;
    ASSERT_EQ(runPython("import sys\n"
                        "d = open(sys.argv[1], 'rb').read()\n"
                        "i = d.index(b'\\x1f\\x9d')\n"
                        "open(sys.argv[2], 'wb').write(d[:i])\n"
                        "open(sys.argv[3], 'wb').write(d[i:])\n"
                        "print(i)\n",
                        {dir / "model.prt", dir / "head", dir / "tail.Z"}, &split),
              0);
    const std::string expanded = oracleOut({"uncompress.real", "-c"}, dir / "tail.Z", &status);
    ASSERT_EQ(status, 0);

    ASSERT_EQ(layerExpand(dir / "model.prt", dir / "out"), 0);
    EXPECT_EQ(readFile(dir / "out"), readFile(dir / "head") + expanded);
    EXPECT_EQ(readFile(dir / "out"), header + body);

    // The start test finds the same offset.
    pfa* f = pfa_open_name((dir / "model.prt").c_str(), "rb", 0);
    int offset = -1;
    EXPECT_EQ(pfa_find_compressed_start(f, &offset), 1);
    EXPECT_EQ(std::to_string(offset) + "\n", split);
    // Exactly the stream's bytes from there, by count.
    ASSERT_EQ(pfa_set_file_position(f, offset), 0);
    pfa* out = pfa_open_name((dir / "counted").c_str(), "wb", 0);
    EXPECT_EQ(pfa_uncompress_file(f, out, static_cast<int>(stream.size())), 0);
    pfa_dispose(&out);
    pfa_dispose(&f);
    EXPECT_EQ(readFile(dir / "counted"), body);
}

// ===========================================================================
// 2. Streams the coder refuses
// ===========================================================================

TEST(PfaCompress, RefusedAndDamagedStreamsAnswerOneAndLeaveTheSource) {
    TempDir dir;
    writeFile(dir / "body", modelText(50000, 9));
    int status = -1;
    const std::string b12 = oracleOut({"compress", "-b", "12", "-c"}, dir / "body", &status);
    ASSERT_EQ(b12.substr(0, 2), "\x1f\x9d");
    const std::string good = oracleOut({"compress", "-c"}, dir / "body", &status);
    std::string corrupt = good;
    for (size_t i = 40; i < corrupt.size(); i += 7)
        corrupt[i] = static_cast<char>(0xFF);
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"compress -b 12", b12},
        {"header cut after the magic", "\x1f\x9d"},
        {"header cut before its flags", "#Kdx/Kadrix\n\x1f\x9d"},
        {"corrupt codes", corrupt},
        {"no width byte known", std::string("\x1f\x9d\x0c", 3) + randomBytes(100, 3)},
    };
    cttest::ReportCapture reports;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        writeFile(dir / "bad.Z", r.bytes);
        EXPECT_EQ(layerExpand(dir / "bad.Z", dir / "out"), PFA_E_ERROR);
        EXPECT_EQ(readFile(dir / "bad.Z"), r.bytes);
    }
}

TEST(PfaCompress, PlainFileIsCopiedWholeByTheHeaderExpansion) {
    TempDir dir;
    const std::string text = "#UGC not compressed at all\nline two\n";
    writeFile(dir / "plain.txt", text);
    EXPECT_EQ(layerExpand(dir / "plain.txt", dir / "out"), 0);
    EXPECT_EQ(readFile(dir / "out"), text);
}

// ===========================================================================
// 3. Copies
// ===========================================================================

// Between location types the copy up to the magic goes byte by byte and
// copies (it never answers success with nothing copied).
TEST(PfaCompress, CopyUpToTheMagicBetweenLocationTypes) {
    TempDir dir;
    const std::string head = "#Kdx/Kadrix header\n";
    writeFile(dir / "mixed", head + "\x1f\x9d" + "rest");
    pfa* src = pfa_open_name((dir / "mixed").c_str(), "rb", 0);
    pfa* dst = pfatest::newTwinHandle(dir / "head.txt", false);
    ASSERT_EQ(pfa_fopen(dst, 0, "wb"), 0);
    int atEof = -1;
    EXPECT_EQ(uncompress_thru_cookie(src, dst, &atEof), 0);
    EXPECT_EQ(atEof, 0);
    char rest[5] = "";
    int got = 0;
    EXPECT_EQ(pfa_read_file(src, 4, &got, rest), 0);
    EXPECT_EQ(std::string(rest, 4), "rest");
    // No magic at all: the whole file is copied and the end reported.
    pfa* plainSrc = pfa_open_name((dir / "head.txt").c_str(), "rb", 0);
    pfa_dispose(&dst);
    EXPECT_EQ(readFile(dir / "head.txt"), head);
    pfa* plainDst = pfatest::newTwinHandle(dir / "copy.txt", false);
    ASSERT_EQ(pfa_fopen(plainDst, 0, "wb"), 0);
    EXPECT_EQ(uncompress_thru_cookie(plainSrc, plainDst, &atEof), PFA_E_NOT_FOUND);
    EXPECT_EQ(atEof, 1);
    pfa_dispose(&plainDst);
    pfa_dispose(&plainSrc);
    pfa_dispose(&src);
    EXPECT_EQ(readFile(dir / "copy.txt"), head);
}

TEST(PfaCompress, ByteCopiesByTable) {
    TempDir dir;
    const std::string data = randomBytes(10000, 11);
    writeFile(dir / "src", data);
    const struct {
        int count;
        int result;
        size_t copied;
    } rows[] = {{0, 0, 0},
                {1, 0, 1},
                {4096, 0, 4096},
                {9999, 0, 9999},
                {10000, 0, 10000},
                {10001, PFA_E_ERROR, 10000},
                {-1, PFA_E_INVALID_INPUT, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.count);
        pfa* src = pfa_open_name((dir / "src").c_str(), "rb", 0);
        pfa* dst = pfa_open_name((dir / "dst").c_str(), "wb", 0);
        EXPECT_EQ(pfa_copy_bytes(src, dst, r.count), r.result);
        pfa_dispose(&src);
        pfa_dispose(&dst);
        EXPECT_EQ(readFile(dir / "dst"), data.substr(0, r.copied));
    }
    EXPECT_EQ(pfa_copy_bytes(nullptr, nullptr, 1), PFA_E_NOT_VALID);
}

TEST(PfaCompress, BufferDumpsAnswerTheRealResult) {
    TempDir dir;
    EXPECT_EQ(pfa_write_buffer_to_file((dir / "dump.bin").c_str(), "abc", 3), 0);
    // The version is chosen automatically: a new file gets version 1.
    EXPECT_EQ(readFile(dir / "dump.bin.1"), "abc");
    cttest::ReportCapture reports;
    EXPECT_NE(pfa_write_buffer_to_file((dir / "no/such/folder/x.bin").c_str(), "abc", 3), 0);
}

// ===========================================================================
// 4. The compressed start and the settings
// ===========================================================================

TEST(PfaCompress, CompressedStartByTable) {
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        int answer;
        int offset;
    } rows[] = {
        {"magic first", std::string("\x1f\x9d\x90", 3), 1, 0},
        {"after a #Kdx/ line", "#Kdx/x\n\x1f\x9d", 1, 7},
        {"after the banner line", "#UGC 1\n\x1f\x9d", 1, 7},
        {"after two lines", "first\n#Kdx/y\n\x1f\x9dzz", 1, 13},
        {"banner without magic", "#UGC 1\nplain", 0, 7},
        {"no header line", "just text\nand more\n", 0, 0},
        {"empty", "", 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        writeFile(dir / "f", r.bytes);
        pfa* f = pfa_open_name((dir / "f").c_str(), "rb", 0);
        int offset = -1;
        EXPECT_EQ(pfa_find_compressed_start(f, &offset), r.answer);
        EXPECT_EQ(offset, r.offset);
        pfa_dispose(&f);
    }
    int offset = 0;
    EXPECT_EQ(pfa_find_compressed_start(nullptr, &offset), PFA_E_NOT_VALID);
}

TEST(PfaCompress, SettingsClampAndAnswerThePreviousValue) {
    const int flag = pfa_get_compress_flag();
    EXPECT_EQ(pfa_set_compress_flag(1), flag);
    EXPECT_EQ(pfa_get_compress_flag(), 1);
    pfa_set_compress_flag(flag);
    const int level = pfa_get_compress_level();
    const struct {
        int asked;
        int stored;
    } rows[] = {{42, 9}, {-7, -1}, {5, 5}, {-1, -1}, {9, 9}, {0, 0}};
    int previous = level;
    for (const auto& r : rows) {
        EXPECT_EQ(pfa_set_compress_level(r.asked), previous);
        EXPECT_EQ(pfa_get_compress_level(), r.stored);
        previous = r.stored;
    }
    pfa_set_compress_level(level);
}

TEST(PfaCompress, ExpanderCallbacks) {
    void* area = uncompress_alloc_cb(nullptr, 100, nullptr, nullptr);
    ASSERT_NE(area, nullptr);
    EXPECT_GE(uncompress_area_size_cb(area, nullptr), 100);
    std::memset(area, 7, 100);
    area = uncompress_alloc_cb(area, 5000, nullptr, nullptr);
    EXPECT_GE(uncompress_area_size_cb(area, nullptr), 5000);
    EXPECT_EQ(static_cast<unsigned char*>(area)[99], 7);
    EXPECT_EQ(uncompress_free_cb(&area), 0);
    EXPECT_EQ(area, nullptr);
    EXPECT_EQ(uncompress_area_size_cb(nullptr, nullptr), 0);
}

}  // namespace
