// Stream converters: piecewise input gives the one-shot result, offsets name
// each unit's first byte, full targets, transcoding and byte-order marks.
//
// Divisions, in order:
//   1. Samples
//   2. Piecewise conversion, pivots, clones and resets
//   3. Shift_JIS against iconv and strict conversion
#include "btk/uconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "btk/text.h"
#include "oracle.h"
#include "winshim/codepage.h"

// ===========================================================================
// 1. Samples
// ===========================================================================

namespace {

// A text of whole characters of `encoding` and, for each, its first byte.
struct Sample {
    std::string bytes;
    // Ascending from 0. A character ends where the next one starts, and the last ends at
    // bytes.size().
    std::vector<std::size_t> starts;  // per character
};

// Draws `chars` characters, with repeats, from a small pool of mixed byte lengths. The generator
// belongs to the caller and moves on with each draw, so a fixed seed gives the same samples in
// every run. An encoding not named in the branches gets the UTF-16LE pool.
Sample sampleOf(int encoding, std::mt19937& rng, int chars) {
    std::vector<std::string> pool;
    if (encoding == BTK_ENC_UTF8) {
        // One to four bytes long. The four-byte character becomes two UTF-16 units, which is where
        // one start has to appear twice among the offsets.
        for (const char* c : {"a", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80", "\xEF\xBD\xB1"})
            pool.emplace_back(c);
    } else if (encoding == BTK_ENC_EUC_JP) {
        for (const char* c : {"a", "\xA4\xA2", "\x8E\xB1", "\x8F\xB0\xA1", "\xA1\xA1", "\xB0\xA1"})
            pool.emplace_back(c);
    } else if (encoding == BTK_ENC_SHIFT_JIS) {
        // The trail byte 0x40 is '@' when read alone, so losing the lead byte between two pieces
        // would change the text. 0xB1 is a whole character by itself.
        for (const char* c : {"a", "\x82\xA0", "\xB1", "\x81\x40", "\xFA\x40", "\x88\x9F"})
            pool.emplace_back(c);
    } else {  // UTF-16LE
        // The strings hold zero bytes, so their lengths are given. c[1] is the high byte of the
        // first unit: 0xD8 there means a surrogate pair of 4 bytes, otherwise the character has 2.
        for (const char* c : {"a\0", "\xE9\0", "\x42\x30", "\x3D\xD8\x00\xDE"})
            pool.emplace_back(c, c[1] == '\xD8' ? 4 : 2);
    }
    Sample s;
    for (int i = 0; i < chars; ++i) {
        s.starts.push_back(s.bytes.size());
        s.bytes += pool[rng() % pool.size()];
    }
    return s;
}

// Decodes everything in one call with the final flush argument set, so no partial character is
// held back. Room for bytes.size() + 4 units is enough, because in these encodings a character
// never has more units than bytes. `offsets` may be null.
std::u16string oneShot(int encoding, const std::string& bytes, std::vector<int32_t>* offsets) {
    btkUConv* c = btkUConv_Create(encoding, 26);
    std::u16string out(bytes.size() + 4, u'\0');
    // -99 matches no expected offset, so a unit whose offset was not written shows up in the
    // comparison.
    if (offsets)
        offsets->assign(out.size(), -99);
    char16_t* t = out.data();
    const char* s = bytes.data();
    EXPECT_EQ(
        btkUConv_ToPivotWithOffsets(c, &t, out.data() + out.size(), &s, bytes.data() + bytes.size(),
                                    offsets ? offsets->data() : nullptr, 1),
        0);
    btkUConv_Dispose(c);
    // The call moved t past the last unit written, so its distance from the start is the length.
    out.resize(static_cast<std::size_t>(t - out.data()));
    if (offsets)
        offsets->resize(out.size());
    return out;
}

}  // namespace

// ===========================================================================
// 2. Piecewise conversion, pivots, clones and resets
// ===========================================================================

TEST(BtkUConv, PiecewiseInputGivesTheOneShotResultWithOffsets) {
    std::mt19937 rng(99);
    for (int enc : {BTK_ENC_UTF8, BTK_ENC_EUC_JP, BTK_ENC_SHIFT_JIS, BTK_ENC_UTF16LE}) {
        const Sample sample = sampleOf(enc, rng, 400);
        std::vector<int32_t> wholeOffsets;
        const std::u16string whole = oneShot(enc, sample.bytes, &wholeOffsets);
        // Offsets of the one-shot call: each character's first byte, once per unit.
        std::vector<int32_t> expected;
        // Each character is decoded alone to learn how many units it has, and its start is then
        // pushed once per unit. A character at byte 5 that becomes a surrogate pair adds 5, 5.
        for (std::size_t i = 0, u = 0; i < sample.starts.size(); ++i) {
            const std::size_t end =
                i + 1 < sample.starts.size() ? sample.starts[i + 1] : sample.bytes.size();
            const std::u16string units = oneShot(
                enc, sample.bytes.substr(sample.starts[i], end - sample.starts[i]), nullptr);
            for (std::size_t k = 0; k < units.size(); ++k, ++u)
                expected.push_back(static_cast<int32_t>(sample.starts[i]));
        }
        ASSERT_EQ(wholeOffsets, expected) << enc;

        // Step 1 cuts every multi-byte character apart, and the longer steps move the cuts to
        // varying places within characters.
        for (std::size_t step = 1; step <= 7; ++step) {
            btkUConv* c = btkUConv_Create(enc, 26);
            std::u16string got;
            std::vector<int32_t> offsets;
            for (std::size_t at = 0; at < sample.bytes.size(); at += step) {
                const std::size_t n = std::min(step, sample.bytes.size() - at);
                char16_t units[16];
                int32_t offs[16];
                char16_t* t = units;
                const char* s = sample.bytes.data() + at;
                // Only the final piece may flush. Flushing earlier would make a character cut by
                // the piece boundary count as truncated.
                const bool last = at + n == sample.bytes.size();
                ASSERT_EQ(btkUConv_ToPivotWithOffsets(c, &t, units + 16, &s, s + n, offs, last), 0);
                // The piece is used up even when it ends inside a character, because the converter
                // keeps the partial bytes itself.
                EXPECT_EQ(s, sample.bytes.data() + at + n);
                for (char16_t* u = units; u < t; ++u) {
                    got += *u;
                    // Offsets count from the start of the piece, so `at` is added. They are
                    // negative for a character begun earlier: with step 3, a three-byte character
                    // at byte 2 is completed in the piece at 3 and reports -1, which gives 2.
                    offsets.push_back(static_cast<int32_t>(at) + offs[u - units]);
                }
            }
            EXPECT_EQ(btkUConv_ToPivotPending(c), 0);
            btkUConv_Dispose(c);
            EXPECT_EQ(got, whole) << enc << " step " << step;
            EXPECT_EQ(offsets, expected) << enc << " step " << step;
        }
    }
}

TEST(BtkUConv, PiecewiseUnitsAndFullTargetsGiveTheOneShotBytes) {
    std::mt19937 rng(7);
    for (int enc : {BTK_ENC_UTF8, BTK_ENC_EUC_JP, BTK_ENC_SHIFT_JIS}) {
        const Sample sample = sampleOf(enc, rng, 300);
        std::u16string wide = oneShot(enc, sample.bytes, nullptr);
        wide.insert(wide.begin() + 5, static_cast<char16_t>(0xD800));  // a lone surrogate
        wide += u'\u0E01';  // not in the Japanese code pages
        btkUConv* c = btkUConv_Create(enc, 26);
        // Four bytes a unit is ample, since a unit of the basic plane takes at most three in UTF-8
        // and a pair takes four for two units.
        std::string whole(wide.size() * 4, '\0');
        char* t = whole.data();
        const char16_t* s = wide.data();
        ASSERT_EQ(btkUConv_FromPivot(c, &t, whole.data() + whole.size(), &s,
                                     wide.data() + wide.size(), 1),
                  0);
        whole.resize(static_cast<std::size_t>(t - whole.data()));
        btkUConv_Dispose(c);
        // These samples hold no 0x1A of their own, so a count of 2 means one substitute for each
        // of the two characters. UTF-8 is left out because it can write the Thai letter.
        if (enc != BTK_ENC_UTF8) {  // the lone surrogate and the Thai letter
            EXPECT_EQ(std::count(whole.begin(), whole.end(), '\x1A'), 2) << enc;
        }
        for (std::size_t step = 1; step <= 7; ++step) {
            // Units in pieces (pairs split), bytes into a target of `step` bytes.
            c = btkUConv_Create(enc, 26);
            std::string got;
            for (std::size_t at = 0; at < wide.size(); at += step) {
                const std::size_t n = std::min(step, wide.size() - at);
                const char16_t* src = wide.data() + at;
                const bool last = at + n == wide.size();
                int st;
                // A full target is no failure: the call is repeated with a fresh one and goes on
                // from src and from bytes the converter still holds. With step 1, a three-byte
                // character comes out over several calls.
                do {
                    char out[8];
                    char* o = out;
                    // The limit is out + step and not the end of the array, so the target is as
                    // small as the step being tested.
                    st = btkUConv_FromPivot(c, &o, out + step, &src, wide.data() + at + n, last);
                    ASSERT_TRUE(st == 0 || st == BTK_E_BUFFER_OVERFLOW) << st;
                    got.append(out, static_cast<std::size_t>(o - out));
                } while (st == BTK_E_BUFFER_OVERFLOW);
            }
            btkUConv_Dispose(c);
            EXPECT_EQ(got, whole) << enc << " step " << step;
        }
    }
}

TEST(BtkUConv, TranscodingThroughASmallPivotAndIconvAgree) {
    std::mt19937 rng(3);
    const Sample sample = sampleOf(BTK_ENC_EUC_JP, rng, 500);
    btkUConv* euc = btkUConv_Create(BTK_ENC_EUC_JP, 26);
    btkUConv* utf8 = btkUConv_Create(BTK_ENC_UTF8, 26);
    // One call into a large target.
    std::string out(sample.bytes.size() * 3, '\0');
    int written = 0;
    ASSERT_EQ(btkUConv_Transcode(utf8, euc, out.data(), static_cast<int>(out.size()), &written,
                                 sample.bytes.c_str(), -1),
              0);
    out.resize(static_cast<std::size_t>(written));
    EXPECT_EQ(out, iconv("EUC-JP-MS", "UTF-8", sample.bytes).out);
    // Too small: 68, terminated, nothing past the capacity.
    char small[10];
    std::memset(small, 'z', sizeof small);
    // The capacity of 8 includes the terminator, hence at most 7 bytes of text. The array is
    // longer, so small[8] can show a write past the capacity.
    EXPECT_EQ(btkUConv_Transcode(utf8, euc, small, 8, &written, sample.bytes.c_str(), -1),
              BTK_E_BUFFER_OVERFLOW);
    EXPECT_LE(written, 7);
    EXPECT_EQ(small[written], '\0');
    EXPECT_EQ(small[8], 'z');
    // Pieces through a 3-unit pivot into 5-byte targets.
    char16_t pivot[3];
    // ps and pt are the read and write positions in the pivot. Units decoded but not yet encoded
    // wait between them, so both pointers and the pivot must be kept from call to call.
    char16_t* ps = pivot;
    char16_t* pt = pivot;
    std::string pieces;
    const char* s = sample.bytes.data();
    const char* end = sample.bytes.data() + sample.bytes.size();
    bool first = true;
    for (;;) {
        char buf[5];
        char* t = buf;
        // Offers up to 4 bytes from wherever s has got to, so bytes left unread after a full
        // target are offered again. Once this window reaches the end, the call is also told to
        // flush.
        const char* stop = std::min(end, s + 4);
        int st = btkUConv_TranscodeEx(utf8, euc, &t, buf + 5, &s, stop, pivot, &ps, &pt, pivot + 3,
                                      first, stop == end);
        first = false;
        pieces.append(buf, static_cast<std::size_t>(t - buf));
        ASSERT_TRUE(st == 0 || st == BTK_E_BUFFER_OVERFLOW) << st;
        // All three conditions are needed: with the source read to its end, units can still wait
        // in the pivot or bytes still lack room in the target.
        if (st == 0 && s == end && ps == pt)
            break;
    }
    EXPECT_EQ(pieces, out);
    btkUConv_Dispose(euc);
    btkUConv_Dispose(utf8);
}

TEST(BtkUConv, ClonesResetsAndTheUnicodeEncoding) {
    btkUConv* c = btkUConv_Create(BTK_ENC_EUC_JP, 26);
    char16_t out[4];
    char16_t* t = out;
    // 0xA4 is the first byte of a two-byte character. Without a flush it is held as one pending
    // byte and produces no unit.
    const char* s = "\xA4";
    ASSERT_EQ(btkUConv_ToPivot(c, &t, out + 4, &s, s + 1, 0), 0);
    EXPECT_EQ(btkUConv_ToPivotPending(c), 1);
    // The clone takes over the pending byte: given just 0xA2, it completes A4 A2 and yields
    // U+3042.
    btkUConv* copy = btkUConv_Clone(c);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(btkUConv_Encoding(copy), BTK_ENC_EUC_JP);
    s = "\xA2";
    t = out;
    ASSERT_EQ(btkUConv_ToPivot(copy, &t, out + 4, &s, s + 1, 1), 0);
    ASSERT_EQ(t - out, 1);
    EXPECT_EQ(out[0], u'\u3042');
    // Drops the lead byte still pending in the original, which the clone's progress did not touch.
    btkUConv_Reset(c);
    EXPECT_EQ(btkUConv_ToPivotPending(c), 0);
    btkUConv_Dispose(c);
    btkUConv_Dispose(copy);
    btkUConv_Dispose(nullptr);

    // 47: UTF-16LE, the mark written first and read over.
    btkUConv* u = btkUConv_Create(BTK_ENC_UNICODE, 26);
    char bytes[16];
    char* b = bytes;
    const char16_t* w = u"AB";
    ASSERT_EQ(btkUConv_FromPivot(u, &b, bytes + 16, &w, w + 2, 1), 0);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(b - bytes)),
              std::string("\xFF\xFE\x41\x00\x42\x00", 6));
    // Brings the converter back to the start of a text, the place where a byte-order mark is
    // looked for. The six bytes then read as two units, not three.
    btkUConv_Reset(u);
    const char* r = bytes;
    t = out;
    ASSERT_EQ(btkUConv_ToPivot(u, &t, out + 4, &r, b, 1), 0);
    EXPECT_EQ(std::u16string(out, static_cast<std::size_t>(t - out)), u"AB");
    btkUConv_Dispose(u);

