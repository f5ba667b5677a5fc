// Compressed parts through a bound zlib coder: parts written and read back,
// checked against Python's zlib, the outside oracle, in both directions;
// plain writing when compression does not pay; corrupt, cut, overlong and
// overexpanding streams; a handle released mid-part. The coder is bound once
// for this program, before the container first looks it up.

#include "coretools/ugcio.h"

#include "coretools/pfa.h"

#include "btk/mem.h"
#include "btk/thread.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_zlib.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

class BindZlib : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ugctest_bind_zlib()); }
};
const auto* const kBound = ::testing::AddGlobalTestEnvironment(new BindZlib);

Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (unsigned char& b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

// Numbered lines of a few words: text that compresses well.
Bytes textBytes(size_t n, unsigned seed = 1) {
    static const char* const words[] = {"alpha", "beta", "gamma", "delta", "point", "edge"};
    std::mt19937 rng(seed);
    std::string text;
    for (int i = 0; text.size() < n; ++i)
        text += std::to_string(rng() % 997) + " " + words[rng() % 6] + " " + words[i % 6] + "\n";
    return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFileBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// Python's zlib over files, in one process (its start is slow): "d"
// decompresses each file, "c" compresses it (level 9); each result goes to
// its path + ".py". Whether all went well.
bool python(const char* op, const std::vector<std::string>& paths) {
    std::string command = std::string("'" MHVX_PYTHON
                                      "' -c 'import sys, zlib\n"
                                      "for p in sys.argv[2:]:\n"
                                      "    d = open(p, \"rb\").read()\n"
                                      "    open(p + \".py\", \"wb\").write(zlib.decompress(d) "
                                      "if sys.argv[1] == \"d\" else zlib.compress(d, 9))' ") +
                          op;
    for (const std::string& path : paths)
        command += " '" + path + "'";
    command += " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class UgcFile {
public:
    UgcFile(const std::string& path, int mode) {
        ugc_alloc_file(&h);
        pfa_parse_name(h->pfa, 1, path.c_str());
        ugc_set_open_mode(h, mode);
        mOpen = pfa_fopen(h->pfa, 0, h->fopen_mode) == 0;
        ugc_write_buffer_alloc(h);
    }
    ~UgcFile() {
        if (ugc_is_valid(h)) {
            ugc_release_compress_info(h);
            ugc_release_buffer(h);
            ugc_dispose(&h, 1);
        }
    }
    UgcFile(const UgcFile&) = delete;
    UgcFile& operator=(const UgcFile&) = delete;
    bool open() const { return mOpen; }
    ugc_file* h = nullptr;

private:
    bool mOpen = false;
};

// Writes data as a zlib-compressed part of a new file in pieces of at most
// maxPiece bytes; the bytes that reached the file.
int writeZlibPart(const std::string& path, const Bytes& data, int maxPiece, unsigned seed = 17) {
    UgcFile out(path, 3);
    EXPECT_TRUE(out.open());
    out.h->flags |= UGC_ZLIB;
    out.h->compressing = 1;
    ugc_get_compress_info(out.h, 0);
    std::mt19937 rng(seed);
    for (size_t at = 0; at < data.size();) {
        const size_t n = std::min<size_t>(1 + rng() % maxPiece, data.size() - at);
        EXPECT_EQ(ugc_append_bytes(out.h, reinterpret_cast<const char*>(data.data() + at),
                                   static_cast<int>(n)),
                  static_cast<int>(n));
        at += n;
    }
    ugc_flush(out.h, 1);
    EXPECT_EQ(ugc_end_compressed_part(out.h, 0), 0);
    EXPECT_EQ(out.h->write_failed, 0);
    return out.h->buf_file_pos;
}

// Opens a zlib part of `size` stored bytes announcing `announced` data bytes.
void openZlibPart(UgcFile& in, int size, int announced) {
    ugc_compress_info* ci = ugc_get_compress_info(in.h, 1);
    ci->enabled = 1;
    in.h->flags |= UGC_ZLIB | UGC_NO_END_MARK;
    in.h->tag_compressed = 1;
    in.h->part_left = size;
    in.h->part_size = announced;
}

// Reads the part to its end in random pieces; *failed when a read answered -1.
Bytes readZlibPart(const std::string& path, int size, int announced, bool* failed = nullptr,
                   int threadMode = 0, bool* threadRan = nullptr) {
    UgcFile in(path, 1);
    EXPECT_TRUE(in.open());
    openZlibPart(in, size, announced);
    if (threadMode) {
        EnableThreading();
        set_ugc_thread_mode(threadMode);
        in.h->ra_state = 1;
    }
    std::mt19937 rng(21);
    Bytes out, piece(70000);
    int got = 0;
    while ((got = ugc_read_bytes(in.h, piece.data(), 1 + static_cast<int>(rng() % 70000), 0)) > 0)
        out.insert(out.end(), piece.begin(), piece.begin() + got);
    if (failed)
        *failed = got < 0;
    if (threadRan)
        *threadRan = in.h->ra_thread != nullptr;
    return out;
}

TEST(UgcZlibParts, WrittenPartsDecodeWithPythonAndReadBack) {
    cttest::TempDir dir;
    // A small part in one final flush, a part of several flushes, one whose
    // pieces reach past the buffer's unit.
    const std::vector<std::pair<size_t, int>> shapes{
        {1000, 1000}, {1000003, 50000}, {700001, 300000}};
    std::vector<std::string> paths;
    std::vector<Bytes> datas;
    for (const auto& [length, maxPiece] : shapes) {
        SCOPED_TRACE(length);
        paths.push_back(dir.file("part" + std::to_string(length)));
        datas.push_back(textBytes(length));
        const int size = writeZlibPart(paths.back(), datas.back(), maxPiece);
        EXPECT_LT(size, static_cast<int>(length) / 2);
        EXPECT_EQ(static_cast<size_t>(size), readFileBytes(paths.back()).size());
        EXPECT_EQ(readZlibPart(paths.back(), size, static_cast<int>(length)), datas.back());
    }
    EXPECT_TRUE(python("d", paths));
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(readFileBytes(paths[i] + ".py"), datas[i]) << paths[i];
}

TEST(UgcZlibParts, PythonsStreamsReadBackThoughTheyExpandFarBeyondOneBuffer) {
    cttest::TempDir dir;
    // Python at level 9 on repetitive text: one refill of compressed bytes
    // holds many buffers of decoded bytes.
    std::string text;
    while (text.size() < 6000000)
        text += "line of a model part " + std::to_string(text.size() % 50) + "\n";
    const Bytes data(text.begin(), text.end());
    const std::string plain = dir.file("plain");
    writeFileBytes(plain, data);
    ASSERT_TRUE(python("c", {plain}));
    const Bytes stream = readFileBytes(plain + ".py");
    ASSERT_LT(stream.size() * 20, data.size());
    const std::string path = dir.file("python.prt");
    writeFileBytes(path, stream);
    bool failed = true;
    EXPECT_EQ(
        readZlibPart(path, static_cast<int>(stream.size()), static_cast<int>(data.size()), &failed),
        data);
    EXPECT_FALSE(failed);
}

TEST(UgcZlibParts, ReadAheadGivesTheSameBytes) {
    cttest::TempDir dir;
    const std::string path = dir.file("ahead.prt");
    const Bytes data = textBytes(3000000, 9);
    const int size = writeZlibPart(path, data, 1 << 20);
    bool failed = true, ran = false;
    EXPECT_EQ(readZlibPart(path, size, static_cast<int>(data.size()), &failed, 2, &ran), data);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(ran);
}

TEST(UgcZlibParts, RandomDataIsWrittenPlain) {
    cttest::TempDir dir;
    const std::string path = dir.file("random.prt");
    const Bytes data = randomBytes(400000, 8);
    writeZlibPart(path, data, 30000);
    EXPECT_EQ(readFileBytes(path), data);
}

TEST(UgcZlibParts, BadStreamsFail) {
    cttest::ReportCapture reports;
    cttest::TempDir dir;
    const std::string path = dir.file("bad.prt");
    const Bytes data = textBytes(900000, 3);
    const int size = writeZlibPart(path, data, 60000);
    const Bytes stored = readFileBytes(path);
    const int length = static_cast<int>(data.size());
    struct Case {
        const char* what;
        Bytes bytes;
        int size;       // the part's stored length
        int announced;  // the part's data length
    };
    Bytes corrupt = stored;
    corrupt[0] ^= 0xFF;  // the stream's header
    Bytes middle = stored;
    for (size_t i = stored.size() / 2; i < stored.size() / 2 + 64; ++i)
        middle[i] ^= 0x5A;
    Bytes cut(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(stored.size() / 2));
    Bytes trailing = stored;
    trailing.insert(trailing.end(), {'x', 'y', 'z'});
    const Case cases[] = {
        {"corrupt header", corrupt, size, length},
        {"corrupt middle", middle, size, length},
        {"cut, entry says whole", cut, size, length},
        {"cut, entry says cut", cut, static_cast<int>(cut.size()), length},
        {"bytes after the stream", trailing, static_cast<int>(trailing.size()), length},
        {"expands past the announced length", stored, size, length / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(path, c.bytes);
        bool failed = false;
        const Bytes got = readZlibPart(path, c.size, c.announced, &failed);
        EXPECT_LT(got.size(), data.size());
        EXPECT_LE(got.size(), static_cast<size_t>(c.announced));
        if (std::strcmp(c.what, "cut, entry says whole") != 0) {
            EXPECT_TRUE(failed);  // a cut file may just end
        }
    }
}

TEST(UgcZlibParts, ReleasingMidPartEndsTheDecoder) {
    cttest::TempDir dir;
    const std::string path = dir.file("mid.prt");
    const Bytes data = textBytes(2000000, 5);
    const int size = writeZlibPart(path, data, 100000);
    for (int reads : {1, 3}) {
        UgcFile in(path, 1);
        openZlibPart(in, size, static_cast<int>(data.size()));
        Bytes piece(100000);
        for (int i = 0; i < reads; ++i) {
            ASSERT_EQ(ugc_read_bytes(in.h, piece.data(), 100000, 0), 100000);
            EXPECT_EQ(std::memcmp(piece.data(), data.data() + i * 100000, 100000), 0);
        }
        EXPECT_NE(in.h->codec_state, nullptr);
        ugc_release_compress_info(in.h);
        EXPECT_EQ(in.h->codec_state, nullptr);
        EXPECT_EQ(in.h->compress_info, nullptr);
    }
}

TEST(UgcZlibParts, AbandonedWriterReleasesItsCoder) {
    cttest::TempDir dir;
    const std::string path = dir.file("abandon.prt");
    UgcFile out(path, 3);
    out.h->flags |= UGC_ZLIB;
    out.h->compressing = 1;
    ugc_get_compress_info(out.h, 0);
    const Bytes data = textBytes(50000);
    ASSERT_EQ(ugc_append_bytes(out.h, reinterpret_cast<const char*>(data.data()), 50000), 50000);
    ugc_flush(out.h, 0);
    EXPECT_NE(out.h->codec_state, nullptr);
    // Released before the part's end: the encoder's stream is ended.
    ugc_release_compress_info(out.h);
    EXPECT_EQ(out.h->codec_state, nullptr);
}

}  // namespace
