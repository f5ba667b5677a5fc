// The byte layer: odd-sized writes read back through refills, the checksum
// against a two-line reference, the text part's end line, binary records
// across blocks, seeks, pausing, a write failure under a file-size limit,
// compressed parts through the codec (checked by gzip, which reads
// compress(1) streams) and back, the abandoning rule, a corrupt and a cut
// part, and the read-ahead thread in each thread mode.
//
// Divisions, in order:
//   1. Helpers: byte patterns, the file fixture, pieces and the reference sum
//   2. Writes, refills, the checksum, seeks, pausing and write failures
//   3. Compressed parts
//   4. The read-ahead thread

#include "coretools/ugcio.h"

#include "coretools/options.h"
#include "coretools/pfa.h"

#include "btk/mem.h"
#include "btk/thread.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

// ===========================================================================
// 1. Helpers: byte patterns, the file fixture, pieces and the reference sum
// ===========================================================================

namespace {

using ugctest::Bytes;

using ugctest::randomBytes;

// Text that compresses well: numbered lines of a few words (a block of them,
// repeated).
Bytes textBytes(size_t n) {
    static const char* const words[] = {"alpha", "beta", "gamma", "delta", "point", "edge"};
    std::string block;
    // Whole lines are added until the block holds at least 100000 bytes, so it ends on a newline
    // and may run slightly over.
    for (int i = 0; block.size() < 100000; ++i)
        block += std::to_string(i % 997) + " " + words[i % 6] + " " + words[(i / 7) % 6] + "\n";
    Bytes out(n);
    // The last copy is cut to what is left, so the result has exactly n bytes and may end inside a
    // line; n of 0 gives an empty result.
    for (size_t at = 0; at < n; at += block.size())
        std::memcpy(out.data() + at, block.data(), std::min(block.size(), n - at));
    return out;
}

using ugctest::readFileBytes;

void writeFileBytes(const std::string& path, const Bytes& data) {
    // Truncation matters because the corrupt-part test writes the same path several times, and a
    // shorter version must leave no old tail.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// gzip reads compress(1) streams: the outside oracle of compressed parts.
Bytes gunzip(const std::string& path, bool* ok) {
    // The output lands beside the input as path + ".out". The path goes into a shell command in
    // single quotes, so it must not contain one itself.
    const std::string out = path + ".out";
    // Feeding the data through standard input keeps gzip from judging the file by its suffix,
    // which these .prt names would fail.
    const std::string command = "gzip -dc < '" + path + "' > '" + out + "' 2>/dev/null";
    // std::system gives a wait status, not an exit code, so it has to be unpacked before it is
    // compared with 0.
    const int status = std::system(command.c_str());
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The output is read even when gzip failed, so callers check both the bytes and ok.
    return readFileBytes(out);
}

// A handle on a file of the temporary folder, with its buffer.
class UgcFile {
public:
    UgcFile(const std::string& path, int mode) { h = ugctest::rawHandleOpen(path, mode, &mOpen); }
    // Compress info and buffer are released through the handle, so ugc_dispose has to come last. A
    // handle that fails ugc_is_valid gets none of these calls and only its own memory is given
    // back.
    ~UgcFile() {
        if (ugc_is_valid(h)) {
            ugc_release_compress_info(h);
            ugc_release_buffer(h);
            ugc_dispose(&h, 1);
        } else if (h) {
            rlsmem(h);
        }
    }
    bool open() const { return mOpen; }
    ugc_file* h = nullptr;

private:
    bool mOpen = false;
};

// Sends data in pieces of 1 to maxPiece bytes; a given seed gives the same cuts on each run. The
// function returns void because ASSERT_EQ needs it, and a failed assertion leaves only this
// helper, so the calling test carries on.
void writeInPieces(ugc_file* h, const Bytes& data, unsigned seed, int maxPiece) {
    std::mt19937 rng(seed);
    size_t at = 0;
    while (at < data.size()) {
        // maxPiece must be above zero, since it is the divisor. The last piece is clamped to the
        // bytes still unsent.
        size_t n = 1 + rng() % maxPiece;
        if (n > data.size() - at)
            n = data.size() - at;
        ASSERT_EQ(ugc_append_bytes(h, reinterpret_cast<const char*>(data.data() + at),
                                   static_cast<int>(n)),
                  static_cast<int>(n));
        at += n;
    }
}

// Collects bytes until total is reached or a read gives nothing. The last request is not clamped
// to total, so the result can be longer when the part holds more. An error and a normal end both
// just shorten it, and callers notice by comparing.
Bytes readInPieces(ugc_file* h, size_t total, unsigned seed, int maxPiece) {
    std::mt19937 rng(seed);
    Bytes out;
    Bytes piece(maxPiece);
    // Without this flag an exhausted part would hand out its end line as if it were data.
    h->flags |= UGC_NO_END_MARK;  // the part's bytes only
    while (out.size() < total) {
        const int want = 1 + static_cast<int>(rng() % maxPiece);
        const int got = ugc_read_bytes(h, piece.data(), want, 0);
        if (got <= 0)
            break;
        out.insert(out.end(), piece.begin(), piece.begin() + got);
    }
    return out;
}

// The two-line reference of the running checksum.
std::pair<unsigned, unsigned> referenceSum(const Bytes& data) {
    // b is the sum of the bytes and a the sum of the successive values of b, both kept to 16 bits.
    // Swapping two different bytes leaves b alone but changes a, so a guards the order.
    unsigned b = 0, a = 0;
    for (unsigned char byte : data)
        b = (b + byte) & 0xFFFF, a = (a + b) & 0xFFFF;
    return {b, a};
}

// ===========================================================================
// 2. Writes, refills, the checksum, seeks, pausing and write failures
// ===========================================================================

TEST(UgcBytes, ChecksumOfOneTwoThree) {
    ugc_file* h = nullptr;
    // The checksum needs only a handle, not an open file, so none is opened here.
    ugc_alloc_handle(&h);
    const unsigned char bytes[] = {1, 2, 3};
    ugc_update_checksum(h, bytes, 3);
    // The running values of b are 1, 3 and 6, and a adds them up: 1, 4, 10.
    EXPECT_EQ(h->sum_b, 6);
    EXPECT_EQ(h->sum_a, 10);
    ugc_dispose(&h, 0);
}

TEST(UgcBytes, OddSizedWritesReadBackThroughRefills) {
    cttest::TempDir dir;
    const std::string path = dir.file("odd.prt");
    const Bytes data = randomBytes(700001, 7);
    {
        // The inner scope ends the writing handle before the file is read back by other means.
        UgcFile out(path, 3);
        ASSERT_TRUE(out.open());
        writeInPieces(out.h, data, 1, 70000);
        ugc_flush(out.h, 1);
        // After the last flush the buffer's file position has moved past all the data, so it
        // equals the number of bytes written.
        EXPECT_EQ(out.h->buf_file_pos, static_cast<int>(data.size()));
        const auto [b, a] = referenceSum(data);
        EXPECT_EQ(out.h->sum_b, b);
        EXPECT_EQ(out.h->sum_a, a);
        EXPECT_EQ(out.h->write_failed, 0);
    }
    EXPECT_EQ(readFileBytes(path), data);
    UgcFile in(path, 1);
    ASSERT_TRUE(in.open());
    // part_left is the number of stored bytes the reader may still take from the file; the refills
    // count it down, and it must end at 0.
    in.h->part_left = static_cast<int>(data.size());
    EXPECT_EQ(readInPieces(in.h, data.size(), 2, 50000), data);
    EXPECT_EQ(in.h->part_left, 0);
}

TEST(UgcBytes, ChecksumOverRandomPiecesMatchesTheReference) {
    cttest::TempDir dir;
    for (unsigned seed : {1u, 2u, 3u}) {
        // The sizes come to 301007, 601014 and 901021 bytes. Each seed gets a new handle, so the
        // sums start afresh.
        const Bytes data = randomBytes(1000 + seed * 300007, seed);
        UgcFile out(dir.file("sum" + std::to_string(seed)), 3);
        writeInPieces(out.h, data, seed, 9000);
        ugc_flush(out.h, 1);
        const auto [b, a] = referenceSum(data);
        EXPECT_EQ(out.h->sum_b, b) << seed;
        EXPECT_EQ(out.h->sum_a, a) << seed;
    }
}

TEST(UgcBytes, ExhaustedTextPartEndsWithTheEndLine) {
    cttest::TempDir dir;
    const std::string path = dir.file("text.prt");
    writeFileBytes(path, textBytes(5000));
    UgcFile in(path, 1);
    // The part is shorter than the 5000-byte file, so the refill has to stop at the part's limit
    // and not at the end of the file.
    in.h->part_left = 1000;
    // Starting at -1 shows that the refill itself stores the 0.
    int end = -1;
    EXPECT_EQ(ugc_refill(in.h, &end), 1000);
    EXPECT_EQ(end, 0);
    // 11 is the length of "#END_OF_UGC". The string comparison after it also needs a terminating
    // zero behind those bytes.
    EXPECT_EQ(ugc_refill(in.h, &end), 11);
    EXPECT_STREQ(reinterpret_cast<char*>(in.h->buf), "#END_OF_UGC");
    in.h->flags |= UGC_NO_END_MARK;
    // With the end mark suppressed, the same exhausted part gives no bytes and raises end instead.
    EXPECT_EQ(ugc_refill(in.h, &end), 0);
    EXPECT_EQ(end, 1);
}

TEST(UgcBytes, BinaryRecordAcrossBlocksStaysContiguous) {
    cttest::TempDir dir;
    const std::string path = dir.file("binary.prt");
    // Sized so that the third fill finds the rest within 3,200 bytes of a unit.
    const Bytes data = randomBytes(131072 + 129472 + 130000, 11);
    writeFileBytes(path, data);
    UgcFile in(path, 1);
    in.h->flags |= UGC_BINARY;
    in.h->part_left = static_cast<int>(data.size());
    // Records of 1000 bytes are checked at steps of 777, so neighbours overlap by 223 bytes and
    // the starts drift across the block boundaries.
    constexpr int kRecord = 1000;
    ugc22_fill_buffer(in.h);
    int enlarged = 0;
    for (size_t logical = 0; logical < data.size();) {
        // The caller refills before touching a record, once bin_ptr has passed bin_refill and the
        // part still has bytes. Later the remaining bytes are already in the buffer.
        if (in.h->bin_ptr > in.h->bin_refill && in.h->part_left > 0) {
            // The size is noted before the fill, because only a comparison shows whether this fill
            // had to enlarge the buffer.
            const int unit = in.h->buf_size;
            ugc22_fill_buffer(in.h);
            enlarged += in.h->buf_size > unit;
        }
        // While reading, buf_file_pos is the file offset of the buffer's first byte. Adding the
        // distance to bin_ptr gives the record's offset, which must survive a refill that moves
        // the data.
        const size_t at = static_cast<size_t>(in.h->buf_file_pos + (in.h->bin_ptr - in.h->buf));
        ASSERT_EQ(at, logical);
        const size_t want = std::min<size_t>(kRecord, data.size() - logical);
        const size_t held = static_cast<size_t>(in.h->buf + in.h->buf_len - in.h->bin_ptr);
        // The whole record must lie in one stretch behind bin_ptr, because the memcmp below reads
        // it straight from the buffer. Near the end, want shrinks to the bytes that remain.
        ASSERT_GE(held, want) << logical;
        ASSERT_EQ(std::memcmp(in.h->bin_ptr, data.data() + logical, want), 0) << logical;
        in.h->bin_ptr += 777;
        logical += 777;
    }
    // The part's last piece arrived whole through an enlarged unit.
    EXPECT_EQ(enlarged, 1);
}

TEST(UgcBytes, SeeksInsideAndOutsideTheBufferedData) {
    cttest::TempDir dir;
    const std::string path = dir.file("seek.prt");
    const Bytes data = randomBytes(400000, 5);
    writeFileBytes(path, data);
    UgcFile in(path, 1);
    unsigned char byte = 0;
    // One byte is enough to make the reader fill a whole unit, which gives the seeks below a
    // buffer to stay inside or leave.
    ASSERT_EQ(ugc_read_bytes(in.h, &byte, 1, 0), 1);
    EXPECT_EQ(in.h->buf_len, UGC_BUFFER_UNIT);
    int filePos = -1;
    // The file position after the fill is the baseline: a seek inside the buffer must leave it
    // unchanged.
    pfa_get_file_position(in.h->pfa, &filePos);
    // Inside: only the buffer position moves.
    ASSERT_EQ(ugc_seek(in.h, 100000), 1);
    EXPECT_EQ(in.h->buf_len, UGC_BUFFER_UNIT);
    int now = -1;
    pfa_get_file_position(in.h->pfa, &now);
    EXPECT_EQ(now, filePos);
    int told = 0;
    ASSERT_EQ(ugc_tell(in.h, &told), 1);
    EXPECT_EQ(told, 100000);
    ASSERT_EQ(ugc_read_bytes(in.h, &byte, 1, 0), 1);
    EXPECT_EQ(byte, data[100000]);
    // Outside: the buffer is emptied and the file moves.
    ASSERT_EQ(ugc_seek(in.h, 300000), 1);
    EXPECT_EQ(in.h->buf_len, 0);
    EXPECT_EQ(in.h->buf_file_pos, 300000);
    Bytes piece(500);
    ASSERT_EQ(ugc_read_bytes(in.h, piece.data(), 500, 0), 500);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + 300000));
    // A peek across a refill leaves the position where it was.
    ASSERT_EQ(ugc_seek(in.h, 131072 * 3 - 10), 1);
    // This moves from 393206 to 393207, which is 131072 * 3 - 9. The 100 bytes that follow cross
    // the unit boundary at 393216.
    ugc_read_bytes(in.h, &byte, 1, 0);
    // The last argument 1 makes this a peek. The same request with 0 further down must give the
    // same bytes again.
    ASSERT_EQ(ugc_read_bytes(in.h, piece.data(), 100, 1), 100);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 100, data.begin() + 131072 * 3 - 9));
    ASSERT_EQ(ugc_tell(in.h, &told), 1);
    EXPECT_EQ(told, 131072 * 3 - 9);
    ASSERT_EQ(ugc_read_bytes(in.h, piece.data(), 100, 0), 100);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 100, data.begin() + 131072 * 3 - 9));
}

