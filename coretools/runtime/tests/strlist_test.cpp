// String helpers and lists of strings: stems, bounded copies, display texts,
// integer lists with their cut-off, matching, joins, sorted lists, lists through
// pfu streams, the workspace mode and the positional-format scanner.

#include "coretools/strlist.h"

#include "coretools/dirvars.h"
#include "coretools/fileversions.h"
#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/tkstatus.h"
#include "coretools/xarutil.h"

#include "ct_testutil.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using cttest::readFile;
using cttest::writeFile;

std::u16string w(const char* ascii) { return cttest::wide(ascii); }

// Each entry is a duplicate owned by the list, so the caller releases the texts and the array
// together with xar_free_strings.
char** narrowList(std::vector<std::string> texts) {
    char** list = static_cast<char**>(xar_alloc(0, sizeof(char*), 4));
    for (const std::string& t : texts) {
        char* copy = mbs_dup(t.c_str());
        xar_append(&list, 1, &copy);
    }
    return list;
}

// The strings made here are copies, so tests compare contents rather than pointers. An entry must
// not be null.
std::vector<std::string> texts(char** list) { return {list, list + xar_count(list)}; }

std::vector<std::u16string> texts(wchar16** list) { return {list, list + xar_count(list)}; }

TEST(StrList, StemsTrimsAndCopies) {
    struct Row {
        const char* in;
        const char* out;
    };
    // The cut falls at the second dot of the last path component, whatever follows it: "a.b.c.d"
    // gives "a.b". A leading dot counts as the first one, so ".cfg.2" gives ".cfg", and dots in a
    // folder name do not count.
    for (const Row& r : {Row{"C:\\dir\\a.prt.3", "C:\\dir\\a.prt"},
                         Row{"C:\\dir\\a.prt", "C:\\dir\\a.prt"}, Row{".cfg", ".cfg"},
                         Row{".cfg.2", ".cfg"}, Row{"x.y\\a", "x.y\\a"}, Row{"a.b.c.d", "a.b"}}) {
        char out[64];
        EXPECT_EQ(strip_path_version(r.in, out), 1);
        EXPECT_STREQ(out, r.out) << r.in;
    }
    // The text ends at the newline and loses the blanks at both ends, while the blank inside "ab
    // c" stays.
    for (const Row& r : {Row{"  ab c \t\nrest", "ab c"}, Row{"\n", ""}, Row{"x", "x"}}) {
        char text[32];
        std::strcpy(text, r.in);
        EXPECT_STREQ(trim_line(text), r.out) << r.in;
    }
    EXPECT_EQ(trim_line(nullptr), nullptr);
    char cut[] = "a\nb\nc";
    // The narrow form cuts at the first newline; the wide form below cuts at the last one, so the
    // same text keeps "a\nb" there.
    EXPECT_STREQ(cut_at_newline(cut), "a");
    std::u16string wcut = w("a\nb\nc");
    EXPECT_EQ(std::u16string(cut_at_newline_w(wcut.data())), w("a\nb"));

    char buffer[16];
    char* cursor = buffer;
    append_text_advance(&cursor, "ab");
    // The answer is where the added text starts, buffer + 2, while cursor moves on to buffer + 4.
    // The terminator is then set there by hand.
    EXPECT_EQ(append_text_advance(&cursor, "cd"), buffer + 2);
    *cursor = '\0';
    EXPECT_STREQ(buffer, "abcd");

    char dst[8];
    // The size includes the terminator, so 5 leaves room for four characters.
    mbs_ncpy_terminated(dst, "abcdefghij", 5);
    EXPECT_STREQ(dst, "abcd");
    mbs_ncpy_terminated(dst, "ab", 5);
    EXPECT_STREQ(dst, "ab");
    wchar16 wdst[8];
    wcs_ncpy_terminated(wdst, u"abcdefgh", 4);
    EXPECT_EQ(std::u16string(wdst), w("abc"));

    struct CatRow {
        const char* start;
        const char* add;
        int size;
        const char* bounded;
        int truncated;
    };
    // The size is that of the whole target with its terminator, not of the added text. "ab" and
    // "cdef" in 5 units keep "abcd" and report a cut; "abcd" is already full at 5, so nothing is
    // added and the cut is still reported. "abc" fills 4 units exactly and counts as complete.
    for (const CatRow& r : {CatRow{"ab", "cd", 8, "abcd", 0}, CatRow{"ab", "cdef", 5, "abcd", 1},
                            CatRow{"abcd", "x", 5, "abcd", 1}, CatRow{"", "abc", 4, "abc", 0}}) {
        wchar16 a[16];
        wchar16 b[16];
        wcs_cpy(a, w(r.start).c_str());
        // Each function changes its target, so each starts from its own copy of the same text.
        wcs_cpy(b, w(r.start).c_str());
        wcs_cat_bounded(a, w(r.add).c_str(), r.size);
        EXPECT_EQ(std::u16string(a), w(r.bounded)) << r.start << "+" << r.add;
        EXPECT_EQ(wcs_cat_truncated(b, w(r.add).c_str(), r.size), r.truncated);
        EXPECT_EQ(std::u16string(b), w(r.bounded));
    }

    wchar16 wout[4];
    // Here 0 means that the text fitted. Three units and the terminator fill the size of 4; one
    // unit more answers 1 and leaves an empty text instead of a shortened one.
    EXPECT_EQ(wcs_copy_if_fits(u"abc", 4, wout), 0);
    EXPECT_EQ(std::u16string(wout), w("abc"));
    EXPECT_EQ(wcs_copy_if_fits(u"abcd", 4, wout), 1);
    EXPECT_EQ(wout[0], 0);
    char nout[4];
    EXPECT_EQ(wcs_to_mbs_if_fits(u"abc", 4, nout), 0);
    EXPECT_STREQ(nout, "abc");
    EXPECT_EQ(wcs_to_mbs_if_fits(u"\u00e9\u00e9", 4, nout), 1);  // four bytes in UTF-8
    EXPECT_STREQ(nout, "");
    // The size counts units of the target, not bytes of the source: four bytes become two units,
    // which fit in 3 with the terminator.
    EXPECT_EQ(mbs_to_wcs_if_fits("\xc3\xa9\xc3\xa9", 3, wout), 0);
    EXPECT_EQ(std::u16string(wout), u"\u00e9\u00e9");
    EXPECT_EQ(mbs_to_wcs_if_fits("abcd", 4, wout), 1);
}

