// Wide-string utilities against glibc's wcs and str functions on widened
// copies, the allocating helpers, the field splitters and the temporary
// conversions.
//
// Divisions, in order:
//   1. The C library's twins
//   2. Comparisons
//   3. Tokens, splits, replacement, title case
//   4. Allocating helpers
//   5. Temporary conversions and locks

#include "coretools/lang.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A null pointer becomes the visible text "(null)", so an unexpected null result fails the
// comparison instead of constructing a string from a null pointer.
std::u16string strWide(const wchar16* s) { return s ? std::u16string(s) : u"(null)"; }

// Converts unit by unit without joining surrogates, so both strings have the same length and an
// offset in one is valid in the other.
std::wstring widen(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// The C comparison functions promise only the sign of their result, so both sides are reduced to
// -1, 0 or 1 before they are compared.
int sign(long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Copies the fields out before releasing them, because the array and its texts belong to the
// splitter. The release call takes the array's address and must leave the caller's pointer null,
// which is checked on every use.
std::vector<std::u16string> splitWide(const std::u16string& text, char16_t sep) {
    wchar16** fields = nullptr;
    const int n = wcs_split(text.c_str(), sep, &fields);
    std::vector<std::u16string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(fields[i]);
    wcs_split_free(&fields);
    EXPECT_EQ(fields, nullptr);
    return out;
}

// Narrow counterpart of splitWide, with the same order: split, copy, release. The returned count,
// not a null entry, bounds the loop.
std::vector<std::string> splitNarrow(const char* text, char sep) {
    char** fields = nullptr;
    const int n = mbs_split(text, sep, &fields);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(fields[i]);
    mbs_split_free(&fields);
    return out;
}

}  // namespace

// ===========================================================================
// 1. The C library's twins
// ===========================================================================

TEST(WideTwins, AgreeWithGlibcOnRandomText) {
    // The fixed seed gives the same texts on each run, so a failing round number from the trace
    // can be reproduced.
    std::mt19937 rng(7);
    auto randomText = [&](int maxLength) {
        std::u16string s;
        // The modulus is maxLength + 1, so lengths run from 0 to maxLength inclusive and empty
        // strings take part.
        const int n = static_cast<int>(rng() % static_cast<unsigned>(maxLength + 1));
        for (int i = 0; i < n; ++i) {
            // Few distinct units, so prefixes and matches are common; high
            // units check that comparisons are unsigned.
            const char16_t pool[] = {u'a', u'b', u'B', u'c', u',', 0x00E9, 0xFF00, 0xD800};
            // The 8 must stay equal to the number of units in pool: a larger value would read past
            // the array, a smaller one would leave units untested.
            s += pool[rng() % 8];
        }
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::u16string a = randomText(6);
        const std::u16string b = randomText(6);
        const std::wstring wa = widen(a);
        const std::wstring wb = widen(b);
        // n runs from 0 to 7 while the texts hold at most 6 units, so the counted functions see a
        // zero count, a cut inside the text and a count reaching beyond the terminator.
        const int n = static_cast<int>(rng() % 8);
        SCOPED_TRACE(round);
        ASSERT_EQ(wcs_len(a.c_str()), static_cast<int>(std::wcslen(wa.c_str())));
        ASSERT_EQ(sign(wcs_cmp(a.c_str(), b.c_str())), sign(std::wcscmp(wa.c_str(), wb.c_str())));
        ASSERT_EQ(sign(wcs_ncmp(a.c_str(), b.c_str(), n)),
                  sign(std::wcsncmp(wa.c_str(), wb.c_str(), static_cast<std::size_t>(n))));
        // Taking the unit from b makes hits in a common. The fallback for an empty b means c is
        // never 0 here; the search for the terminator is tested in EdgeCases.
        const char16_t c = b.empty() ? u'a' : b[0];
        const wchar16* found = wcs_chr(a.c_str(), c);
        const wchar_t* expected = std::wcschr(wa.c_str(), static_cast<wchar_t>(c));
        // The two results point into different buffers of different types, so they are compared as
        // offsets, with -1 standing for not found.
        ASSERT_EQ(found ? found - a.c_str() : -1, expected ? expected - wa.c_str() : -1);
        found = wcs_rchr(a.c_str(), c);
        expected = std::wcsrchr(wa.c_str(), static_cast<wchar_t>(c));
        ASSERT_EQ(found ? found - a.c_str() : -1, expected ? expected - wa.c_str() : -1);
        if (!b.empty()) {  // an empty needle answers the length (below)
            const wchar_t* hit = std::wcsstr(wa.c_str(), wb.c_str());
            ASSERT_EQ(wcs_str_find(a.c_str(), b.c_str()), hit ? hit - wa.c_str() : -1);
        }

        // Copies and appends into padded buffers, against wcsncpy / wcsncat.
        std::vector<wchar16> ours(24, 0x7777);
        // Both buffers start with the same filler, so a write past the terminator shows up as a
        // difference. The longest result is 6 + 6 + 1 units and a terminator, 14 of the 24.
        std::vector<wchar_t> theirs(24, 0x7777);
        wcs_cpy(ours.data(), a.c_str());
        std::wcscpy(theirs.data(), wa.c_str());
        wcs_ncat(ours.data(), b.c_str(), n);
        std::wcsncat(theirs.data(), wb.c_str(), static_cast<std::size_t>(n));
        wcs_cat(ours.data(), u"x");
        std::wcscat(theirs.data(), L"x");
        // Compares the whole buffer and not just the string, so the untouched filler after the
        // terminator must match too.
        for (int i = 0; i < 24; ++i)
            ASSERT_EQ(static_cast<unsigned>(ours[static_cast<std::size_t>(i)]),
                      static_cast<unsigned>(theirs[static_cast<std::size_t>(i)]))
                << i;
        // The counted copy needs its own buffers, because it pads with zeros up to n and writes no
        // terminator when the text has n or more units. With n at most 7, at least five filler
        // units must survive.
        std::vector<wchar16> ours2(12, 0x7777);
        std::vector<wchar_t> theirs2(12, 0x7777);
        wcs_ncpy(ours2.data(), a.c_str(), n);
        std::wcsncpy(theirs2.data(), wa.c_str(), static_cast<std::size_t>(n));
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(static_cast<unsigned>(ours2[static_cast<std::size_t>(i)]),
                      static_cast<unsigned>(theirs2[static_cast<std::size_t>(i)]));
    }
}

TEST(WideTwins, EdgeCases) {
    const wchar16 text[] = u"abc";
    // The terminator counts as part of the text for both search directions, so looking for 0 gives
    // index 3 and not null.
    EXPECT_EQ(wcs_chr(text, 0), text + 3);
    EXPECT_EQ(wcs_rchr(text, u'z'), nullptr);
    EXPECT_EQ(wcs_rchr(text, 0), text + 3);
    // With a count of 5, "ab" is followed by three zeros and the sixth unit keeps its 9. The
    // comparison passes an explicit length of 6, since the embedded zeros would otherwise end the
    // strings early.
    wchar16 padded[6] = {9, 9, 9, 9, 9, 9};
    wcs_ncpy(padded, u"ab", 5);
    EXPECT_EQ(std::u16string(padded, 6), std::u16string(u"ab\0\0\0\x09", 6));
    wchar16 unterminated[4] = {9, 9, 9, 9};
    // The source is longer than the count, so exactly three units are written and no terminator.
    // The last 9 proves it; the buffer must not be read as a string.
    wcs_ncpy(unterminated, u"abcdef", 3);
    EXPECT_EQ(unterminated[3], 9);
    wchar16 cat[8] = u"ab";
    wcs_ncat(cat, u"cd", 0);
    EXPECT_EQ(strWide(cat), u"ab");
    // Differs from wcsstr, which answers the start of the text for an empty needle. The random
    // test leaves out empty needles for this reason.
    EXPECT_EQ(wcs_str_find(u"abc", u""), 3);
    EXPECT_EQ(wcs_ncmp(u"a", u"b", 0), 0);
    // Units compare as unsigned: 0xffff read as a signed 16-bit value would be -1 and would sort
    // before "a".
    EXPECT_LT(wcs_cmp(u"a", u"\uffff"), 0);
}

TEST(WideTwins, NumbersAgreeWithTheCLibrary) {
    const char* texts[] = {"42",  "  -17xyz",   "0x1F", "+3.25e2abc",
                           "   ", "9999999999", "1e-3", "077"};
    // The texts cover leading blanks, signs, trailing letters, prefixes, exponents and no number
    // at all. For "   " nothing is converted, so the end pointer must stay at the start of the
    // text, offset 0, and not after the blanks.
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        const std::u16string w(t, t + std::strlen(t));
        char* narrowEnd = nullptr;
        wchar16* wideEnd = nullptr;
        // Base 0 takes the base from the prefix, so "077" reads as 63 there, 77 in base 10 and 119
        // in base 16. In base 10, "0x1F" gives 0 and ends after the first digit.
        for (int base : {0, 10, 16}) {
            EXPECT_EQ(wcs_strtol(w.c_str(), &wideEnd, base), std::strtol(t, &narrowEnd, base));
            EXPECT_EQ(wideEnd - w.c_str(), narrowEnd - t);
        }
        EXPECT_EQ(wcs_strtod(w.c_str(), &wideEnd), std::strtod(t, &narrowEnd));
        EXPECT_EQ(wideEnd - w.c_str(), narrowEnd - t);
        EXPECT_EQ(wcs_atol(w.c_str()), std::strtol(t, nullptr, 10));
        // The expected value is the long result cut to int. Where long has 64 bits, "9999999999"
        // therefore becomes 1410065407 and is not clamped to the largest int.
        EXPECT_EQ(wcs_atoi(w.c_str()), static_cast<int>(std::strtol(t, nullptr, 10)));
        EXPECT_EQ(wcs_atof(w.c_str()), std::strtod(t, nullptr));
    }
    // A text far longer than the number buffer is read from its start.
    std::u16string longText = u"12345";
    longText.append(2000, u'\u4e2d');
    EXPECT_EQ(wcs_atoi(longText.c_str()), 12345);
    for (int c = 0; c < 128; ++c) {
        // isprint may return any nonzero value for true, so it is mapped to 1; the wide function
        // must answer exactly 0 or 1.
        EXPECT_EQ(wcs_isprint(c), std::isprint(c) ? 1 : 0);
        EXPECT_EQ(wcs_isgraph(c), std::isgraph(c) ? 1 : 0);
    }
    // Outside ASCII both functions answer 1, even wcs_isgraph for U+3000, the ideographic space.
    EXPECT_EQ(wcs_isprint(0x00E9) + wcs_isgraph(0x3000), 2);
}