TEST(UgcBytes, PauseAndResumeRefusals) {
    cttest::ReportCapture reports;
    cttest::TempDir dir;
    const std::string path = dir.file("pause.prt");
    writeFileBytes(path, textBytes(1000));
    // The portion row stores this object's address in a handle, so it is declared outside the rows
    // and lives as long as they do.
    ugc_toc toc{};
    struct Row {
        const char* what;
        int mode;
        std::function<void(ugc_file*)> spoil;
        const char* message;
    };
    // Each row puts a fresh handle into one state that forbids pausing and names a piece of the
    // message expected for it. The first row needs no change, as its open mode alone is refused.
    const std::vector<Row> rows = {
        {"seekless", 2, [](ugc_file*) {}, "No seekless append"},
        {"unflushed", 3, [](ugc_file* h) { h->flags |= UGC_DIRTY; }, "still writing"},
        {"structure", 3, [](ugc_file* h) { h->flags |= UGC_WRITING_STRUCT; }, "still writing"},
        {"portion", 1,
         [&](ugc_file* h) {
             toc.portion_state = 0x04 | 1;
             h->toc = &toc;
         },
         "inside a tag"},
        {"paused", 1, [](ugc_file* h) { h->paused = 1; }, "already paused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Rows in mode 1 read the prepared file; the others get a file of their own, named after
        // the row.
        UgcFile file(row.mode == 1 ? path : dir.file(std::string(row.what) + ".prt"), row.mode);
        row.spoil(file.h);
        reports.take();
        EXPECT_EQ(ugc_pause_file(file.h), 0);
        EXPECT_TRUE(reports.reported("ugc_pause_file", row.message));
        // These states were set by hand, so they are cleared before the destructor releases the
        // handle.
        file.h->flags &= ~UGC_DIRTY;
        file.h->toc = nullptr;
        file.h->paused = 0;
    }
    UgcFile file(path, 1);
    EXPECT_EQ(ugc_resume_file(file.h), 0);
    EXPECT_TRUE(reports.reported("ugc_resume_file", "not paused"));
    // The handle is only marked as paused and its file was never let go. This reaches the mode
    // checks that come after the "not paused" refusal.
    file.h->paused = 1;
    file.h->open_mode = 2;
    EXPECT_EQ(ugc_resume_file(file.h), 0);
    EXPECT_TRUE(reports.reported("ugc_resume_file", "can't do seekless append"));
    file.h->open_mode = 99;
    EXPECT_EQ(ugc_resume_file(file.h), 0);
    EXPECT_TRUE(reports.reported("ugc_resume_file", "invalid input"));
    // Both fields get their real values back so that the destructor sees an ordinary open handle.
    file.h->paused = 0;
    file.h->open_mode = 1;
}

TEST(UgcBytes, ResumeOnAnotherThreadTakesThatThreadsPool) {
    cttest::TempDir dir;
    const std::string path = dir.file("resume.prt");
    const Bytes data = textBytes(3000);
    writeFileBytes(path, data);
    UgcFile file(path, 1);
    ASSERT_EQ(ugc_pause_file(file.h), 1);
    EXPECT_EQ(file.h->paused, 1);
    // Pausing detaches the handle from its pool, which leaves resuming free to pick the pool of
    // whichever thread calls it.
    EXPECT_EQ(file.h->pool, nullptr);
    EXPECT_FALSE(ugc_is_open(file.h));
    btkMemMgr* other = nullptr;
    int resumed = 0;
    // The thread is joined at once, so capturing locals by reference is sound and both results are
    // complete when they are read.
    std::thread([&] {
        resumed = ugc_resume_file(file.h);
        other = memmgr_for_current_thread();
    }).join();
    ASSERT_EQ(resumed, 1);
    EXPECT_EQ(file.h->pool, other);
    EXPECT_NE(file.h->pool, memmgr_for_current_thread());
    EXPECT_TRUE(ugc_is_open(file.h));
    file.h->part_left = static_cast<int>(data.size());
    EXPECT_EQ(readInPieces(file.h, data.size(), 3, 700), data);
    // The output handle of update mode resumes at the end of its bytes.
    UgcFile out(dir.file("append.prt"), 3);
    const Bytes first = textBytes(2000);
    writeInPieces(out.h, first, 4, 300);
    // The bytes must reach the file before pausing, because a handle with unflushed data is
    // refused. The tests pass 0 here since more bytes follow, and 1 for the last flush.
    ugc_flush(out.h, 0);
    ASSERT_EQ(ugc_pause_file(out.h), 1);
    ASSERT_EQ(ugc_resume_file(out.h), 1);
    // The handle was opened in mode 3; resuming switches it to 7, so the first 2000 bytes are kept
    // and the second batch lands behind them.
    EXPECT_EQ(out.h->open_mode, 7);
    writeInPieces(out.h, first, 5, 300);
    ugc_flush(out.h, 1);
    Bytes twice = first;
    twice.insert(twice.end(), first.begin(), first.end());
    EXPECT_EQ(readFileBytes(dir.file("append.prt")), twice);
}

TEST(UgcBytes, WriteFailureMidPartSetsTheLatch) {
    cttest::TempDir dir;
    const std::string path = dir.file("limited.prt");
    const Bytes data = randomBytes(600000, 3);
    UgcFile out(path, 3);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error that the byte layer can record.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    rlimit small = saved;
    small.rlim_cur = 200000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The helper still expects each append to return its full count: a failed write shows in
    // write_failed, not in the return value.
    writeInPieces(out.h, data, 9, 40000);
    ugc_flush(out.h, 1);
    // The limit holds for the whole process, so it is lifted before the signal's old handling
    // returns and before other tests write larger files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(out.h->write_failed, -1);
    EXPECT_EQ(ugc_get_write_failed(), 1);
}

// ===========================================================================
// 3. Compressed parts
// ===========================================================================

// Writes data as a compressed part of a new file; the bytes that reached the
// file.
int writeCompressed(const std::string& path, const Bytes& data, int maxPiece, uint32_t flags = 0) {
    UgcFile out(path, 3);
    out.h->flags |= flags;
    // The handle is marked as compressing before its compress info is set up; 0 asks for the
    // writing side, 1 in readCompressed for the reading side.
    out.h->compressing = 1;
    ugc_get_compress_info(out.h, 0);
    writeInPieces(out.h, data, 17, maxPiece);
    // The last flush has to push the remaining bytes through the codec before the part is ended.
    // The position is read after both, so it includes whatever they wrote.
    ugc_flush(out.h, 1);
    ugc_end_compressed_part(out.h, 0);
    return out.h->buf_file_pos;
}

// Reads a compressed part of `size` bytes from the file's start.
Bytes readCompressed(const std::string& path, int size, size_t expected, int threadMode = 0,
                     int* threadStarted = nullptr) {
    UgcFile in(path, 1);
    ugc_compress_info* ci = ugc_get_compress_info(in.h, 1);
    ci->enabled = 1;
    in.h->tag_compressed = 1;
    // part_left counts the stored, compressed bytes, while part_size is the length after
    // expansion. Mixing them up would cut the input short or trip the expansion check.
    in.h->part_left = size;
    in.h->part_size = static_cast<int>(expected);
    in.h->ra_state = threadMode ? 1 : 0;
    // Asking for one byte more than expected forces a read past the end, so a stream that yields
    // too much makes the result too long instead of passing unnoticed.
    Bytes out = readInPieces(in.h, expected + 1, 21, 60000);
    // The thread pointer is checked while the handle still exists, as the destructor runs on
    // return.
    if (threadStarted)
        *threadStarted = in.h->ra_thread != nullptr;
    return out;
}

TEST(UgcCompressedParts, ThroughTheCodecAndBack) {
    cttest::TempDir dir;
    const std::string path = dir.file("lzw.prt");
    const Bytes data = textBytes(1000003);
    const int size = writeCompressed(path, data, 50000);
    EXPECT_LT(size, static_cast<int>(data.size()) / 3);
    bool ok = false;
    EXPECT_EQ(gunzip(path, &ok), data);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readCompressed(path, size, data.size()), data);
}