TEST(StrList, FormattedDuplicates) {
    char dst[64] = "n=";
    // The formatted text goes after the "n=" already in dst, and the answer is dst itself.
    EXPECT_STREQ(strcat_printf(dst, "%d/%ws", 5, u"x"), "n=5/x");
    char* m = mbs_dup_printf("%s-%d", "a", 1);
    EXPECT_STREQ(m, "a-1");
    rlsmem(m);
    // The narrow format is read as UTF-8, so the two bytes at its end become one wide unit.
    wchar16* wide = wcs_dup_printf("%s \xc3\xa9", "t");
    EXPECT_EQ(std::u16string(wide), u"t \u00e9");
    rlsmem(wide);
    // A formatted text keeps at most 9,999 bytes.
    char* big = mbs_dup_printf("%s", std::string(12000, 'z').c_str());
    EXPECT_EQ(std::strlen(big), 9999u);
    rlsmem(big);
    // An empty text gives null rather than an allocated empty string, so callers must expect null
    // for input that is not null.
    EXPECT_EQ(mbs_dup_from_wcs_nonempty(u""), nullptr);
    char* n = mbs_dup_from_wcs_nonempty(u"q");
    EXPECT_STREQ(n, "q");
    rlsmem(n);
    EXPECT_EQ(wcs_dup_checked(nullptr), nullptr);
    char* c = mbs_dup_checked("c");
    EXPECT_STREQ(c, "c");
    rlsmem(c);
}