    // Strict converters stop instead of substituting.
    btkUConv* strict = btkUConv_Create(BTK_ENC_SHIFT_JIS, -1);
    b = bytes;
    w = u"a\u0E01";
    // The substitute of -1 is what makes the converter strict. 'a' can be written, but U+0E01 has
    // no form in Shift_JIS, so the call stops there.
    EXPECT_EQ(btkUConv_FromPivot(strict, &b, bytes + 16, &w, w + 2, 1), BTK_E_INVALID_CHAR);
    btkUConv_Dispose(strict);
    EXPECT_EQ(btkUConv_ToPivot(nullptr, &t, out + 4, &r, r, 1), BTK_E_ILLEGAL_ARGUMENT);
}

// ===========================================================================
// 3. Shift_JIS against iconv and strict conversion
// ===========================================================================

namespace {

// One code through a fresh converter in one call; false when it stops.
bool decodeOne(int substitute, const std::string& code, std::u16string& out) {
    btkUConv* c = btkUConv_Create(BTK_ENC_SHIFT_JIS, substitute);
    char16_t buf[8];
    char16_t* t = buf;
    const char* s = code.data();
    // The flush turns a lone lead byte into an error at once instead of leaving it pending. Units
    // produced before a stop still reach `out`, even though the result is false.
    int st = btkUConv_ToPivot(c, &t, buf + 8, &s, code.data() + code.size(), 1);
    btkUConv_Dispose(c);
    out.assign(buf, static_cast<std::size_t>(t - buf));
    return st == 0;
}

// The counterpart of decodeOne: one text through a fresh converter, flushed, with -1 for strict.
// `out` gets the bytes written even when the result is false, and 16 bytes cover the few units
// passed in by the test below.
bool encodeOne(int substitute, const std::u16string& units, std::string& out) {
    btkUConv* c = btkUConv_Create(BTK_ENC_SHIFT_JIS, substitute);
    char buf[16];
    char* b = buf;
    const char16_t* w = units.data();
    int st = btkUConv_FromPivot(c, &b, buf + 16, &w, units.data() + units.size(), 1);
    btkUConv_Dispose(c);
    out.assign(buf, static_cast<std::size_t>(b - buf));
    return st == 0;
}

// Empty lines are kept, because iconv -c leaves one for a code it drops entirely, and line i must
// still belong to code i. Text after the last newline is not returned.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

}  // namespace