// ===========================================================================
// 2. Comparisons
// ===========================================================================

TEST(Compare, CaseInsensitiveAndNullRules) {
    EXPECT_LT(wcs_icmp(u"ABC", u"abd"), 0);
    // Pins the value as well as the sign: the result is the difference of the first unequal pair
    // after case folding, here -1.
    EXPECT_EQ(wcs_icmp(u"ABC", u"abd"), u'C' - u'D');
    EXPECT_EQ(wcs_icmp(u"caf\u00c9", u"CAF\u00e9"), 0);
    EXPECT_GT(wcs_icmp(u"abc", u"ab"), 0);
    EXPECT_EQ(wcs_nicmp(u"abcX", u"ABCy", 3), 0);
    // Null sorts before a text and equals another null, so the _null variants can order lists with
    // missing entries.
    EXPECT_EQ(wcs_cmp_null(nullptr, u"s"), -1);
    EXPECT_EQ(wcs_cmp_null(u"s", nullptr), 1);
    EXPECT_EQ(wcs_cmp_null(nullptr, nullptr), 0);
    EXPECT_EQ(wcs_icmp_null(u"A", u"a"), 0);
    EXPECT_EQ(wcs_icmp_null(nullptr, u"a"), -1);

    EXPECT_EQ(wcs_icmp_mbs(u"Hello World", "hello world"), 0);
    EXPECT_EQ(wcs_icmp_mbs(u"abc", "abd"), u'C' - u'D');
    EXPECT_EQ(wcs_icmp_mbs(u"caf\u00e9!", "CAF\xC3\x89!"), 0);  // the rest compared wide
    EXPECT_GT(wcs_icmp_mbs(u"ab", "a"), 0);
    // The first nine characters match apart from case. At ten the wide text has ended while the
    // narrow one goes on with a dot, so the result is no longer 0.
    EXPECT_EQ(wcs_nicmp_mbs(u"model.PRT", "MODEL.prt.3", 9), 0);
    EXPECT_NE(wcs_nicmp_mbs(u"model.PRT", "MODEL.prt.3", 10), 0);
    // The count is in characters, not bytes: the accented letter takes two bytes, and the
    // following "a" and "b" stay outside the comparison. The literal is split because a "b"
    // directly after \x89 would be read as another hex digit.
    EXPECT_EQ(wcs_nicmp_mbs(u"\u00e9a",
                            "\xC3\x89"
                            "b",
                            1),
              0);
    EXPECT_EQ(wcs_cmp_utf8(u"caf\u00e9", "caf\xC3\xA9"), 0);
    EXPECT_LT(wcs_ncmp_utf8(u"abc", "abd", 3), 0);
    EXPECT_EQ(wcs_ncmp_utf8(u"abc", "abd", 2), 0);
    // Narrow texts longer than the 260-unit buffer compare whole.
    const std::string longNarrow(400, 'q');
    const std::u16string longWide(400, u'q');
    EXPECT_EQ(wcs_cmp_utf8(longWide.c_str(), longNarrow.c_str()), 0);
    // Puts a non-ASCII letter in front of the 400, so the long comparison also runs on text that
    // needs real decoding and case folding.
    EXPECT_EQ(wcs_icmp_mbs((u"\u00e9" + longWide).c_str(), ("\xC3\xA9" + longNarrow).c_str()), 0);
}