TEST(StrList, DisplayTexts) {
    std::u16string s = w("abcdef");
    // The dots replace the last three units in place, so the length stays the same. A text of two
    // units gets just two dots.
    EXPECT_EQ(std::u16string(wcs_end_with_dots(s.data())), w("abc..."));
    std::u16string t = w("ab");
    EXPECT_EQ(std::u16string(wcs_end_with_dots(t.data())), w(".."));

    struct Row {
        const char* src;
        int size;
        const char* out;
    };
    // The size includes the terminator. With 10 there are nine units: three dots and the last six
    // of the text. With 6 there are five, which gives "...ef"; with 4 only the dots remain, and
    // with 3 just two of them. A text that fits is copied unchanged.
    for (const Row& r :
         {Row{"abcdefghijklmnopqrst", 10, "...opqrst"}, Row{"short", 10, "short"},
          Row{"abcdef", 3, ".."}, Row{"abcdef", 4, "..."}, Row{"abcdef", 6, "...ef"}}) {
        wchar16 out[32];
        wcs_shorten_front(w(r.src).c_str(), out, r.size);
        EXPECT_EQ(std::u16string(out), w(r.out)) << r.src << " " << r.size;
    }

    struct Contains {
        const char* hay;
        const char* needle;
        int answer;
    };
    // A needle that has begun to match when the text runs out also counts: "cd" is found in "abc"
    // through its final "c". At least one unit must match first, so the empty text does not
    // contain "a".
    for (const Contains& r :
         {Contains{"abc", "cd", 1}, Contains{"abc", "bc", 1}, Contains{"abc", "x", 0},
          Contains{"abc", "ac", 0}, Contains{"", "a", 0}}) {
        EXPECT_EQ(wcs_contains(w(r.hay).c_str(), w(r.needle).c_str()), r.answer)
            << r.hay << " " << r.needle;
    }
}

TEST(StrList, IntegerListTexts) {
    int* list = static_cast<int*>(xar_alloc(0, sizeof(int), 8));
    wchar16 out[INT_LIST_TEXT_UNITS];
    // The answer tells whether the list had entries: 0 comes with an empty text, 1 with numbers,
    // even when the text was cut.
    EXPECT_EQ(format_int_list_w(out, list), 0);
    EXPECT_EQ(out[0], 0);
    for (int v : {1, 2, 3})
        xar_append(&list, 1, &v);
    EXPECT_EQ(format_int_list_w(out, list), 1);
    EXPECT_EQ(std::u16string(out), w("1, 2, 3"));
    // Emptying the list this way keeps the array, so the next loop can append to it again.
    xar_resize(&list, 0);
    for (int v = 0; v < 200; ++v)
        xar_append(&list, 1, &v);
    EXPECT_EQ(format_int_list_w(out, list), 1);
    const std::u16string text(out);
    // Written out in full, the 200 numbers would take 888 units, so the cut-off must apply. The
    // result ends in ", ..." after a whole separator.
    EXPECT_LE(text.size(), 176u);
    EXPECT_EQ(text.substr(text.size() - 5), w(", ..."));
    EXPECT_EQ(text.substr(0, 8), w("0, 1, 2,"));
    xar_free(&list);

    int values[] = {4, -5};
    char line[64];
    EXPECT_EQ(format_int_array(line, "v", values, 2), 0);
    EXPECT_STREQ(line, "v[4, -5]");
    // A count of zero still writes the name and both brackets, and the values are left out.
    EXPECT_EQ(format_int_array(line, "e", values, 0), 0);
    EXPECT_STREQ(line, "e[]");
}