// Every single byte and every lead byte with every trail byte against
// glibc's CP932 (iconv -c, one code a line), both ways: the control codes
// 0x1A, 0x1C and 0x7F stay themselves (Windows' mapping).
TEST(BtkUConv, ShiftJisEveryByteAndPairAgainstIconvCP932) {
    std::vector<std::string> codes;
    // Newline separates the codes in iconv's input, so it cannot be one of them. That leaves 254
    // single bytes.
    for (int b = 1; b < 256; ++b)
        if (b != '\n')
            codes.push_back(std::string(1, static_cast<char>(b)));
    const std::size_t singles = codes.size();
    // Leads are 0x81 to 0x9F and 0xE0 to 0xFC, 60 in all. With 189 trail values each this makes
    // 11340 pairs, valid or not, and none contains a newline.
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0)
            continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail)
            codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
    std::string input;
    for (const auto& c : codes)
        input += c + "\n";
    const OracleResult utf8 = runOracle({"iconv", "-c", "-f", "CP932", "-t", "UTF-8"}, input);
    const std::vector<std::string> lines = linesOf(utf8.out);
    // Codes and answers are matched by index from here on, so the counts must agree first.
    ASSERT_EQ(lines.size(), codes.size());
    int bad = 0;
    std::string first;
    std::string backInput;
    std::vector<std::string> backCodes;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::string& code = codes[i];
        std::u16string oracle = winshim::toUtf16(lines[i]);
        bool valid = !oracle.empty();
        // For a bad pair iconv -c may drop one byte and convert the other alone, so a non-empty
        // line is not proof. A real pair gives one unit that is not ASCII and not just the trail's
        // own half-width katakana. For trail 0xB1 that would be 0xFF61 + 0x10 = 0xFF71.
        if (i >= singles) {
            const unsigned char trail = static_cast<unsigned char>(code[1]);
            valid = valid && oracle.size() == 1 && oracle[0] >= 0x80 &&
                    !(trail >= 0xA1 && trail <= 0xDF && oracle[0] == 0xFF61 + trail - 0xA1);
        }
        std::u16string ours;
        const bool ok = decodeOne(-1, code, ours);
        // A valid code must decode to iconv's text, and an invalid one must stop the strict
        // converter.
        if (valid ? (!ok || ours != oracle) : ok) {
            if (bad++ < 8)
                first += "decode " + code + "\n";
        }
        std::u16string lax;
        decodeOne(0, code, lax);
        // 0x7F is no trail byte, so the substituting converter may replace the lead alone and must
        // then keep 0x7F as a character. Either U+FFFD or 0x1A is accepted as the replacement.
        if (i >= singles && static_cast<unsigned char>(code[1]) == 0x7F && lax != u"\uFFFD\x7F" &&
            lax != u"\x1A\x7F") {
            if (bad++ < 8)
                first += "lax " + code + "\n";
        }
        if (valid) {
            backInput += lines[i] + "\n";
            backCodes.push_back(code);
        }
    }
    EXPECT_EQ(bad, 0) << first;
    // A floor on the valid codes, so the test cannot pass with next to nothing to compare.
    EXPECT_GE(backCodes.size(), 254u + 7000u);

    // The way back is compared with iconv's bytes and not with backCodes, because CP932 has
    // several codes for some characters and only one of them is written.
    const std::vector<std::string> back =
        linesOf(runOracle({"iconv", "-c", "-f", "UTF-8", "-t", "CP932"}, backInput).out);
    ASSERT_EQ(back.size(), backCodes.size());
    bad = 0;
    first.clear();
    std::size_t i = 0;
    // Walks backInput line by line in step with i, so each text meets the line iconv made from it.
    for (std::size_t start = 0, nl; (nl = backInput.find('\n', start)) != std::string::npos;
         start = nl + 1, ++i) {
        std::string ours;
        const bool ok = encodeOne(-1, winshim::toUtf16(backInput.substr(start, nl - start)), ours);
        if (!ok || ours != back[i]) {
            if (bad++ < 8)
                first += "encode " + backCodes[i] + "\n";
        }
    }
    EXPECT_EQ(bad, 0) << first;

    // A substitute among the swapped codes comes out as given.
    for (int sub : {0x1A, 0x1C, 0x7F}) {
        std::string out;
        // U+20AC has no code here and becomes the substitute, while the control codes after it
        // pass unchanged. For 0x1C the result is 1C 61 1A 1C 7F.
        ASSERT_TRUE(encodeOne(sub, u"\u20ACa\x1A\x1C\x7F", out));
        EXPECT_EQ(out, std::string(1, static_cast<char>(sub)) + "a\x1A\x1C\x7F") << sub;
    }
}