TEST(UgcCompressedParts, ASmallPartInOneFinalFlush) {
    cttest::TempDir dir;
    const std::string path = dir.file("small.prt");
    const Bytes data = textBytes(1000);
    const int size = writeCompressed(path, data, 1000);
    bool ok = false;
    EXPECT_EQ(gunzip(path, &ok), data);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readCompressed(path, size, data.size()), data);
}

TEST(UgcCompressedParts, RandomDataIsWrittenPlain) {
    cttest::TempDir dir;
    const std::string path = dir.file("random.prt");
    const Bytes data = randomBytes(400000, 8);
    // The steps of writeCompressed are spelled out here because the handle has to be inspected
    // before the last flush.
    UgcFile out(path, 3);
    out.h->compressing = 1;
    ugc_get_compress_info(out.h, 0);
    writeInPieces(out.h, data, 5, 30000);
    // Compression has been given up already during the appends, and the compress info has gone
    // with it.
    EXPECT_EQ(out.h->compressing, 0);
    EXPECT_EQ(out.h->compress_info, nullptr);
    ugc_flush(out.h, 1);
    EXPECT_EQ(ugc_end_compressed_part(out.h, 0), 0);
    // Equality with the input shows that nothing of the abandoned compressed form stayed in the
    // file.
    EXPECT_EQ(readFileBytes(path), data);
}