TEST(StrList, Matching) {
    EXPECT_EQ(has_wildcards_any("a*b"), 1);
    EXPECT_EQ(has_wildcards_any("a?"), 1);
    EXPECT_EQ(has_wildcards_any("ab"), 0);
    EXPECT_EQ(wildcard_match_simple("file.txt", "*.txt"), 1);
    // In this matcher "?" stands for one character, unlike in wcs_star_match below.
    EXPECT_EQ(wildcard_match_simple("file.txt", "f?le.*"), 1);
    EXPECT_EQ(wildcard_match_simple("file.txt", "*.dat"), 0);
    struct Row {
        const char* pattern;
        const char* text;
        unsigned flags;
        int answer;
    };
    // Here "*" is the one special character: "a?c" matches itself but not "abc". A star may stand
    // for nothing, so "*" matches the empty text. Without a star at its end the pattern must reach
    // the end of the text, which is why "*a*b" fails on "xxaxxbxxc". Case counts unless the flag
    // is given.
    for (const Row& r :
         {Row{"*.prt", "a.prt", 0, 1}, Row{"*.PRT", "a.prt", 0, 0},
          Row{"*.PRT", "a.prt", STAR_MATCH_NOCASE, 1}, Row{"a?c", "abc", 0, 0},
          Row{"a?c", "a?c", 0, 1}, Row{"*a*b*", "xxaxxbxx", 0, 1}, Row{"*a*b", "xxaxxbxxc", 0, 0},
          Row{"", "", 0, 1}, Row{"*", "", 0, 1}, Row{"a", "", 0, 0}}) {
        EXPECT_EQ(wcs_star_match(w(r.pattern).c_str(), w(r.text).c_str(), r.flags), r.answer)
            << r.pattern << " " << r.text;
    }
}

TEST(StrList, Joins) {
    char** list = narrowList({"alpha", "beta", "gamma"});
    struct Row {
        int first;
        int size;
        const char* out;
        int last;
        int answer;
    };
    // Each text counts with its separator ("; ", 2 bytes); the total stays below size.
    for (const Row& r :
         {Row{0, 100, "alpha; beta; gamma", 2, 1}, Row{0, 15, "alpha; beta", 1, 0},
          Row{0, 14, "alpha; beta", 1, 0}, Row{0, 13, "alpha", 0, 0},
          Row{1, 100, "beta; gamma", 2, 1}, Row{0, 7, "", -1, 0}, Row{3, 10, "", 2, 1}}) {
        char out[128];
        // A start value outside the expected answers shows that the call sets last in every row,
        // even when nothing is joined.
        int last = 99;
        // "alpha" counts 7 and "beta" 6, together 13. That is below 14, so both fit there, but at
        // 13 only "alpha" does, and at 7 nothing. last is the index of the last text joined, or
        // first - 1 when there is none: -1 for first 0, and 2 for first 3. The answer is 1 when
        // the end of the list was reached.
        EXPECT_EQ(join_strings(list, r.first, "; ", r.size, out, &last), r.answer)
            << r.first << " " << r.size;
        EXPECT_STREQ(out, r.out) << r.size;
        EXPECT_EQ(last, r.last) << r.size;
    }
    xar_free_strings(&list);
}

