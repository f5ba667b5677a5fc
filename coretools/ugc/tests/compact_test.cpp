// The compact binary encoding: the format's byte cases (integers, reals with
// 0.2 written exactly, strings, bytes, repeats, field headers, array states)
// in tables, decode(encode(x)) == x over doubles and floats, the lossy forms
// of older writers still decoding to their values, illegal codes and bad
// input as format errors within bounds, long strings across buffer flushes
// and refills, the pops after a part's end, and EUC-JP strings against
// glibc iconv.
//
// Divisions, in order:
//   1. Writers and readers of binary parts
//   2. Integers and reals
//   3. Strings, bytes, repeats and long data
//   4. Bad input
//   5. Field headers, array states and transcoded strings

#include "coretools/ugcvalue.h"

#include "coretools/pfa.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"

#include "btk/mem.h"
#include "btk/text.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "oracle.h"
#include "ugc_rawhandle.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// ===========================================================================
// 1. Writers and readers of binary parts
// ===========================================================================

using ugctest::Bytes;

using ugctest::readFileBytes;

// A binary part written to a file of the temporary folder.
class Writer {
public:
    // Sets the handle up by hand in the order the byte layer needs: flag, write pointer and
    // version first, then transcoding and type tables, then the structure's start. bin_refill lies
    // UGC_CARRY bytes before the buffer's end, which leaves that much room past the mark. The
    // defaults are language 0 and unicode 1; EucJpStringsMatchIconv passes 1 and 0 to get
    // transcoding.
    explicit Writer(const std::string& path, int language = 0, int unicode = 1) : mPath(path) {
        h = ugctest::rawHandleOpen(path, 2);
        h->flags |= UGC_BINARY;
        h->bin_ptr = h->buf;
        h->bin_refill = h->buf + h->buf_size - UGC_CARRY;
        h->version = 1420;
        ugc_setup_transcoding(h, language, unicode, 1);
        ugc_setup_type_tables(h);
        ugc22_begin_struct(h);
    }
    ~Writer() { finish(); }
    // Everything written, flushed to the file.
    Bytes bytes() {
        // The last values are still in the handle's buffer, so the file is complete only after
        // finish(). Nothing can be written through h afterwards.
        finish();
        return readFileBytes(mPath);
    }
    ugc_file* h = nullptr;

private:
    void finish() {
        // bytes() and then the destructor both come here. The second call has to stop at this
        // check, which relies on rawHandleClose leaving h null.
        if (!h)
            return;
        // The order matters: the buffer is marked dirty, then flushed, and the handle is closed
        // last.
        h->flags |= UGC_DIRTY;
        ugc_flush(h, 1);
        ugctest::rawHandleClose(h);
    }
    std::string mPath;
};

// A binary part of the given bytes, read through the byte layer.
class Reader {
public:
    // Stores the bytes in a file and opens that file as one binary part. The file is truncated
    // first, so tests reuse one name for many cases.
    Reader(const std::string& path, const Bytes& data, int language = 0, int unicode = 1) {
        // The stream is a temporary that is destroyed at the end of this statement. The bytes are
        // therefore on file before the handle opens it; a named stream could still hold them in
        // its buffer.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        h = ugctest::rawHandleOpen(path, 1);
        h->flags |= UGC_BINARY;
        // Tells the byte layer where the part ends. It is set before the first fill, so truncated
        // input is found by this count.
        h->part_left = static_cast<int>(data.size());
        h->version = 1420;
        ugc22_fill_buffer(h);
        ugc_setup_transcoding(h, language, unicode, 0);
        ugc_setup_type_tables(h);
        ugc22_begin_struct(h);
    }
    ~Reader() { ugctest::rawHandleClose(h); }
    ugc_file* h = nullptr;
};

class UgcCompact : public ::testing::Test {
protected:
    std::string file(const char* name) { return mDir.file(name); }
    // The bytes one write makes.
    template <typename F>
    Bytes encode(F&& write) {
        // A new handle for each call keeps declared fields, predictions and array states of one
        // write from changing the bytes of the next.
        Writer w(file("w.prt"));
        write(w.h);
        return w.bytes();
    }
    cttest::TempDir mDir;
};

// Comparing bits rather than values tells 0.0 from -0.0 and lets a NaN equal itself, which ==
// would not do.
uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}
double doubleOf(uint64_t b) {
    double v;
    std::memcpy(&v, &b, 8);
    return v;
}

// ===========================================================================
// 2. Integers and reals
// ===========================================================================