TEST(UgcCompressedParts, AFlushOfAGrownBufferGoesInPieces) {
    cttest::TempDir dir;
    const std::string path = dir.file("grown.prt");
    const Bytes data = textBytes(400000);
    UgcFile out(path, 3);
    out.h->compressing = 1;
    ugc_get_compress_info(out.h, 0);
    // The buffer is enlarged and filled directly, bypassing the append. buf_pos and the dirty flag
    // must then be set by hand, or the flush would not know of the 400000 bytes.
    ASSERT_EQ(ugc_grow_buffer(out.h, 400000), 1);
    std::memcpy(out.h->buf, data.data(), data.size());
    out.h->buf_pos = static_cast<int>(data.size());
    out.h->flags |= UGC_DIRTY;
    ugc_flush(out.h, 1);
    EXPECT_EQ(out.h->write_failed, 0);
    bool ok = false;
    EXPECT_EQ(gunzip(path, &ok), data);
    EXPECT_TRUE(ok);
}

TEST(UgcCompressedParts, UnboundZlibIsReportedAndThePartWrittenPlain) {
    cttest::ReportCapture reports;
    cttest::TempDir dir;
    const std::string path = dir.file("zlib.prt");
    const Bytes data = textBytes(5000);
    writeCompressed(path, data, 700, UGC_ZLIB);
    EXPECT_TRUE(reports.reported("ugc_compress", "not implemented"));
    EXPECT_EQ(readFileBytes(path), data);
}