TEST(StrList, SortedListsAndSearches) {
    // The first add creates the list from a null pointer, so no separate allocation is needed.
    char** list = nullptr;
    for (const char* t : {"m", "c", "x", "a", "c"})
        mbs_list_add_sorted_unique(&list, t);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "c", "m", "x"}));
    // The answer is 1 for a text that was added and 0 for one already there.
    EXPECT_EQ(mbs_list_add_sorted_unique(&list, "m"), 0);
    EXPECT_EQ(xar_count(list), 4);
    EXPECT_EQ(mbs_list_add_sorted_unique(&list, "d"), 1);
    int position = -1;
    EXPECT_EQ(mbs_list_bsearch(list, "d", &position), 1);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(mbs_list_bsearch(list, "b", &position), 0);
    // On a miss the position is where the text would have to go to keep the order: "b" belongs at
    // 1, and "z" at 5, which is the count.
    EXPECT_EQ(position, 1);
    EXPECT_EQ(mbs_list_bsearch(list, "z", &position), 0);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(mbs_xlist_find(list, "m"), 3);
    EXPECT_EQ(mbs_xlist_find(list, "q"), -1);
    // The answer is the index of the new entry, and -1 as position means the end. These inserts
    // ignore the order, so the list is no longer sorted and must not be searched by
    // mbs_list_bsearch.
    EXPECT_EQ(mbs_list_insert(&list, "first", 0), 0);
    EXPECT_EQ(mbs_list_insert(&list, "end", -1), 6);
    char** copy = mbs_list_dup(list);
    mbs_list_sort(copy);
    EXPECT_EQ(texts(copy), (std::vector<std::string>{"a", "c", "d", "end", "first", "m", "x"}));
    // "first" now stands at the front of list, so its "a" is at index 1, while the sorted copy has
    // it at 0.
    EXPECT_NE(copy[0], list[1]);  // copies, not the same texts
    xar_free_strings(&copy);
    xar_free_strings(&list);

    wchar16** wl = nullptr;
    for (const char16_t* t : {u"b", u"B", u"a", u"b"})
        wcs_list_add_sorted_unique(&wl, t);
    // The order goes by code unit, so the capital "B" comes before the small "a", and "B" and "b"
    // are different texts.
    EXPECT_EQ(texts(wl), (std::vector<std::u16string>{u"B", u"a", u"b"}));
    wcs_list_insert(&wl, u"A", -1);
    wcs_list_sort_nocase(wl);  // stable: equal texts keep their order
    // Before the sort the order was B, a, b, A. Without case "a" equals "A" and "B" equals "b",
    // and each pair stays as it stood.
    EXPECT_EQ(texts(wl), (std::vector<std::u16string>{u"a", u"A", u"B", u"b"}));
    wcs_list_sort(wl);
    EXPECT_EQ(texts(wl), (std::vector<std::u16string>{u"A", u"B", u"a", u"b"}));
    EXPECT_EQ(wcs_xlist_find(wl, u"a"), 2);
    int wpos = 0;
    EXPECT_EQ(wcs_list_bsearch(wl, u"a", &wpos), 1);
    EXPECT_EQ(wpos, 2);
    wchar16** wcopy = wcs_list_dup(wl);
    EXPECT_EQ(texts(wcopy), texts(wl));
    xar_free_ptrs(reinterpret_cast<void***>(&wcopy));

    char** narrow = narrowList({"x", "\xc3\xa9"});
    // wl still points to the four sorted texts. Afterwards it holds just the two converted ones,
    // and the answer is their number.
    EXPECT_EQ(dup_string_list_to_wide(narrow, &wl), 2);
    EXPECT_EQ(texts(wl), (std::vector<std::u16string>{u"x", u"\u00e9"}));
    xar_free_strings(&narrow);
    xar_free_ptrs(reinterpret_cast<void***>(&wl));
}