// ===========================================================================
// 3. Tokens, splits, replacement, title case
// ===========================================================================

TEST(Tokens, EmptyTokensAreAnswered) {
    struct Row {
        std::u16string text;
        std::u16string delims;
        std::vector<std::u16string> tokens;
    };
    // Unlike wcstok, adjacent delimiters are not merged: "a,,b" gives three tokens and ",a" starts
    // with an empty one. A delimiter at the very end opens no further token, so "a," gives one.
    const Row rows[] = {
        {u"a,,b", u",", {u"a", u"", u"b"}},
        {u",a", u",", {u"", u"a"}},
        {u"a;b,c", u",;", {u"a", u"b", u"c"}},
        {u"a,", u",", {u"a"}},
        {u"", u",", {}},
        {u"abc", u",", {u"abc"}},
    };
    for (const Row& row : rows) {
        // The tokenizer takes a writable buffer and the table rows are const, so each row is
        // worked on as a copy. The copy must outlive the loop, since later calls continue inside
        // it.
        std::u16string text = row.text;
        std::vector<std::u16string> got;
        // The first call passes the text; later calls pass null and continue from the position the
        // tokenizer remembers.
        for (wchar16* t = wcs_tok(text.data(), row.delims.c_str()); t;
             t = wcs_tok(nullptr, row.delims.c_str()))
            got.push_back(t);
        EXPECT_EQ(got, row.tokens);
        // Once the text is used up, a further call keeps answering null instead of starting again.
        EXPECT_EQ(wcs_tok(nullptr, row.delims.c_str()), nullptr);
    }
}