TEST(UgcCompressedParts, CorruptAndCutPartsFail) {
    cttest::ReportCapture reports;
    cttest::TempDir dir;
    const std::string path = dir.file("bad.prt");
    const Bytes data = textBytes(600000);
    const int size = writeCompressed(path, data, 40000);
    Bytes stored = readFileBytes(path);
    // A corrupt header: the first refill fails.
    Bytes corrupt = stored;
    // Flipping the bits of the first byte spoils the stream's header, so decoding cannot even
    // begin.
    corrupt[0] ^= 0xFF;
    writeFileBytes(path, corrupt);
    {
        UgcFile in(path, 1);
        ugc_get_compress_info(in.h, 1);
        in.h->part_left = size;
        EXPECT_EQ(ugc_refill(in.h, nullptr), -1);
    }
    // Codes past the dictionary in the middle: a later refill fails.
    corrupt = stored;
    // The damage covers 64 bytes from the middle on, so the first half still decodes and the error
    // comes up only on the way.
    for (size_t i = stored.size() / 2; i < stored.size() / 2 + 64; ++i)
        corrupt[i] = 0xFF;
    writeFileBytes(path, corrupt);
    {
        UgcFile in(path, 1);
        ugc_get_compress_info(in.h, 1);
        in.h->part_left = size;
        int result = 0;
        // The bound of 100 refills stops a reader that neither fails nor ends. Leaving through end
        // keeps result at 0 or more, which the check after the loop rejects.
        for (int i = 0; i < 100 && result >= 0; ++i) {
            int end = 0;
            result = ugc_refill(in.h, &end);
            if (end)
                break;
        }
        EXPECT_EQ(result, -1);
    }
    // A stream expanding past the part's announced data length fails.
    writeFileBytes(path, stored);
    {
        UgcFile in(path, 1);
        ugc_get_compress_info(in.h, 1);
        in.h->part_left = size;
        // The stream expands to 600000 bytes, so announcing 100000 must make the refill fail.
        in.h->part_size = 100000;
        reports.take();
        EXPECT_EQ(ugc_refill(in.h, nullptr), -1);
        EXPECT_TRUE(reports.reported("ugc_read_buffer_low", "trouble"));
        in.h->part_size = static_cast<int>(data.size());
        // The same handle is then used again: back to the start, new compress info in place of the
        // one that failed, and part_left reset, since the failed refill may have used some of it.
        ASSERT_EQ(ugc_seek(in.h, 0), 1);
        ugc_release_compress_info(in.h);
        ugc_get_compress_info(in.h, 1);
        in.h->part_left = size;
        EXPECT_EQ(readInPieces(in.h, data.size(), 4, 90000), data);
    }
    // A cut part ends at the file's end or fails; it never yields the whole.
    Bytes cut(stored.begin(), stored.begin() + stored.size() / 2);
    writeFileBytes(path, cut);
    // The full stored size is still announced, so the reader runs into the end of the file with
    // part_left above zero.
    const Bytes got = readCompressed(path, size, data.size());
    EXPECT_LT(got.size(), data.size());
}