TEST(StrList, ListsThroughStreams) {
    cttest::TempDir dir;
    const std::string path = dir.path() + "/list.txt";
    char** list = narrowList({"one", "", "three \xc3\xa9"});
    PF_File_Ptr s = nullptr;
    ASSERT_EQ(pfu_fopen(path.c_str(), PFU_WRITE_TRUNC, PFU_TEXT, 64, &s), PFU_SUCCESS);
    EXPECT_EQ(mbs_list_write(list, s), PFU_SUCCESS);
    pfu_fclose(&s);
    // A text stream writes each line end as "\r\n", and the empty entry becomes an empty line.
    EXPECT_EQ(readFile(path), "one\r\n\r\nthree \xc3\xa9\r\n");

    writeFile(path, "a\nb b\r\nlast");
    ASSERT_EQ(pfu_fopen(path.c_str(), PFU_READ, PFU_TEXT, 64, &s), PFU_SUCCESS);
    char** back = mbs_list_read(s);
    pfu_fclose(&s);
    // Both kinds of line end are accepted and removed, and the narrow reader keeps the last line
    // although no line end follows it.
    EXPECT_EQ(texts(back), (std::vector<std::string>{"a", "b b", "last"}));
    xar_free_strings(&back);
    // The wide form drops a last line without its line end.
    ASSERT_EQ(pfu_fopen(path.c_str(), PFU_READ, PFU_TEXT, 64, &s), PFU_SUCCESS);
    wchar16** wide = wcs_list_read(s);
    pfu_fclose(&s);
    EXPECT_EQ(texts(wide), (std::vector<std::u16string>{u"a", u"b b"}));

    ASSERT_EQ(pfu_fopen(path.c_str(), PFU_WRITE_TRUNC, PFU_BINARY, 64, &s), PFU_SUCCESS);
    EXPECT_EQ(wcs_list_write(wide, s), PFU_SUCCESS);
    pfu_fclose(&s);
    // The stream is binary this time, so the line ends stay a single "\n".
    EXPECT_EQ(readFile(path), "a\nb b\n");
    xar_free_ptrs(reinterpret_cast<void***>(&wide));

    // A line longer than the reader's buffer ends the list with nothing.
    writeFile(path, "ok\n" + std::string(STRLIST_LINE_MAX + 5, 'L') + "\n");
    ASSERT_EQ(pfu_fopen(path.c_str(), PFU_READ, PFU_BINARY, 64, &s), PFU_SUCCESS);
    // The "ok" read before the long line is not handed over either: callers get null, not a
    // partial list.
    EXPECT_EQ(mbs_list_read(s), nullptr);
    pfu_fclose(&s);
    // A stream open only for writing cannot give lines.
    ASSERT_EQ(pfu_fopen(path.c_str(), PFU_WRITE, PFU_BINARY, 64, &s), PFU_SUCCESS);
    EXPECT_EQ(mbs_list_write(list, s), PFU_SUCCESS);
    // The list made at the start of the test is released only here, because the last write still
    // reads it.
    xar_free_strings(&list);
    pfu_fclose(&s);
}