TEST(Fields, CountAndSplitByTable) {
    struct Row {
        const char* text;
        std::vector<std::string> fields;
    };
    // A trailing separator closes the last field and opens no new one, so "a,b," has two fields
    // and "," has a single empty one. An empty text still counts as one empty field, while a null
    // text below counts as none.
    const Row rows[] = {
        {"a,b", {"a", "b"}}, {"a,b,", {"a", "b"}},     {"", {""}},       {",a", {"", "a"}},
        {",", {""}},         {"a,,b", {"a", "", "b"}}, {"abc", {"abc"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const int count = static_cast<int>(row.fields.size());
        // Counting and splitting are separate functions that must agree, so both are checked
        // against the same row, in narrow and wide form.
        EXPECT_EQ(mbs_count_fields(row.text, ','), count);
        EXPECT_EQ(splitNarrow(row.text, ','), row.fields);
        const std::string t(row.text);
        const std::u16string w(t.begin(), t.end());
        EXPECT_EQ(wcs_count_fields(w.c_str(), u','), count);
        std::vector<std::u16string> expected;
        for (const std::string& f : row.fields)
            expected.emplace_back(f.begin(), f.end());
        EXPECT_EQ(splitWide(w, u','), expected);
    }
    EXPECT_EQ(mbs_count_fields(nullptr, ','), 0);
    // A null text yields no fields and no array, and the release function accepts the address of a
    // null pointer, so callers can release without checking the count.
    char** none = nullptr;
    EXPECT_EQ(mbs_split(nullptr, ',', &none), 0);
    EXPECT_EQ(none, nullptr);
    mbs_split_free(&none);
}

TEST(Replace, ByTable) {
    wchar16 out[1100];
    EXPECT_EQ(strWide(wcs_replace_all(out, u"a-b-c", u"-", u"--")), u"a--b--c");
    EXPECT_EQ(strWide(wcs_replace_all(out, u"abc", u"", u"x")), u"abcx");  // found at the end, once
    EXPECT_EQ(strWide(wcs_replace_all(out, u"abc", u"z", u"x")), u"abc");
    // Doubling 519 dashes would need 1038 units, which fit in out, so the limit lies in the
    // function and not in this buffer. A source of 520 units is refused with null instead, even
    // when the replacement is no longer than the match.
    const std::u16string full(519, u'-');
    EXPECT_EQ(strWide(wcs_replace_all(out, full.c_str(), u"-", u"==")),
              full);  // too long: unchanged
    EXPECT_EQ(wcs_replace_all(out, std::u16string(520, u'a').c_str(), u"a", u"b"), nullptr);
    EXPECT_EQ(wcs_replace_all(out, nullptr, u"a", u"b"), nullptr);

    // The result points at the replacement inside out, here index 1, and not at the start of the
    // text. A text without a match gives null.
    wchar16* at = wcs_replace_first(out, u"a-b-c", u"-", u"+=");
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(strWide(out), u"a+=b-c");
    EXPECT_EQ(at, out + 1);
    EXPECT_EQ(wcs_replace_first(out, u"abc", u"-", u"+"), nullptr);
    // One replacement would lengthen 519 units to 520. This function answers null in that case,
    // where wcs_replace_all hands back the text unchanged.
    EXPECT_EQ(wcs_replace_first(out, std::u16string(519, u'a').c_str(), u"a", u"bb"), nullptr);

    // Here the source comes first and the output second, the reverse of the two functions above.
    EXPECT_EQ(strWide(wcs_replace_char(u"a/b/c", out, u'/', u'\\')), u"a\\b\\c");
    EXPECT_EQ(wcs_replace_char(nullptr, out, u'a', u'b'), nullptr);
    // A null source also empties the output, so the text of the previous call does not remain in
    // it.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(wcs_replace_char(u"a", nullptr, u'a', u'b'), nullptr);
}

TEST(Title, WordsStartUpperCase) {
    wchar16 out[64];
    // A hyphen starts a new word just as a blank does, and the other letters are lowered:
    // "wORLD-x" becomes "World-X".
    EXPECT_EQ(wcs_to_title(u"hello wORLD-x", out), 0);
    EXPECT_EQ(strWide(out), u"Hello World-X");
    // Case mapping covers letters beyond ASCII. A digit counts as the start of its word, so the
    // "d" after "3" stays lower case.
    wcs_to_title(u"\u00e9COLE 3d", out);
    EXPECT_EQ(strWide(out), u"\u00c9cole 3d");
}

// ===========================================================================
// 4. Allocating helpers
// ===========================================================================

TEST(Dup, CopiesAndConversions) {
    char* s = mbs_dup("abc");
    EXPECT_STREQ(s, "abc");
    // relmem takes the variable's address and sets it to null. rlsmem, used below, takes the
    // pointer itself, so the variable still holds the old address and must be assigned again
    // before use.
    relmem(&s);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(mbs_dup(nullptr), nullptr);
    char* upper = mbs_dup_upper("caf\xC3\xA9");
    EXPECT_STREQ(upper, "CAF\xC3\x89");
    rlsmem(upper);
    wchar16* w = wcs_dup_upper(u"caf\u00e9");
    EXPECT_EQ(strWide(w), u"CAF\u00c9");
    rlsmem(w);
    w = wcs_dup_from_utf8("\xE4\xB8\xAD");
    EXPECT_EQ(strWide(w), u"\u4e2d");
    EXPECT_EQ(getmem_area_size(w) >= 8, true);
    rlsmem(w);
    // 0xFF can't occur in UTF-8. Bad input gives null and not a partial copy, so there is nothing
    // to release.
    EXPECT_EQ(wcs_dup_from_utf8("bad\xFF"), nullptr);
    char* n = mbs_dup_from_wcs(u"\u4e2d");
    EXPECT_STREQ(n, "\xE4\xB8\xAD");
    rlsmem(n);
    // A high surrogate without its partner has no UTF-8 form, so the conversion fails as a whole.
    const wchar16 lone[] = {0xD800, 0};
    EXPECT_EQ(mbs_dup_from_wcs(lone), nullptr);

    btkZone* zone = alloc_zone(nullptr, 0, 4);
    EXPECT_EQ(strWide(wcs_dup_zone(zone, u"zz")), u"zz");
    EXPECT_EQ(strWide(wcs_dup_from_utf8_zone(zone, "z\xC3\xA9")), u"z\u00e9");
    EXPECT_EQ(wcs_dup_from_utf8_zone(zone, "\xC3"), nullptr);
    // Ends the zone copies made above, which have no release of their own; their pointers must not
    // be used after this.
    free_zone(zone);
    btkMemMgr* pool = alloc_memmgr(0, -1);
    char* pooled = mbs_dup_pool(pool, "pool");
    EXPECT_STREQ(pooled, "pool");
    // The block's pool can be found from its address alone, so the pooled copies are released with
    // the ordinary rlsmem.
    EXPECT_EQ(getmem_area_find_memmgr(pooled), pool);
    wchar16* pooledWide = wcs_dup_from_utf8_pool(pool, "p");
    EXPECT_EQ(strWide(pooledWide), u"p");
    rlsmem(pooled);
    rlsmem(pooledWide);
}

TEST(Dup, LimitedCopies) {
    // The limit includes the terminator: 4 leaves room for three characters. "abc" with 4
    // therefore fits exactly, and 0, with no room even for the terminator, gives null.
    char* s = mbs_dup_n("abcdef", 4);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(getmem_area_size(s) >= 4, true);
    rlsmem(s);
    s = mbs_dup_n("abc", 4);
    EXPECT_STREQ(s, "abc");
    rlsmem(s);
    EXPECT_EQ(mbs_dup_n("abc", 0), nullptr);
    wchar16* w = wcs_dup_n(u"abcdef", 4);
    EXPECT_EQ(strWide(w), u"abc");
    rlsmem(w);
    w = wcs_dup_n(u"ab", 4);
    EXPECT_EQ(strWide(w), u"ab");
    rlsmem(w);
}

TEST(Dup, ReplaceAndAppend) {
    // Appending to a null pointer starts a new text. The pointer goes in by address because
    // growing can move the block, so use p or the latest result, never an earlier one.
    wchar16* p = nullptr;
    EXPECT_EQ(strWide(wcs_append_alloc(&p, u"one")), u"one");
    EXPECT_EQ(strWide(wcs_append_alloc(&p, u" two")), u"one two");
    EXPECT_EQ(strWide(wcs_replace(&p, u"three")), u"three");
    // Replacing with null leaves p null, so this test has nothing to release for it at the end.
    EXPECT_EQ(wcs_replace(&p, nullptr), nullptr);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(wcs_replace(nullptr, u"x"), nullptr);
    char* n = nullptr;
    EXPECT_STREQ(mbs_append_alloc(&n, "a"), "a");
    EXPECT_STREQ(mbs_append_alloc(&n, "bc"), "abc");
    relmem(&n);
}

TEST(Dup, NarrowIntoACallersBuffer) {
    char out[8] = "zz";
    // "abc" needs four bytes. When they don't fit, the output is emptied and not cut short, so the
    // earlier "zz" is gone too.
    EXPECT_EQ(wcs_to_mbs_buf(u"abc", out, 3), 1);  // no room for the terminator
    EXPECT_STREQ(out, "");
    EXPECT_EQ(wcs_to_mbs_buf(u"abc", out, 4), 0);
    EXPECT_STREQ(out, "abc");
    // 92 reports unusable arguments, a null source or a size of 0. It is distinct from 1 for too
    // little room and from 11 below for text that can't be converted.
    EXPECT_EQ(wcs_to_mbs_buf(nullptr, out, 4), 92);
    EXPECT_EQ(wcs_to_mbs_buf(u"a", out, 0), 92);
    const wchar16 lone[] = {u'a', 0xDFFF, 0};
    EXPECT_EQ(wcs_to_mbs_buf(lone, out, 8), 11);
    const std::u16string big(3000, u'\u4e2d');
    // 3000 characters of three bytes each need 9000 bytes and a terminator, so 9001 is the
    // smallest size that works and 9000 must fail.
    std::vector<char> room(9001);
    EXPECT_EQ(wcs_to_mbs_buf(big.c_str(), room.data(), 9001), 0);
    EXPECT_EQ(std::strlen(room.data()), 9000u);
    EXPECT_EQ(wcs_to_mbs_buf(big.c_str(), room.data(), 9000), 1);
    wchar16 back[8];
    EXPECT_EQ(strWide(wcs_from_mbs(back, "x")), u"x");
    EXPECT_STREQ(mbs_from_wcs(out, u"y"), "y");
    EXPECT_EQ(strWide(wcs_from_int(-1234)), u"-1234");
}

// ===========================================================================
// 5. Temporary conversions and locks
// ===========================================================================

TEST(Temporary, RotatingBuffersStayValidForFourCalls) {
    // The pointer is kept across the following calls to show that each call takes another buffer.
    wchar16* first = wcs_from_utf8_tmp("one");
    wcs_from_utf8_tmp("two");
    wcs_from_utf8_tmp("three");
    EXPECT_EQ(strWide(first), u"one");
    const std::string big(1000, 'b');
    // A text of 1000 units goes into the fourth buffer, and the check of first below shows that
    // this leaves the other buffers alone.
    wchar16* fourth = wcs_from_utf8_tmp(big.c_str());
    EXPECT_EQ(wcs_len(fourth), 1000);
    EXPECT_EQ(strWide(first), u"one");
    EXPECT_EQ(strWide(wcs_from_utf8_tmp("five")), u"five");  // takes the first buffer again
    // The old pointer is still readable but now shows the newest text. A result needed beyond
    // three further calls must be copied.
    EXPECT_EQ(strWide(first), u"five");
}

TEST(Temporary, StrRetIsBoundedAndReportsLongTexts) {
    EXPECT_STREQ(str_ret(u"caf\u00e9"), "caf\xC3\xA9");
    set_error_log_flag(1);
    // In UTF-8 this text would take 6000 bytes, far above the upper bound checked below, so it
    // must be cut. All its characters take three bytes, so a length divisible by three shows that
    // none was split.
    const std::u16string longText(2000, u'\u4e2d');
    const char* narrow = str_ret(longText.c_str());
    EXPECT_EQ(std::strlen(narrow) % 3, 0u);  // cut at a character boundary
    EXPECT_LE(std::strlen(narrow), 1103u);
    EXPECT_GE(std::strlen(narrow), 260u * 3);
    set_error_log_flag(0);
}

TEST(Temporary, CharacterLengths) {
    EXPECT_EQ(wc_narrow_length(u'a'), 1);
    EXPECT_EQ(wc_narrow_length(0x00E9), 2);
    EXPECT_EQ(wc_narrow_length(0x4E2D), 3);
    // A lone surrogate has no narrow form; -1 keeps it apart from a real length.
    EXPECT_EQ(wc_narrow_length(0xD800), -1);
    // With Unicode off, wc_narrow_length measures in the encoding of the current language. U+3000
    // takes three bytes in UTF-8, so the 2 below shows that the switch took effect.
    btkSetUnicodeEnabled(0);
    lang_set_current(CT_LANG_JAPANESE);
    EXPECT_EQ(wc_euc_length(0x3000), 2);
    EXPECT_EQ(wc_euc_length(u'a'), 1);
    EXPECT_EQ(wc_narrow_length(0x3000), 2);  // Shift_JIS, the session's native form
}

TEST(Locks, DoNothingUntilCreatedThenSerialise) {
    // Expects that nothing in the process has created the mutexes yet. The answer 0 means not
    // taken, whether the mutex is missing or held by another thread.
    EXPECT_EQ(strutil_trylock_1(), 0);
    strutil_lock_1();  // no mutex yet: nothing to take
    strutil_unlock_1();
    strutil_mutexes_create();
    strutil_lock_1();
    strutil_lock_1();  // recursive
    // The owner can take the mutex once more, which brings the depth to three; this is why three
    // unlocks follow.
    EXPECT_NE(strutil_trylock_1(), 0);
    // The thread is joined before the first unlock, so its attempt is certain to meet a held
    // mutex.
    std::thread other([] { EXPECT_EQ(strutil_trylock_1(), 0); });
    other.join();
    strutil_unlock_1();
    strutil_unlock_1();
    strutil_unlock_1();
    strutil_lock_2();
    strutil_unlock_2();
    int counter = 0;
    auto work = [&counter] {
        for (int i = 0; i < 1000; ++i) {
            // The counter is a plain int, so without a working lock the two threads could lose
            // increments and the total of 2000 would not be certain. Both workers are started
            // threads, so neither is exempt as the main one.
            strutil_lock_if_not_main();
            ++counter;
            strutil_unlock_if_not_main();
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2000);
}