TEST_F(UgcCompact, IntegerBytes) {
    struct Case {
        // Selects the signed form. A negative is 245 followed by its magnitude as an unsigned
        // integer: -200 gives 245 and then 200 as 0x80 0xC8. -1 has the single code 246, and
        // INT32_MIN has the magnitude 0x80000000, which needs code 235 and four bytes.
        bool isSigned;
        // 64 bits wide so that one column holds both INT32_MIN and 0xFFFFFFFF; the calls below
        // narrow it to the type under test.
        int64_t value;
        // Unsigned values below 0x80 are their own byte. Up to 0x3FFF two bytes start with the
        // bits 10, up to 0x1FFFFF three bytes start with 110, and larger ones follow code 234 or
        // 235 as three or four plain bytes, high byte first. So 0x3FFF is 0xBF 0xFF, while 0x4000
        // moves on to 0xC0 0x40 0x00.
        Bytes bytes;
    } cases[] = {
        {false, 0, {0x00}},
        {false, 127, {0x7F}},
        {false, 128, {0x80, 0x80}},
        {false, 0x3FFF, {0xBF, 0xFF}},
        {false, 0x4000, {0xC0, 0x40, 0x00}},
        {false, 0x1FFFFF, {0xDF, 0xFF, 0xFF}},
        {false, 0x200000, {234, 0x20, 0x00, 0x00}},
        {false, 0xFFFFFF, {234, 0xFF, 0xFF, 0xFF}},
        {false, 0x1000000, {235, 0x01, 0x00, 0x00, 0x00}},
        {false, 0xFFFFFFFF, {235, 0xFF, 0xFF, 0xFF, 0xFF}},
        {true, -1, {246}},
        {true, -200, {245, 0x80, 0xC8}},
        {true, 5, {5}},
        {true, INT32_MIN, {245, 235, 0x80, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        const Bytes got = encode([&](ugc_file* h) {
            if (c.isSigned)
                ugc22_write_signed_int(h, static_cast<int32_t>(c.value));
            else
                ugc22_write_unsigned_int(h, static_cast<uint32_t>(c.value));
        });
        EXPECT_EQ(got, c.bytes) << c.value;
        // The reader gets the table's bytes, not the writer's output, so an error made alike in
        // both directions still shows.
        Reader r(file("r.prt"), c.bytes);
        if (c.isSigned)
            EXPECT_EQ(ugc22_read_signed_int(r.h), static_cast<int32_t>(c.value));
        else
            EXPECT_EQ(ugc22_read_unsigned_int(r.h), static_cast<uint32_t>(c.value));
    }
}

TEST_F(UgcCompact, DoubleBytes) {
    struct Case {
        double value;
        // Common values have one code. Code 0 takes a dictionary entry and replaces its lowest
        // byte: 0.1 is 0x3FB999999999999A, entry 12 with the last byte 0x9A. Code 47 stands for a
        // top byte 0x40, so 10.0, which is 0x4024000000000000, is 47 0x24 0x00. Code 86 stands for
        // the top bytes 0x3FC9 and is followed by the other six.
        Bytes bytes;
    } cases[] = {
        {0.0, {24}},
        {1e-31, {24}},
        {1.0, {15}},
        {M_PI, {17}},
        {0.1, {0, 12, 0x9A}},
        {2.0, {47, 0x00, 0x00}},
        {10.0, {47, 0x24, 0x00}},
        {-5.5, {72, 0x16, 0x00}},
        // Written exactly (the short form [41, C9, 99] would drop the low bits).
        {0.2, {86, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
        {doubleOf(0x3FEFFFFFFFFFFFFF), {4}},
    };
    for (const Case& c : cases) {
        const Bytes got = encode([&](ugc_file* h) { ugc22_write_double(h, c.value); });
        EXPECT_EQ(got, c.bytes) << c.value;
        Reader r(file("r.prt"), c.bytes);
        const double back = ugc22_read_double(r.h);
        // The writer turns magnitudes up to 1e-30 into code 24, so 1e-31 is expected back as plain
        // zero.
        EXPECT_EQ(bitsOf(back), bitsOf(std::fabs(c.value) <= 1e-30 ? 0.0 : c.value));
    }
    const Bytes big = encode([](ugc_file* h) { ugc22_write_double(h, 1e300); });
    // 1e300 fits no shorter form: code 237 and the eight bytes of the double make nine. The size
    // is asserted first because the next line indexes the result.
    ASSERT_EQ(big.size(), 9u);
    EXPECT_EQ(big[0], 237);
}

TEST_F(UgcCompact, OlderLossyFormsStillDecode) {
    struct Case {
        Bytes bytes;
        // The exact pattern each form expands to. After 41, 0xC9 0x99 fills up with its last byte,
        // giving 0x3FC9999999999999, one bit pattern below the true 0.2 only in its low bits. Code
        // 238 repeats its third byte in the same way, while 235 and 236 fill the missing low bytes
        // with zeros. Codes 1 and 2 replace the two or three lowest bytes of a dictionary entry.
        uint64_t bits;
    } cases[] = {
        {{41, 0xC9, 0x99}, 0x3FC9999999999999},  // 0.2 as older writers wrote it
        {{238, 0x41, 0x23, 0x45}, 0x4123454545454545},
        {{235, 0x41, 0x23, 0x45, 0x67}, 0x4123456700000000},
        {{236, 0x41, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}, 0x4123456789ABCD00},
        {{1, 12, 0x12, 0x34}, 0x3FB9999999991234},
        {{2, 15, 0x01, 0x02, 0x03}, 0x3FF0000000010203},
        {{29, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0x3C11223344556600},
    };
    for (const Case& c : cases) {
        Reader r(file("r.prt"), c.bytes);
        EXPECT_EQ(bitsOf(ugc22_read_double(r.h)), c.bits);
    }
}

// Run patterns as in the hexadecimal property, plus random bits.
std::vector<uint64_t> patterns(int n, unsigned seed) {
    // A fixed seed gives the same patterns in each run, so a failing value can be found again.
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> out;
    for (int i = 0; i < n; ++i) {
        uint64_t v = rng();
        // keep is the number of high bits left random, from 1 to 64; the bits below come from
        // fill, which is zeros, ones or a repeated two-bit pattern. With keep at 16 the low 48
        // bits are such a run, as the short forms want. Since keep is at least 1, the shift is at
        // most 63; a shift by 64 would be undefined.
        const int keep = 1 + static_cast<int>(rng() % 64);
        const uint64_t fill =
            (rng() % 3 == 0) ? 0 : ((rng() % 2) ? ~0ull : 0x5555555555555555ull * (rng() % 4));
        if (keep < 64)
            v = (v & ~((1ull << (64 - keep)) - 1)) | (fill & ((1ull << (64 - keep)) - 1));
        if (rng() % 5 == 0)
            v = (v & 0xFFFF000000000000ull) | (rng() & 0xFF);  // near a table's top
        out.push_back(v);
    }
    return out;
}

TEST_F(UgcCompact, EveryDoubleAndFloatDecodesToItself) {
    std::vector<double> doubles;
    std::vector<float> floats;
    for (uint64_t b : patterns(100000, 21)) {
        const double d = doubleOf(b);
        // Smaller magnitudes are left out because they are written as zero and could not come
        // back. NaN is asked for separately since its comparisons are false.
        if (std::isnan(d) || std::fabs(d) > 1e-30)
            doubles.push_back(d);
        float f;
        const uint32_t fb = static_cast<uint32_t>(b >> 32);
        std::memcpy(&f, &fb, 4);
        // The float writer's own bound for zero is far higher than the double's, hence 1e-15 here.
        if (std::isnan(f) || std::fabs(f) >= 1e-15f)
            floats.push_back(f);
    }
    // The dictionary's neighbours: one to three low bytes changed.
    const uint64_t dict[] = {0x3FBFFFFFFFFFFFFF, 0x400921FB54442D18, 0x3FB9999999999999,
                             0xBFF651EB851EB852};
    // Delta 0 tests the entry itself. The sum is unsigned, so -1 wraps to a subtraction, and
    // adding 1 to 0x3FBFFFFFFFFFFFFF carries all the way up to 0x3FC0000000000000, far from its
    // entry's bytes.
    for (uint64_t base : dict)
        for (int64_t delta : {0, 1, -1, 0x100, 0x10000, 0x1000000})
            doubles.push_back(doubleOf(base + delta));
    Writer w(file("all.prt"));
    // One call per double keeps repeat codes out of this half, so each value shows its own form.
    // The floats go out as one array, where equal neighbours may become repeats, and both are read
    // back in the same portions.
    for (double d : doubles) {
        ugc22_write_data(w.h, &d, DD_DOUBLE, 1, 0);
    }
    ugc22_write_data(w.h, floats.data(), DD_FLOAT, static_cast<int>(floats.size()), 0);
    const Bytes bytes = w.bytes();
    Reader r(file("r.prt"), bytes);
    for (double d : doubles) {
        double back = 0;
        ugc22_read_data(r.h, DD_DOUBLE, &back, 1, 0, nullptr, nullptr);
        ASSERT_EQ(bitsOf(back), bitsOf(d));
    }
    std::vector<float> back(floats.size());
    ugc22_read_data(r.h, DD_FLOAT, back.data(), static_cast<int>(back.size()), 0, nullptr, nullptr);
    ASSERT_EQ(std::memcmp(back.data(), floats.data(), 4 * floats.size()), 0);
    // Guards the filters above: if they dropped too much, the loops would pass while testing
    // little. At most 200,024 values can be left.
    EXPECT_GT(doubles.size() + floats.size(), 120000u);
}

TEST_F(UgcCompact, FloatBytes) {
    struct Case {
        // Floats have a code table of their own: 1.0 is 11 here but 15 as a double, and 235
        // carries all four bytes of a float but the upper four of a double.
        uint32_t bits;
        Bytes bytes;
    } cases[] = {
        {0x3F800000, {11}},                     // 1.0
        {0x00000001, {0}},                      // below 1e-15
        {0x40490FDB, {21}},                     // pi
        {0x3F800001, {120, 0x00, 0x01}},        // top 3F80
        {0x3F123456, {56, 0x12, 0x34, 0x56}},   // class 3F
        {0x52345600, {234, 0x52, 0x34, 0x56}},  // no class, low byte 0
        {0x52345656, {238, 0x52, 0x34, 0x56}},  // low bytes equal
        {0x52345678, {235, 0x52, 0x34, 0x56, 0x78}},
    };
    for (const Case& c : cases) {
        float f;
        std::memcpy(&f, &c.bits, 4);
        const Bytes got = encode([&](ugc_file* h) { ugc22_write_float(h, f); });
        EXPECT_EQ(got, c.bytes) << std::hex << c.bits;
        Reader r(file("r.prt"), c.bytes);
        const float back = ugc22_read_float(r.h);
        uint32_t bb;
        std::memcpy(&bb, &back, 4);
        // Pattern 1 is the smallest subnormal float, far below 1e-15, so it comes back as zero.
        EXPECT_EQ(bb, c.bits == 1 ? 0u : c.bits);
    }
}

// ===========================================================================
// 3. Strings, bytes, repeats and long data
// ===========================================================================

TEST_F(UgcCompact, StringsBytesAndRepeats) {
    // 232 announces a first byte that could be taken for a code, here 0xE5. The literal is split
    // in two because the hexadecimal escape would otherwise swallow the letters a and b.
    EXPECT_EQ(encode([](ugc_file* h) {
                  ugc22_write_data(h,
                                   "\xE5"
                                   "ab",
                                   DD_STRING, 1, 8);
              }),
              (Bytes{232, 0xE5, 'a', 'b', 0}));
    EXPECT_EQ(encode([](ugc_file* h) { ugc22_write_data(h, "", DD_STRING, 1, 8); }), (Bytes{0}));
    const unsigned char bytes[] = {0xF0, 0x41};
    // The escape belongs to the single byte: 0xF0 gets a 232, the 0x41 after it does not.
    EXPECT_EQ(encode([&](ugc_file* h) { ugc22_write_data(h, bytes, DD_UCHAR, 2, 0); }),
              (Bytes{232, 0xF0, 0x41}));
    const int run[] = {7, 7, 7, 7, 3};
    // A run is its value once and then a code for the further copies. Four sevens are 7 and 230,
    // three more.
    EXPECT_EQ(encode([&](ugc_file* h) { ugc22_write_data(h, run, DD_INT, 5, 0); }),
              (Bytes{7, 230, 3}));
    const int longRun[] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    // Longer runs use 231 and a count of further copies: ten sevens are 7, 231 and 9.
    EXPECT_EQ(encode([&](ugc_file* h) { ugc22_write_data(h, longRun, DD_INT, 10, 0); }),
              (Bytes{7, 231, 9}));
    const double reals[] = {1.0, 1.0, 0.5};
    // 228 stands for one more copy, and the repeat works on the value 1.0 whatever the length of
    // its own form.
    EXPECT_EQ(encode([&](ugc_file* h) { ugc22_write_data(h, reals, DD_DOUBLE, 3, 0); }),
              (Bytes{15, 228, 14}));
    // Pointer strings: a null is 225 and never repeats.
    const char* texts[] = {"a", nullptr, nullptr, "a"};
    EXPECT_EQ(
        encode([&](ugc_file* h) { ugc22_write_data(h, texts, DD_STRING | DD_POINTER, 4, 0); }),
        (Bytes{'a', 0, 225, 225, 'a', 0}));
    // Read back, repeats expanded.
    Reader r(file("r.prt"), Bytes{7, 230, 3, 232, 0xE5, 'a', 'b', 0, 'c', 0, 225});
    int ints[5] = {};
    ugc22_read_data(r.h, DD_INT, ints, 5, 0, nullptr, nullptr);
    EXPECT_EQ(std::vector<int>(ints, ints + 5), (std::vector<int>{7, 7, 7, 7, 3}));
    char buf[8];
    ugc22_read_data(r.h, DD_STRING, buf, 1, 8, nullptr, nullptr);
    EXPECT_STREQ(buf,
                 "\xE5"
                 "ab");
    char* ptrs[2] = {};
    ugc22_read_data(r.h, DD_STRING | DD_POINTER, ptrs, 2, 0, nullptr, nullptr);
    EXPECT_STREQ(ptrs[0], "c");
    EXPECT_EQ(ptrs[1], nullptr);
    // The reader allocated this string for a pointer field and the caller releases it; the null
    // one has nothing to release.
    rlsmem(ptrs[0]);
}

TEST_F(UgcCompact, ARepeatContinuesAcrossChunks) {
    Reader r(file("r.prt"), Bytes{9, 231, 5, 4});
    int first[3] = {};
    // source and pending carry an unfinished repeat from one call to the next and start as null
    // and 0. Callers that pass null for both get a format error when a repeat runs past their
    // count, as in the bad input table.
    const void* source = nullptr;
    int pending = 0;
    ugc22_read_data(r.h, DD_INT, first, 3, 0, &source, &pending);
    // 9, 231, 5 makes six nines. The first call takes three and leaves three pending; the second
    // takes those and then reads the 4.
    EXPECT_EQ(pending, 3);
    int second[4] = {};
    ugc22_read_data(r.h, DD_INT, second, 4, 0, &source, &pending);
    EXPECT_EQ(std::vector<int>(second, second + 4), (std::vector<int>{9, 9, 9, 4}));
    EXPECT_EQ(pending, 0);
}

// Skipped values end where a repeat runs past their count, also one of
// INT_MAX copies; the value after them is read.
TEST_F(UgcCompact, ARepeatPastTheCountEndsASkip) {
    // The second run's count is INT_MAX, so together with the value itself it has one more element
    // than an int can count.
    const Bytes runs[] = {{7, 231, 5}, {7, 231, 235, 0x7F, 0xFF, 0xFF, 0xFF}};
    for (Bytes bytes : runs) {
        bytes.push_back(4);
        Reader r(file("r.prt"), bytes);
        // Three values are skipped from a longer run. The surplus copies are dropped rather than
        // kept pending, and no error is set.
        ugc22_skip_data(r.h, DD_INT, 3);
        int next = 0;
        ugc22_read_data(r.h, DD_INT, &next, 1, 0, nullptr, nullptr);
        EXPECT_EQ(next, 4) << bytes.size();
        EXPECT_EQ(ugc_get_status(r.h), 0) << bytes.size();
    }
}

TEST_F(UgcCompact, LongStringsAcrossFlushesAndRefills) {
    std::string big(300000, 'x');
    // A cycling alphabet shows a byte lost or doubled at a buffer boundary, which a run of one
    // letter would show only by its length.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    // This character takes three bytes in UTF-8, so the ends of the buffer can fall inside a
    // character.
    std::u16string wide(70000, u'\u65E5');
    Writer w(file("long.prt"));
    const char* p = big.c_str();
    const wchar16* wp = wide.c_str();
    for (int i = 0; i < 3; ++i) {
        ugc22_write_data(w.h, &p, DD_STRING | DD_POINTER, 1, 0);
        ugc22_write_data(w.h, &wp, DD_WSTRING | DD_POINTER, 1, 0);
    }
    // A small value after the long ones shows that the reader stopped exactly behind the last
    // terminator.
    const int tail = 12345;
    ugc22_write_data(w.h, &tail, DD_INT, 1, 0);
    const Bytes bytes = w.bytes();
    // Three rounds of 300,000 letters and 70,000 characters of three bytes give 1,530,000 bytes;
    // the terminators and the tail come on top.
    EXPECT_GT(bytes.size(), 3 * (big.size() + 3 * wide.size()));
    Reader r(file("r.prt"), bytes);
    for (int i = 0; i < 3; ++i) {
        char* s = nullptr;
        ugc22_read_data(r.h, DD_STRING | DD_POINTER, &s, 1, 0, nullptr, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, big);
        rlsmem(s);
        wchar16* ws = nullptr;
        ugc22_read_data(r.h, DD_WSTRING | DD_POINTER, &ws, 1, 0, nullptr, nullptr);
        ASSERT_NE(ws, nullptr);
        EXPECT_EQ(std::u16string(ws), wide);
        rlsmem(ws);
    }
    int back = 0;
    ugc22_read_data(r.h, DD_INT, &back, 1, 0, nullptr, nullptr);
    EXPECT_EQ(back, tail);
    // Past the part's end the reader climbs out of every structure, then
    // meets the end.
    EXPECT_EQ(ugc22_read_field_id(r.h), 0) << "no field: every structure left";
    EXPECT_EQ(r.h->up_slot, 128);
}

// ===========================================================================
// 4. Bad input
// ===========================================================================

TEST_F(UgcCompact, IllegalCodesAndBadInputAreFormatErrorsWithinBounds) {
    struct Case {
        const char* what;
        // Some cases are well formed but too large for their target: 0xC1 0x11 0x70 is 70,000,
        // above an unsigned short, and 0xC0 0x9C 0x40 is 40,000, above a short. The repeat asks
        // for 127 more copies in an array of two. In the UTF-8 case 0x28 cannot continue the
        // character that 0xC3 begins.
        Bytes bytes;
        int kind;  // 0 int, 1 double, 2 float, 3 char, 4 ushort, 5 short, 6 string[4],
                   // 7 wide[4], 8 int array of 2 without pending, 9 field id
    } cases[] = {
        {"233 as an integer", {233}, 0},
        {"239 as a double", {239}, 1},
        {"253 as a float", {253}, 2},
        {"239 as a byte", {239}, 3},
        {"truncated integer", {235, 0x01}, 0},
        {"truncated double", {237, 0x40, 0x09}, 1},
        {"dictionary code past the table", {0, 30, 1}, 1},
        {"unsigned short too long", {0xC1, 0x11, 0x70}, 4},
        {"short too long", {0xC0, 0x9C, 0x40}, 5},
        {"string longer than its field", {'a', 'b', 'c', 'd', 'e', 0}, 6},
        {"string without its end", {'a', 'b'}, 6},
        {"invalid UTF-8", {0xC3, 0x28, 0}, 7},
        {"repeat larger than the data", {7, 231, 0x7F}, 8},
        {"field number beyond the pages", {247, 0xDF, 0xFF, 0xFF}, 9},
        {"undeclared field number", {247, 5}, 9},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        Reader r(file("bad.prt"), c.bytes);
        struct Guarded {
            // Eight bytes are exactly one double, two ints or four wide characters, so for those
            // targets the first byte written too far lands in the canary.
            char value[8];
            char canary[8];
        } g;
        std::memset(&g, 0, sizeof g);
        std::strcpy(g.canary, "canary");
        bool thrown = false;
        try {
            switch (c.kind) {
                case 0:
                    ugc22_read_data(r.h, DD_INT, g.value, 1, 0, nullptr, nullptr);
                    break;
                case 1:
                    ugc22_read_data(r.h, DD_DOUBLE, g.value, 1, 0, nullptr, nullptr);
                    break;
                case 2:
                    ugc22_read_data(r.h, DD_FLOAT, g.value, 1, 0, nullptr, nullptr);
                    break;
                case 3:
                    ugc22_read_data(r.h, DD_CHAR, g.value, 1, 0, nullptr, nullptr);
                    break;
                case 4:
                    ugc22_read_data(r.h, DD_USHORT, g.value, 1, 0, nullptr, nullptr);
                    break;
                case 5:
                    ugc22_read_data(r.h, DD_SHORT, g.value, 1, 0, nullptr, nullptr);
                    break;
                case 6:
                    ugc22_read_data(r.h, DD_STRING, g.value, 1, 4, nullptr, nullptr);
                    break;
                case 7:
                    ugc22_read_data(r.h, DD_WSTRING, g.value, 1, 4, nullptr, nullptr);
                    break;
                case 8:
                    ugc22_read_data(r.h, DD_INT, g.value, 2, 0, nullptr, nullptr);
                    break;
                default:
                    ugc22_read_field_id(r.h);
                    break;
            }
        } catch (const ugc_format_error&) {
            thrown = true;
        }
        // An error has to show twice, as the exception and as the status kept on the handle. These
        // are EXPECT checks, so one bad case does not hide those after it.
        EXPECT_TRUE(thrown) << c.what;
        EXPECT_EQ(ugc_get_status(r.h), UGC_E_FORMAT) << c.what;
        EXPECT_STREQ(g.canary, "canary") << c.what;
    }
}

TEST_F(UgcCompact, WideStringCutToItsFieldWhenAsked) {
    Reader r(file("r.prt"), Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0});
    wchar16 w[4];
    // Cleared first so that the 1 below can come only from the cut. The field's four units hold
    // three characters and the terminator, so abcdef becomes abc.
    r.h->user_value = 0;
    ugc22_read_data(r.h, DD_WSTRING | DD_FIT_WSTRING, w, 1, 4, nullptr, nullptr);
    EXPECT_EQ(std::u16string(w), u"abc");
    EXPECT_EQ(r.h->user_value, 1);
}

TEST_F(UgcCompact, NumericPointersHaveNoCompactForm) {
    cttest::ReportCapture reports;
    int v = 5;
    int* p = &v;
    Writer w(file("w.prt"));
    // The refusal answers 0 and leaves the part empty, which the check on the bytes confirms; the
    // read side throws for the same type instead.
    EXPECT_EQ(ugc22_write_data(w.h, &p, DD_INT | DD_POINTER, 1, 0), 0);
    EXPECT_TRUE(reports.reported("ugc22_write_data", "type 1 has no compact form"));
    EXPECT_EQ(w.bytes(), Bytes{});
    Reader r(file("r.prt"), Bytes{5});
    EXPECT_THROW(ugc22_read_data(r.h, DD_INT | DD_POINTER, &p, 1, 0, nullptr, nullptr),
                 ugc_format_error);
    // A string buffer without its length: reported, written all the same.
    EXPECT_EQ(encode([](ugc_file* h) { ugc22_write_data(h, "ab", DD_STRING, 1, 0); }),
              (Bytes{'a', 'b', 0}));
    EXPECT_TRUE(reports.reported("ugc22_write_data", "string buffer length unspecified"));
}

// ===========================================================================
// 5. Field headers, array states and transcoded strings
// ===========================================================================

// Field headers: declarators with prefixes, predicted numbers and levels,
// explicit ones where the pattern breaks, array states.
TEST_F(UgcCompact, FieldHeadersAndArrayStates) {
    dd_entry a{}, b{}, c{};
    a.name = "a";
    a.flags = DD_INT;
    b.name = "b";
    b.flags = DD_DOUBLE;
    c.name = "c";
    c.flags = DD_STRUCT;
    ugc_count_write();
    // A zero ends the list of sizes, so this array has three dimensions, d2 has two, and none
    // means no array.
    const int d3[4] = {2, 3, 4, 0};
    const int d2[4] = {5, 6, 0, 0};
    // Differs from d2 in the first size alone, which is what the short code 252 is for: it carries
    // just the 7, and the reader keeps the 6 it had.
    const int d2b[4] = {7, 6, 0, 0};
    const int none[4] = {0, 0, 0, 0};
    const Bytes got = encode([&](ugc_file* h) {
        EXPECT_EQ(ugc_compact_field_header(h, 0, &a), 1);  // 224 1 "a" 0
        EXPECT_EQ(ugc_compact_field_header(h, 0, &b), 2);  // 224 2 "b" 0
        std::strcpy(h->name_prefix, "(P)");
        EXPECT_EQ(ugc_compact_field_header(h, 0, &c), 3);  // 224 0 "(P)c" 0
        // No structure writer runs in this test, so the depth is moved by hand; the reader below
        // has to be moved to the same depth at the same point.
        h->depth = 1;                                      // its members
        // The field is already declared, so its number is enough and the name is not written
        // again.
        EXPECT_EQ(ugc_compact_field_header(h, 1, &a), 1);  // 247 1
        ugc22_write_change_array(h, 1, d3);                // 250 3 2 3 4
        ugc22_write_change_array(h, 1, d3);                // nothing
        EXPECT_EQ(ugc_compact_field_header(h, 0, &b), 2);  // 241 (prediction 1: 2)
        ugc22_write_change_array(h, 2, d2);                // 249 5 6
        ugc22_write_change_array(h, 2, d2b);               // 252 7
        ugc22_write_change_array(h, 2, none);              // 251
    });
    const Bytes want = {224, 1, 'a', 0, 224, 2, 'b', 0,   224, 0, '(', 'P', ')', 'c', 0,
                        247, 1, 250, 3, 2,   3, 4,   241, 249, 5, 6,   252, 7,   251};
    EXPECT_EQ(got, want);
    Reader r(file("r.prt"), want);
    EXPECT_EQ(ugc22_read_field_id(r.h), 1);
    EXPECT_EQ(ugc22_read_field_id(r.h), 1) << "answered again until consumed";
    // Clearing header_read marks the header as consumed. Without it the next call would answer the
    // same field again instead of reading on.
    r.h->header_read = 0;
    EXPECT_EQ(ugc22_read_field_id(r.h), 2);
    r.h->header_read = 0;
    EXPECT_EQ(ugc22_read_field_id(r.h), 3);
    // A declarator of type 0 keeps its whole text, prefix included, as the type text and leaves
    // the name empty.
    EXPECT_STREQ(ugc_field_name_row_of(r.h, 3)->name, "");
    EXPECT_STREQ(ugc_field_name_row_of(r.h, 3)->type_text, "(P)c");
    EXPECT_EQ(ugc22_declarator_of(r.h, 3)->type, 0);
    r.h->header_read = 0;
    r.h->depth = 1;
    EXPECT_EQ(ugc22_read_field_id(r.h), 1);
    int dims[4];
    EXPECT_EQ(ugc22_read_arr_change(r.h, 1, dims), 3);
    EXPECT_EQ(dims[2], 4);
    // The writer wrote nothing for the unchanged sizes, so the next byte is no array code and the
    // reader answers the three dimensions it remembers.
    EXPECT_EQ(ugc22_read_arr_change(r.h, 1, dims), 3);
    r.h->header_read = 0;
    EXPECT_EQ(ugc22_read_field_id(r.h), 2);
    // The single code 241 gave both the number 2 and the step out by one level.
    EXPECT_EQ(r.h->up_slot, 1);
    EXPECT_EQ(ugc22_read_arr_change(r.h, 2, dims), 2);
    EXPECT_EQ(dims[0], 5);
    EXPECT_EQ(ugc22_read_arr_change(r.h, 2, dims), 2);
    EXPECT_EQ(dims[0], 7);
    EXPECT_EQ(dims[1], 6);
    // Code 251 ends the array state, which the reader answers as zero dimensions.
    EXPECT_EQ(ugc22_read_arr_change(r.h, 2, dims), 0);
}

TEST_F(UgcCompact, EucJpStringsMatchIconv) {
    const char text[] = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE2\x91\xA0";
    // The expected bytes come from iconv, a converter independent of the code under test.
    const OracleResult euc = iconv("UTF-8", "EUC-JP-MS", text);
    ASSERT_EQ(euc.status, 0);
    Writer w(file("euc.prt"), 1, 0);
    // If transcoding were off, the strings would go out as UTF-8 and the comparison below would
    // say little about the cause, so this stops the test first.
    ASSERT_EQ(w.h->xcode_on, 1);
    const char* p = text;
    ugc22_write_data(w.h, &p, DD_STRING | DD_POINTER, 1, 0);
    const std::u16string wide = u"\u65E5\u672C\u2460";
    const wchar16* wp = wide.c_str();
    ugc22_write_data(w.h, &wp, DD_WSTRING | DD_POINTER, 1, 0);
    const Bytes bytes = w.bytes();
    Bytes want = {232};
    want.insert(want.end(), euc.out.begin(), euc.out.end());
    want.push_back(0);
    const OracleResult wideEuc = iconv("UTF-16LE", "EUC-JP-MS", bytesOf(wide));
    want.push_back(232);
    want.insert(want.end(), wideEuc.out.begin(), wideEuc.out.end());
    want.push_back(0);
    EXPECT_EQ(bytes, want);
    // The part's bytes do not name their encoding, so the reader needs the same language and
    // unicode values as the writer.
    Reader r(file("r.prt"), bytes, 1, 0);
    char* s = nullptr;
    ugc22_read_data(r.h, DD_STRING | DD_POINTER, &s, 1, 0, nullptr, nullptr);
    EXPECT_STREQ(s, text);
    rlsmem(s);
    // Three units hold two characters and the terminator, so the third character, the circled one,
    // is dropped.
    wchar16 buf[3];
    r.h->user_value = 0;
    ugc22_read_data(r.h, DD_WSTRING, buf, 1, 3, nullptr, nullptr);
    EXPECT_EQ(std::u16string(buf), u"\u65E5\u672C");  // cut: the shortened mark
    EXPECT_EQ(r.h->user_value, 1);
}

}  // namespace