// ===========================================================================
// 4. The read-ahead thread
// ===========================================================================

// One 10 MB compressed part read in a thread mode gives the bytes written;
// whether a thread ran.
void readAheadRoundTrip(int mode) {
    EnableThreading();
    cttest::TempDir dir;
    const std::string path = dir.file("big.prt");
    const Bytes data = textBytes(10 * 1024 * 1024);
    const int size = writeCompressed(path, data, 1 << 20);
    // The mode is a global setting; readCompressed only uses its own mode argument to decide
    // whether ra_state arms the handle.
    set_ugc_thread_mode(mode);
    int started = 0;
    EXPECT_TRUE(readCompressed(path, size, data.size(), mode, &started) == data);
    // Mode 2 starts a thread whatever the thread count, mode 1 only with two or more, so the
    // expected result of mode 1 depends on the machine.
    const bool wanted = mode == 2 || (mode == 1 && get_num_threads() >= 2);
    EXPECT_EQ(started, wanted ? 1 : 0);
}

TEST(UgcReadAhead, ModeZeroReadsAlone) { readAheadRoundTrip(0); }
TEST(UgcReadAhead, ModeOneReadsAheadOnSeveralProcessors) { readAheadRoundTrip(1); }
TEST(UgcReadAhead, ModeTwoAlwaysReadsAhead) { readAheadRoundTrip(2); }

