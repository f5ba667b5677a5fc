// The name-field engine: span replacement, bounds that follow a changed
// field, the 260-byte limit, the from-listing flag, attachments dropped with
// a changed name, readers and comparisons, and whole-handle copies.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/notify.h"

#include "pfa_testloc.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

namespace {

using pfatest::newTestHandle;

// Bounds as a flat list, for comparisons.
std::array<int, 12> boundsOf(const pfa* h) {
    std::array<int, 12> out{};
    // Field f lands in entries 2f and 2f + 1, so the name, field 3, is entries 6 and 7. The fixed
    // size of 12 holds the start and end of six fields and has to grow with PFA_FIELDS.
    for (int f = 0; f < PFA_FIELDS; ++f) {
        out[2 * f] = h->bounds[f][0];
        out[2 * f + 1] = h->bounds[f][1];
    }
    return out;
}

// Reads one field back through the public reader. A failed read is reported by EXPECT and the
// function goes on, because ASSERT can't be used in a function that returns a value.
std::string gotField(const pfa* h, int f) {
    char out[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_get_field(h, f, out, PFA_TEXT_CAP), 0);
    return out;
}

// A handle with fields loc1 "h", loc2 "C", loc3 "/dir/", name "part", ext
// "prt", private "p".
pfa* sample() {
    pfa* h = newTestHandle();
    // The order must follow the field numbers, since the loop uses the index as the field. The
    // fields are stored end to end without separators, so the text becomes "hC/dir/partprtp" and
    // just the bounds tell where one field stops.
    const char* texts[] = {"h", "C", "/dir/", "part", "prt", "p"};
    for (int f = 0; f < PFA_FIELDS; ++f)
        EXPECT_EQ(pfa_put_field(h, f, texts[f]), 0);
    return h;
}

// Each row replaces oldLen bytes at pos with src[start, end). A value of -1 for start, end or
// srcLen stands for the whole of src, and end is exclusive: 1 to 2 of "XYZ" is "Y". The cap counts
// the terminating null, so 3 + 3 characters are refused at cap 6 and accepted at 7. A refused call
// returns 0 and leaves the text as it was.
TEST(PfaFields, TextReplaceSpan) {
    struct Row {
        const char* src;
        int start, end, srcLen;
        const char* text;
        int pos, oldLen, cap;
        int ok;
        const char* result;
    } rows[] = {
        {"XY", -1, -1, -1, "abcdef", 2, 2, 260, 1, "abXYef"},     // same length
        {"XYZ", -1, -1, -1, "abcdef", 1, 1, 260, 1, "aXYZcdef"},  // grows: the tail moves
        {"", -1, -1, -1, "abcdef", 0, 3, 260, 1, "def"},          // shrinks
        {"XYZ", 1, 2, -1, "ab", 2, 0, 260, 1, "abY"},             // a part of src, appended
        {"XYZ", -1, -1, -1, "abc", 3, 0, 6, 0, "abc"},            // would reach cap
        {"XYZ", -1, -1, -1, "abc", 3, 0, 7, 1, "abcXYZ"},         // just fits
        {"XY", -1, -1, -1, "abc", 4, 0, 260, 0, "abc"},           // pos past the text
        {"XY", -1, 5, -1, "abc", 0, 0, 260, 0, "abc"},            // end past src
        {"XY", 2, 1, -1, "abc", 0, 0, 260, 0, "abc"},             // start after end
        {"XY", -1, -1, -1, "abc", 2, 2, 260, 0, "abc"},           // old span past the end
    };
    for (const Row& r : rows) {
        // The call is told r.cap, mostly 260, and not the size of this buffer. A new row therefore
        // needs both its text and its result to stay within 15 characters.
        char text[16];
        std::strcpy(text, r.text);
        short len = -1;
        EXPECT_EQ(
            text_replace_span(r.src, r.start, r.end, r.srcLen, text, r.pos, r.oldLen, &len, r.cap),
            r.ok)
            << r.src << " into " << r.text;
        EXPECT_STREQ(text, r.result);
        // The length is checked after a success only; for a refused call the test expects nothing
        // of it.
        if (r.ok) {
            EXPECT_EQ(len, static_cast<short>(std::strlen(r.result)));
        }
    }
    char text[8] = "ab";
    // A null source is refused with 0, and the length pointer may be null as well.
    EXPECT_EQ(text_replace_span(nullptr, 0, 0, 0, text, 0, 0, nullptr, 8), 0);
    // For an append the length is input and output: the text goes in at offset 2, and the 2
    // becomes 4.
    short len = 2;
    EXPECT_EQ(pfa_text_append("cd", text, &len), 1);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(len, 4);
}

TEST(PfaFields, AReplacedFieldShiftsTheLaterBounds) {
    pfa* h = sample();
    EXPECT_STREQ(h->text, "hC/dir/partprtp");
    const auto before = boundsOf(h);
    // ASSERT, because the bounds compared below mean nothing if the write failed.
    ASSERT_EQ(pfa_put_field(h, PFA_NAME, "partxx"), 0);  // four characters become six
    const auto after = boundsOf(h);
    for (int i = 0; i < 6; ++i)  // loc1..loc3 unchanged
        EXPECT_EQ(after[i], before[i]);
    EXPECT_EQ(after[6], before[6]);      // name starts where it did
    EXPECT_EQ(after[7], before[7] + 2);  // and ends 2 later
    for (int i = 8; i < 12; ++i)         // ext and private move by 2
        EXPECT_EQ(after[i], before[i] + 2);
    EXPECT_EQ(gotField(h, PFA_EXT), "prt");
    EXPECT_EQ(gotField(h, PFA_PRIVATE), "p");
    // Emptying a field in the middle takes its five bytes out of the text and pulls the later
    // fields forward. The name must still read "partxx" from its new place.
    ASSERT_EQ(pfa_put_field(h, PFA_LOC3, ""), 0);
    EXPECT_STREQ(h->text, "hCpartxxprtp");
    EXPECT_EQ(gotField(h, PFA_NAME), "partxx");
    pfa_free_kdx_file(&h);
}

TEST(PfaFields, TheNameNeverReaches260Bytes) {
    pfa* h = sample();                          // 15 bytes of text
    // The limit includes the terminating null, so 259 characters are the longest text. The other
    // fields take 15 - 4 = 11, which leaves 248 for the name: 11 + 248 = 259. One more makes 260
    // and is refused.
    const std::string fits(259 - 15 + 4, 'n');  // replaces the four bytes of the name
    const std::string tooLong = fits + "n";
    // A write that doesn't fit is refused as a whole: neither the text nor the bounds change, and
    // the name isn't cut to length.
    ASSERT_EQ(pfa_put_field(h, PFA_NAME, tooLong.c_str()), PFA_E_INVALID_INPUT);
    EXPECT_STREQ(h->text, "hC/dir/partprtp");
    EXPECT_EQ(gotField(h, PFA_NAME), "part");
    // The append functions answer 1 when the text would get too long, where pfa_put_field answers
    // PFA_E_INVALID_INPUT.
    EXPECT_EQ(pfa_field_append(h, PFA_EXT, tooLong.c_str()), 1);
    ASSERT_EQ(pfa_put_field(h, PFA_NAME, fits.c_str()), 0);
    EXPECT_EQ(std::strlen(h->text), 259u);
    // With the text at exactly 259 characters even a single one more is refused, and the extension
    // stays "prt".
    EXPECT_EQ(pfa_field_append_char(h, PFA_EXT, 'x'), 1);
    EXPECT_EQ(gotField(h, PFA_EXT), "prt");
    pfa_free_kdx_file(&h);
}

TEST(PfaFields, EveryWriteClearsTheFromListingFlag) {
    pfa* other = sample();
    // Some writers leave the text as it was, such as putting "prt" over "prt" or appending "". The
    // flag has to go all the same, so it depends on the call and not on a difference in the text.
    const std::pair<const char*, std::function<int(pfa*)>> writers[] = {
        {"put_field", [](pfa* h) { return pfa_put_field(h, PFA_EXT, "prt"); }},
        {"put_field_n", [](pfa* h) { return pfa_put_field_n(h, PFA_NAME, "part", 4, 0); }},
        {"field_append", [](pfa* h) { return pfa_field_append(h, PFA_PRIVATE, ""); }},
        {"field_append_char", [](pfa* h) { return pfa_field_append_char(h, PFA_LOC1, 'x'); }},
        {"copy_field", [other](pfa* h) { return pfa_copy_field(other, h, PFA_LOC2); }},
        {"put_name_fields",
         [](pfa* h) { return pfa_put_name_fields(h, "h", "C", "/dir/x.prt", "", ""); }},
    };
    for (const auto& [name, write] : writers) {
        // A new handle for each writer, so that no row sees the flags or text left by the one
        // before. The handle named other is just the source for copy_field and lives until the
        // loop is done.
        pfa* h = sample();
        // PFA_F_MARK is set too, to show that a write clears the one flag and leaves the others
        // alone.
        h->flags |= PFA_F_FROM_LISTING | PFA_F_MARK;
        EXPECT_EQ(write(h), 0) << name;
        EXPECT_EQ(h->flags, PFA_F_MARK) << name;
        pfa_free_kdx_file(&h);
    }
    pfa_free_kdx_file(&other);
}

TEST(PfaFields, ANameChangeDropsTheAttachments) {
    // Static, so that the callback below can count in it without a capture.
    static int freed = 0;
    int kind = -1;
    // The first callback is the one that releases a slot's value. The number of the new kind comes
    // back in the last argument and picks the slot in the calls below.
    data_slot_register_once([](intptr_t) { ++freed; }, nullptr, nullptr, &kind);
    pfa* h = newTestHandle();
    *pfa_attachment_slot(h, kind, 1) = 1;
    // The counters are shared by the tests, so the later check compares with this starting value
    // and not with zero.
    const int frees = pfatest::counters().frees;

    EXPECT_EQ(pfa_put_field_n(h, PFA_NAME, "", 0, 1), 0);  // nothing written
    // A last argument of 0 just looks the slot up and gives null if there is none, while the 1
    // used above creates it. Looking with 1 would hide a dropped attachment.
    EXPECT_NE(pfa_attachment_slot(h, kind, 0), nullptr);
    EXPECT_EQ(pfa_field_append(h, PFA_NAME, "a"), 0);  // appends keep them
    EXPECT_NE(pfa_attachment_slot(h, kind, 0), nullptr);
    // The name changes from "a" to "b" here and the attachment still stays: pfa_put_field_n
    // doesn't drop it, whereas pfa_put_field below does.
    EXPECT_EQ(pfa_put_field_n(h, PFA_NAME, "b", 1, 0), 0);
    EXPECT_NE(pfa_attachment_slot(h, kind, 0), nullptr);
    EXPECT_EQ(freed, 0);

    // This write must release the attachment exactly once and make the location free its own data
    // exactly once.
    EXPECT_EQ(pfa_put_field(h, PFA_NAME, "c"), 0);
    EXPECT_EQ(pfa_attachment_slot(h, kind, 0), nullptr);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(pfatest::counters().frees, frees + 1);  // the location dropped its data
    EXPECT_EQ(pfa_put_field(nullptr, PFA_NAME, "c"), PFA_E_INVALID_INPUT);
    // Valid fields are 0 to 5, so 6 is the first number out of range.
    EXPECT_EQ(pfa_put_field(h, 6, "c"), PFA_E_INVALID_INPUT);
    pfa_free_kdx_file(&h);
}

TEST(PfaFields, Readers) {
    pfa* h = sample();
    char c = 0;
    EXPECT_EQ(pfa_field_first_char(h, PFA_LOC3, &c), 0);
    EXPECT_EQ(c, '/');
    EXPECT_EQ(pfa_field_last_char(h, PFA_NAME, &c), 0);
    EXPECT_EQ(c, 't');
    // An empty field has no last character, which is reported as PFA_E_NOT_FOUND and so differs
    // from the answer for a null handle.
    pfa_put_field(h, PFA_PRIVATE, "");
    EXPECT_EQ(pfa_field_last_char(h, PFA_PRIVATE, &c), PFA_E_NOT_FOUND);
    EXPECT_EQ(pfa_field_first_char(nullptr, PFA_NAME, &c), PFA_E_NOT_VALID);

    char out[8] = "";
    short len = 0;
    // pfa_get_field_n appends at len and moves len on, so consecutive calls join fields. After
    // "/dir/" len is 5; adding "part" and the null would need 5 + 4 + 1 = 10 of 8 bytes, so that
    // call returns 1 and leaves the buffer alone.
    EXPECT_EQ(pfa_get_field_n(h, PFA_LOC3, out, &len, 8), 0);
    EXPECT_EQ(pfa_get_field_n(h, PFA_NAME, out, &len, 8), 1);  // "/dir/part" needs 10
    EXPECT_STREQ(out, "/dir/");
    EXPECT_EQ(pfa_get_field_n(h, PFA_PRIVATE, out, &len, 8), 0);  // empty: nothing appended
    EXPECT_EQ(pfa_get_field_n(nullptr, PFA_NAME, out, &len, 8), PFA_E_NOT_VALID);
    pfa_put_field(h, PFA_NAME, "PaRt");
    char lower[16] = "x";
    // Starting at length 1 keeps the "x" in front, which shows that the lower-case reader appends
    // too and changes only what it adds.
    len = 1;
    EXPECT_EQ(pfa_get_field_lower(h, PFA_NAME, lower, &len, 16, 1), 0);
    EXPECT_STREQ(lower, "xpart");

    int type = -1;
    EXPECT_EQ(pfa_has_location(h, &type), 1);
    EXPECT_EQ(type, pfatest::kTestType);
    // A null handle has no location, and the type is still written, as 0, so no old value is left
    // in it.
    EXPECT_EQ(pfa_has_location(nullptr, &type), 0);
    EXPECT_EQ(type, 0);
    int host = 0, device = 0, path = 0;
    pfa_get_location_indexes(h, &host, &device, &path);
    // Packs the three indexes into one number: 0 * 100 + 1 * 10 + 2 = 12.
    EXPECT_EQ(host * 100 + device * 10 + path, 12);  // 0, 1, 2
    pfa* plain = nullptr;
    pfa_alloc_kdx_file(&plain);
    plain->loc_type = PfaStdio;  // no index methods yet
    pfa_get_location_indexes(plain, &host, &device, &path);
    // Each index is -1 when the location type can't tell it, hence the sum of -3.
    EXPECT_EQ(host + device + path, -3);
    EXPECT_EQ(pfa_has_location(plain, nullptr), 0);

    // The ext buffer holds three characters and the null: "prt" fits, "long" doesn't.
    char l1[32], l2[32], l3[260], name[32], ext[4];
    EXPECT_EQ(pfa_split_name_fields(h, l1, l2, l3, name, ext), 0);
    EXPECT_EQ(std::string(l1) + "|" + l2 + "|" + l3 + "|" + name + "|" + ext, "h|C|/dir/|PaRt|prt");
    pfa_put_field(h, PFA_EXT, "long");  // too long for ext: the name joins the path
    // A marker that shows the name buffer isn't written when the name and extension go into the
    // path.
    std::strcpy(name, "-");
    EXPECT_EQ(pfa_split_name_fields(h, l1, l2, l3, name, ext), 0);
    EXPECT_STREQ(l3, "/dir/PaRt.long");
    EXPECT_STREQ(name, "-");
    pfa_free_kdx_file(&plain);
    pfa_free_kdx_file(&h);
}

TEST(PfaFields, Comparisons) {
    pfa* a = sample();
    pfa* b = sample();
    // With unequal lengths the result is the field's length minus the given one, here 3 - 4 = -1.
    // A length of -1 has the given text measured.
    EXPECT_EQ(pfa_field_compare(a, PFA_EXT, "prtx", -1), -1);  // lengths differ: no bytes read
    EXPECT_EQ(pfa_field_compare(a, PFA_EXT, "prt", 3), 0);
    EXPECT_LT(pfa_field_compare(a, PFA_EXT, "prz", -1), 0);
    EXPECT_GT(pfa_field_compare(a, PFA_EXT, "PRT", -1), 0);
    EXPECT_EQ(pfa_field_compare_nocase(a, PFA_EXT, "PRT", -1), 0);
    // An explicit length of 0 compares with an empty text, whatever the pointer holds: 1 - 0 = 1.
    EXPECT_EQ(pfa_field_compare(a, PFA_PRIVATE, "q", 0), 1);
    pfa_put_field(b, PFA_NAME, "PARTS");
    // The sign is the other way round from pfa_field_compare: 5 - 4 = 1, although a has the
    // shorter name.
    EXPECT_EQ(pfa_field_compare_pfa(a, b, PFA_NAME), 1);  // b's length minus a's
    pfa_put_field(b, PFA_NAME, "PART");
    EXPECT_NE(pfa_field_compare_pfa(a, b, PFA_NAME), 0);
    EXPECT_EQ(pfa_field_compare_pfa_nocase(a, b, PFA_NAME), 0);

    struct Row {
        const char* a;
        const char* b;
        int prefix;
    } rows[] = {{"/a/", "/a/b/", 1}, {"/a/b/", "/a/", 0}, {"/a/", "/A/b/", 0},
                {"", "/x/", 1},      {"", "", 1},         {"/x/", "/y/", 0}};
    // The question is whether a's field begins b's. Case counts, equal fields count as a prefix,
    // and an empty field is a prefix of everything, even of another empty one.
    for (const Row& r : rows) {
        pfa_put_field(a, PFA_LOC3, r.a);
        pfa_put_field(b, PFA_LOC3, r.b);
        EXPECT_EQ(pfa_field_is_prefix(a, b, PFA_LOC3), r.prefix) << r.a << " " << r.b;
    }
    pfa_free_kdx_file(&a);
    pfa_free_kdx_file(&b);
}

TEST(PfaFields, LastComponent) {
    struct Row {
        const char* text;
        int found;
        const char* component;
    } rows[] = {{"/a/b/c/", 1, "c"}, {"/a/b/cd", 1, "cd"}, {"abc", 1, "abc"},
                {"/", 0, ""},        {"", 0, ""},          {"a//", 0, ""}};
    for (const Row& r : rows) {
        short start = -1, end = -1;
        const int len = static_cast<int>(std::strlen(r.text));
        // One trailing separator is skipped before the search, so "/a/b/c/" gives "c". In "a//" a
        // second separator follows directly, which leaves an empty component and the answer 0.
        EXPECT_EQ(text_last_component(r.text, 0, len, '/', &start, &end), r.found) << r.text;
        // With nothing found, start and end must still be equal, as the text between them is
        // compared with "".
        EXPECT_EQ(std::string(r.text + start, r.text + end), r.component) << r.text;
    }
    // The end of the range is exclusive: the separators are at 1 and 3, so a range up to 5 finds 3
    // and a range up to 3 finds 1.
    EXPECT_EQ(text_rfind_char("a/b/c", 0, 5, '/'), 3);
    EXPECT_EQ(text_rfind_char("a/b/c", 0, 3, '/'), 1);
    EXPECT_EQ(text_rfind_char(nullptr, 0, 3, '/'), -1);
    pfa* h = sample();
    char out[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_field_last_component_copy(h, PFA_LOC3, '/', out), 1);
    EXPECT_STREQ(out, "dir");
    pfa_free_kdx_file(&h);
}

TEST(PfaFields, PutNameFieldsSplitsAWholePath) {
    struct Row {
        const char* loc3;
        const char* name;
        const char* ext;
        const char* path;
        const char* nameOut;
        const char* extOut;
    } rows[] = {
        {"/d/x.prt", "", "", "/d/", "x", "prt"},
        {"/d.v/x", "", "", "/d.v/", "x", "old"},
        {"/d/", "", "", "/d/", "", ""},
        {"x.tar.gz", "", "", "", "x.tar", "gz"},
        {"/d/x.prt", "n", "", "/d/x.prt", "n", ""},  // a name given: fields as given
    };
    for (const Row& r : rows) {
        pfa* h = newTestHandle();
        // The earlier extension shows which calls write that field. "/d.v/x" keeps "old", because
        // its dot belongs to a folder and no extension was found; "/d/" clears it along with the
        // name.
        pfa_put_field(h, PFA_EXT, "old");
        EXPECT_EQ(pfa_put_name_fields(h, "srv", "C", r.loc3, r.name, r.ext), 0);
        EXPECT_EQ(gotField(h, PFA_LOC1) + "|" + gotField(h, PFA_LOC2), "srv|C");
        EXPECT_EQ(gotField(h, PFA_LOC3), r.path) << r.loc3;
        EXPECT_EQ(gotField(h, PFA_NAME), r.nameOut) << r.loc3;
        EXPECT_EQ(gotField(h, PFA_EXT), r.extOut) << r.loc3;
        pfa_free_kdx_file(&h);
    }
}

TEST(PfaFields, CopyOfAnOpenHandleIsClosedAndCarriesCopiedAttachments) {
    // Static for the callback's sake; it records which handle the fix-up was called for.
    static pfa* fixedUpFor = nullptr;
    int kind = -1;
    // No release callback is given. The copy callback stores the value plus one, so 41 arriving as
    // 42 proves that the value went through it and wasn't just copied as bits.
    data_slot_register_once(
        nullptr, [](intptr_t src, intptr_t* dst) { *dst = src + 1; },
        [](intptr_t, intptr_t*, void* record) { fixedUpFor = static_cast<pfa*>(record); }, &kind);
    pfa* src = sample();
    *pfa_attachment_slot(src, kind, 1) = 41;
    pfatest::openMemory(src, "x");
    // Of these, PFA_F_HIDDEN alone must reach the copy. The rest, like the open state, belong to
    // this one handle.
    src->flags |= PFA_F_SUBSTITUTE | PFA_F_LENT | PFA_F_BORROWED | PFA_F_HIDDEN;
    pfa* dst = newTestHandle();
    pfa_put_field(dst, PFA_NAME, "old");

    EXPECT_EQ(pfa_copy(src, dst), 0);
    EXPECT_STREQ(dst->text, src->text);
    EXPECT_EQ(boundsOf(dst), boundsOf(src));
    EXPECT_EQ(dst->flags, PFA_F_HIDDEN);
    // The stream stays with the source; two handles on one stream could both try to close it.
    EXPECT_EQ(dst->stream, nullptr);
    EXPECT_EQ(*pfa_attachment_slot(dst, kind, 0), 42);
    EXPECT_EQ(fixedUpFor, dst);
    EXPECT_EQ(pfa_copy(nullptr, dst), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_copy_location(src, dst), 0);
    // The flag is set by hand, without a stream, to show that a location isn't replaced under an
    // open handle. It is cleared again before dst is released.
    dst->flags |= PFA_F_OPEN;
    EXPECT_EQ(pfa_copy_location(src, dst), 1);
    dst->flags &= ~PFA_F_OPEN;

    // These flags were set by hand and don't describe this handle, so they go before pfa_dispose
    // acts on it.
    src->flags &= ~(PFA_F_SUBSTITUTE | PFA_F_LENT | PFA_F_BORROWED);
    pfa_dispose(&src);
    pfa_free_kdx_file(&dst);
}

}  // namespace