// A strict converter never drops a character: a default-ignorable code point
// either has a form in the encoding (and reads back as itself) or stops the
// conversion with 10 or 12, in every encoding.
TEST(BtkUConv, StrictConversionStopsAtIgnorablesTheEncodingLacks) {
    const char32_t ignorables[] = {0x00AD, 0x034F, 0x115F, 0x180B, 0x180E,  0x200B,  0x200C, 0x200D,
                                   0x200E, 0x202A, 0x2060, 0x2064, 0x206F,  0x3164,  0xFE00, 0xFE0F,
                                   0xFEFF, 0xFFA0, 0xFFF0, 0xFFF8, 0x1D173, 0xE0001, 0xE0100};
    int stops = 0;
    // Tries every number from 0 to 255. Create gives null for one it does not know, so no list of
    // encodings has to be kept here.
    for (int enc = 0; enc < 256; ++enc) {
        btkUConv* probe = btkUConv_Create(enc, -1);
        btkUConv_Dispose(probe);
        if (!probe || enc == BTK_ENC_UNICODE)
            continue;  // unknown; the UTF-16 form writes a mark first
        for (char32_t cp : ignorables) {
            // The neighbours 'a' and 'b' make a silently dropped character visible, since the text
            // would read back as "ab".
            std::u16string text = u"a";
            if (cp > 0xFFFF) {
                // 0xD7C0 is 0xD800 - (0x10000 >> 10), which takes off the 0x10000 in the same
                // step. U+1D173 gives 0xD7C0 + 0x74 = 0xD834 and 0xDC00 | 0x173 = 0xDD73.
                text += static_cast<char16_t>(0xD7C0 + (cp >> 10));
                text += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
            } else {
                text += static_cast<char16_t>(cp);
            }
            text += u"b";
            btkUConv* c = btkUConv_Create(enc, -1);
            char buf[64];
            char* b = buf;
            const char16_t* w = text.data();
            const int st =
                btkUConv_FromPivot(c, &b, buf + sizeof buf, &w, text.data() + text.size(), 1);
            btkUConv_Dispose(c);
            if (st != 0) {
                EXPECT_TRUE(st == BTK_E_INVALID_CHAR || st == BTK_E_ILLEGAL_CHAR)
                    << enc << " U+" << std::hex << static_cast<uint32_t>(cp) << " " << st;
                ++stops;
                continue;
            }
            // Written: it reads back as it was.
            btkUConv* r = btkUConv_Create(enc, -1);
            char16_t back[16];
            char16_t* t = back;
            const char* s = buf;
            EXPECT_EQ(btkUConv_ToPivot(r, &t, back + 16, &s, b, 1), 0);
            btkUConv_Dispose(r);
            EXPECT_EQ(std::u16string(back, static_cast<std::size_t>(t - back)), text)
                << enc << " U+" << std::hex << static_cast<uint32_t>(cp);
        }
    }
    // Requires many refusals, so the test cannot pass because no encoding was found or none lacked
    // a character.
    EXPECT_GT(stops, 100);
}