TEST(UgcReadAhead, OneThreadStartsNone) {
    EnableThreading();
    // With the count forced to 1, mode 1 must read alone even on a machine with several
    // processors.
    ASSERT_EQ(set_thread_count_option(nullptr, u"1"), 0);
    ASSERT_EQ(get_num_threads(), 1);
    cttest::TempDir dir;
    const std::string path = dir.file("one.prt");
    const Bytes data = textBytes(600000);
    const int size = writeCompressed(path, data, 1 << 20);
    set_ugc_thread_mode(1);
    // The -1 tells a value that was never stored from a real 0.
    int started = -1;
    EXPECT_EQ(readCompressed(path, size, data.size(), 1, &started), data);
    EXPECT_EQ(started, 0);
}

TEST(UgcReadAhead, FreeingMidPartStopsTheThreadFirst) {
    EnableThreading();
    cttest::TempDir dir;
    const std::string path = dir.file("mid.prt");
    const Bytes data = textBytes(3 * 1024 * 1024);
    const int size = writeCompressed(path, data, 1 << 20);
    set_ugc_thread_mode(2);
    // These read 100000, 200000 and 500000 bytes of a part of 3145728, so each handle is given up
    // with most of the data unread.
    for (int reads : {1, 2, 5}) {
        UgcFile in(path, 1);
        ugc_get_compress_info(in.h, 1);
        in.h->part_left = size;
        in.h->ra_state = 1;
        Bytes piece(100000);
        for (int i = 0; i < reads; ++i)
            ASSERT_EQ(ugc_read_bytes(in.h, piece.data(), 100000, 0), 100000);
        // A single read is already enough to have the thread running.
        ASSERT_NE(in.h->ra_thread, nullptr);
        if (reads == 5)
            continue;  // released with the thread running (ugc_free stops it)
        // Stopping must also drop the thread's buffer and reset ra_state, so that nothing of the
        // read-ahead is left when the handle is released.
        ugc_stop_read_ahead(in.h);
        EXPECT_EQ(in.h->ra_thread, nullptr);
        EXPECT_EQ(in.h->ra_buf, nullptr);
        EXPECT_EQ(in.h->ra_state, 0);
    }
}

}  // namespace