TEST(StrList, WordsAndDumps) {
    char** words = nullptr;
    // Blanks and tabs both separate words. Runs of them, and those at either end, give no empty
    // words.
    EXPECT_EQ(mbs_list_from_words("  alpha beta\tgamma  ", &words), 3);
    EXPECT_EQ(texts(words), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    wchar16** wwords = nullptr;
    EXPECT_EQ(wcs_list_from_words("x \xc3\xa9t\xc3\xa9", &wwords), 2);
    EXPECT_EQ(texts(wwords), (std::vector<std::u16string>{u"x", u"\u00e9t\u00e9"}));
    // Without words the answer is 0 and the list passed in stays as it was: the dumps below still
    // print alpha, beta and gamma from it.
    EXPECT_EQ(mbs_list_from_words("   ", &words), 0);

    cttest::TempDir dir;
    const std::string path = dir.path() + "/dump.txt";
    pfa* out = pfa_open_name(path.c_str(), "wb", 0);
    ASSERT_NE(out, nullptr);
    dump_mbs_list(words, out);
    dump_wcs_list(wwords, out);
    // The file is closed before it is read back, so that buffered text has reached it.
    pfa_dispose(&out);
    // Each dump numbers its entries from 0, and the wide texts are written as UTF-8.
    EXPECT_EQ(readFile(path), "0::alpha\n1::beta\n2::gamma\n0::x\n1::\xc3\xa9t\xc3\xa9\n");
    cttest::CapturedOutput console;
    // With a null stream the dump goes to the console, where the capture picks it up.
    dump_mbs_list(words, nullptr);
    EXPECT_EQ(console.take(), "0::alpha\n1::beta\n2::gamma\n");
    xar_free_strings(&words);
    xar_free_ptrs(reinterpret_cast<void***>(&wwords));
}

TEST(StrList, WorkspaceModeAndNames) {
    // An empty variable counts as no workspace, so the mode starts at 0; any folder in it makes
    // the mode 1 until another is set.
    kdx_dirvar_set(u"PDM_WORKSPACE", u"");
    EXPECT_EQ(get_workspace_mode(), 0);
    kdx_dirvar_set(u"PDM_WORKSPACE", u"/ws");
    EXPECT_EQ(get_workspace_mode(), 1);
    // The answer is the mode before the call, here the 1 that came from the variable.
    EXPECT_EQ(set_workspace_mode(3), 1);
    EXPECT_EQ(get_workspace_mode(), 3);
    kdx_dirvar_set(u"PDM_WORKSPACE", u"");
    // The empty variable hides the mode set earlier but does not erase it: the next set still
    // answers 3.
    EXPECT_EQ(get_workspace_mode(), 0);
    EXPECT_EQ(set_workspace_mode(1), 3);

    // The name must match exactly: another case or a trailing blank is refused.
    EXPECT_EQ(is_solvarr_name(u"Solvarr"), 1);
    EXPECT_EQ(is_solvarr_name(u"solvarr"), 0);
    EXPECT_EQ(is_solvarr_name(u"Solvarr "), 0);
    EXPECT_EQ(std::u16string(get_solvarr_name()), u"Solvarr");

    // Codes without an entry of their own give the general error, and 0 is one of them, so it does
    // not mean success here.
    for (const auto& [code, status] : std::vector<std::pair<int, int>>{{4, KDX_TK_E_NOT_FOUND},
                                                                       {9, KDX_TK_CANT_OPEN},
                                                                       {105, KDX_TK_E_FOUND},
                                                                       {0, KDX_TK_GENERAL_ERROR},
                                                                       {5, KDX_TK_GENERAL_ERROR}}) {
        int out = 99;
        status_from_code(code, &out);
        EXPECT_EQ(out, status) << code;
    }
}

TEST(StrList, PositionalFormats) {
    positional_args args;
    // The marks 9 and 77 tell slots the scanner left alone from slots it set to zero.
    for (auto& a : args.args) {
        a.type = 9;
        a.value = 77;
    }
    // The digit is the index of the argument, and "%%" takes none. The count is the highest index
    // plus one, so %3d gives 4 although only two arguments are used.
    EXPECT_EQ(scan_positional_format("name %1s and %3d%%", &args), 0);
    EXPECT_EQ(args.count, 4);
    EXPECT_EQ(args.args[1].type, POSITIONAL_NARROW);
    EXPECT_EQ(args.args[3].type, POSITIONAL_INT);
    // Slots below the count that the format does not name, here 0 and 2, keep what the caller put
    // in them.
    EXPECT_EQ(args.args[0].type, 9);  // the caller's
    EXPECT_EQ(args.args[2].value, 77);
    // From the count on, every slot is cleared, so the old marks must be gone.
    for (int i = 4; i < POSITIONAL_ARGS_MAX; ++i) {
        EXPECT_EQ(args.args[i].type, 0);
        EXPECT_EQ(args.args[i].value, 0);
    }
    struct Row {
        const char* format;
        int answer;
        int count;
    };
    // "%C", "%Q" and "%0q" take no argument, so a format with just the last two counts 0. An
    // unknown letter is an error with or without a digit. A count of -1 marks the rows where the
    // count is not checked.
    for (const Row& r : {Row{"%C%0W %2f %4e %5g %6S %7w", 0, 8}, Row{"%Q%0q only", 0, 0},
                         Row{"plain", 0, 0}, Row{"%x", KDX_TK_MSG_FMT_ERROR, -1},
                         Row{"%1z", KDX_TK_MSG_FMT_ERROR, -1}, Row{"%9d", 0, 10}}) {
        positional_args a{};
        EXPECT_EQ(scan_positional_format(r.format, &a), r.answer) << r.format;
        if (r.count >= 0) {
            EXPECT_EQ(a.count, r.count) << r.format;
        }
    }
    positional_args a{};
    ASSERT_EQ(scan_positional_format("%C%0W %2f %6S", &a), 0);
    EXPECT_EQ(a.args[0].type, POSITIONAL_WIDE);
    EXPECT_EQ(a.args[2].type, POSITIONAL_REAL);
    // For "s" the case of the letter makes no difference: "%6S" is a narrow text just as "%1s" was
    // above.
    EXPECT_EQ(a.args[6].type, POSITIONAL_NARROW);
}

}  // namespace
