// Tables of contents, both forms: a new file's first "#UGC_TOC" block by
// model type, entries written in place and read back in both entry formats,
// growth by appended blocks (with and without the exact size), shrinking
// across a block boundary, deleted tags' '#' fill, the header's TOC-offset
// field, refused entries, and damaged tables (looping and over-long chains,
// bad block headers, over-long names, a wrong stored banner offset).
//
// Divisions, in order:
//   1. Helpers: files, handles, entries
//   2. "#UGC_TOC" tables: first block, entries, growth, shrinking, deletes
//   3. Damaged tables and failed appends
//   4. Line prefixes, second handles, the compression probe, the own header
//   5. Old "Toc" tables, their user data and copies
//   6. Steps of the open and close paths

#include "coretools/ugctoc.h"

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctag.h"

#include "btk/xar.h"

#include "ct_testutil.h"
#include "ugc_rawhandle.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace toctest {

// ===========================================================================
// 1. Helpers: files, handles, entries
// ===========================================================================

const char kHeader[] = "HDR UGC 2 Part 1420 0 0 0 0 0 00000000 rest\n";

// Binary mode matters here and in writeAll: the tests cut, patch and compare files by byte offset,
// so no newline may be translated on the way.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncating means a shorter text leaves no tail of the old file behind. The stream is closed on
// return, so the new content is on disk before a test opens the path again.
void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Owns one raw handle for a scope. Tests put it in an inner block when they go on to read the file
// with readAll, because the destructor does the flush that brings buffered bytes to disk.
class Handle {
public:
    Handle(const std::string& path, int mode, int version, int type) {
        h = ugctest::rawHandleOpen(path, mode, &open);
        // Version and type are set by hand, so a test can open a file as a version other than the
        // one it was made with. The table calls pick the entry format and the size of the first
        // block from these two fields.
        h->version = version;
        h->file_type = type;
    }
    ~Handle() { close(); }
    void close() {
        if (ugc_is_valid(h)) {
            // Flushing has to come before the buffer is released and the handle disposed of, or
            // bytes still waiting in the buffer would be lost.
            ugc_flush(h, 0);
            ugc_release_buffer(h);
            ugc_dispose(&h, 1);
        }
    }
    ugc_file* h = nullptr;
    bool open = false;
};

// Builds an entry whose fields depend on seq, so that two neighbours differ and a swapped or
// shifted line shows up in expectSame. Odd numbers get the LZW flag with ratio 4, even ones the
// plain and compact flags with ratio -1.
ugc_toc_entry entry(const std::string& name, int offset, int length, int seq) {
    ugc_toc_entry e{};
    wcs_from_utf8(e.name, name.c_str());
    e.offset = offset;
    e.length = length;
    // Lengths above 0x10000000 are kept as they are, because tripling a value such as 0x7fffffff
    // would overflow an int. A usual 40-byte area gets a data length of 120.
    e.data_length = length > 0x10000000 ? length : length * 3;
    e.level = 1;
    e.version = 1420;
    e.flags = seq % 2 ? UGC_TOC_LZW : (UGC_TOC_PLAIN | UGC_TOC_COMPACT);
    e.ratio = seq % 2 ? 4 : -1;
    // The mask keeps the sum within the four hex digits an entry line has for it. For seq 1 it is
    // 977 (03d1); for seq 68 the product 66436 wraps to 900.
    e.sum_b = (seq * 977) & 0xFFFF;
    e.sum_a = (seq * 31) & 0xFFFF;
    return e;
}

std::string name(const wchar16* w) {
    char out[128];
    wcs_to_utf8(out, w);
    return out;
}

// A new file: header, banner, first block, then `tags` tag areas of 40
// bytes each with their entries, the end marker, the TOC written.
struct NewFile {
    std::string path;
    std::vector<ugc_toc_entry> entries;
    int tocOffset = 0;
};

// Adds areas and their entries at the end of the data, then a new end marker. The entries reach
// the handle's table in memory; the caller still has to call ugc_write_toc_to_disk. The function
// returns void and fills a vector because ASSERT macros can leave only a void function.
void appendTags(ugc_file* h, std::vector<ugc_toc_entry>* entries, int from, int count) {
    // The end of the data is where the old end marker starts, so the first new area overwrites it.
    // This is why a file holds one marker however often this function runs, even with a count of
    // 0.
    ASSERT_EQ(ugc_go_to_data_end(h), UGC_OK);
    for (int i = from; i < from + count; ++i) {
        int at = 0;
        ugc_tell(h, &at);
        char area[41];
        // The index, padded to 39 characters, and a newline make exactly 40 bytes, with one more
        // for the terminator. An area therefore names its own entry, and tests can check by
        // content that an offset leads to the right place.
        std::snprintf(area, sizeof area, "%-39d\n", i);
        ASSERT_EQ(ugc_append_bytes(h, area, 40), 40);
        // Offsets count from the banner. For version 959 the handle's toc_offset is 0, so the same
        // subtraction gives a position from the start of the file, which the test of copied files
        // relies on.
        const ugc_toc_entry e = entry("tag" + std::to_string(i), at - h->toc_offset, 40, i);
        ASSERT_EQ(ugc_write_toc_entry(h, &e, -1), UGC_OK);
        entries->push_back(e);
    }
    ASSERT_EQ(ugc_write_end_marker(h, 1), UGC_OK);
}

// Takes the steps in the order a real file needs: header, banner, first block, end marker, tags,
// table. It checks with EXPECT because it returns a value. The handle closes before the caller
// goes on, so the returned path names a complete file.
NewFile makeFile(const cttest::TempDir& dir, int version, int type, int tags, bool exact = false,
                 int fieldMode = 0) {
    NewFile f;
    f.path = dir / "model.prt";
    // Emptying the file first lets a test call makeFile twice in one directory: the second file
    // replaces the first under the same name.
    writeAll(f.path, "");
    Handle w(f.path, 3, version, type);
    EXPECT_TRUE(w.open);
    // Must be set before the first block is written, since the old table form depends on this mode
    // as well as on the version.
    w.h->data_format = fieldMode;
    ugc_append_bytes(w.h, kHeader, static_cast<int>(std::strlen(kHeader)));
    ugc_append_bytes(w.h, "#Kdx/banner12\n", 14);
    EXPECT_EQ(ugc_write_initial_toc(w.h), UGC_OK);
    // This is the position of the banner, not of the block. With the 44-byte header it is 44, and
    // the first block starts 14 bytes later, at 58.
    f.tocOffset = w.h->toc_offset;
    // appendTags looks for the end of the data, so the marker has to be there before the first
    // call.
    EXPECT_EQ(ugc_write_end_marker(w.h, 1), UGC_OK);
    appendTags(w.h, &f.entries, 0, tags);
    EXPECT_EQ(ugc_write_toc_to_disk(w.h, 0, exact ? 1 : 0), UGC_OK);
    return f;
}

// Reads the table through a fresh handle, so the answer comes from the disk and not from the
// writer's memory. An empty vector can mean an empty table or a failed read; `result` tells them
// apart, and `blocks` is set only after a successful read.
std::vector<ugc_toc_entry> readBack(const std::string& path, int version, int* blocks = nullptr,
                                    int* result = nullptr, int fieldMode = 0) {
    // Type 3 is used whatever type the file was made with: the number of slots in a block is read
    // from the file, so the type plays no part here.
    Handle r(path, 1, version, 3);
    r.h->data_format = fieldMode;
    std::vector<ugc_toc_entry> out;
    ugc_toc* toc = nullptr;
    const int got = ugc_get_toc(r.h, &toc);
    if (result)
        *result = got;
    if (got == UGC_OK) {
        // The entries are copied because the table belongs to the handle, which is gone when this
        // function returns.
        out.assign(toc->entries, toc->entries + xar_count(toc->entries));
        if (blocks)
            *blocks = toc->block_count;
    }
    return out;
}

// Compares what a line of the given format can carry. Format 2 stores the data length and no
// level, format 1 the level and no data length, so the missing one is left out.
void expectSame(const std::vector<ugc_toc_entry>& a, const std::vector<ugc_toc_entry>& b,
                int format) {
    // Without this stop the loop could index past the end of b. It leaves this function only; the
    // calling test runs on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(name(a[i].name), name(b[i].name));
        EXPECT_EQ(a[i].offset, b[i].offset);
        EXPECT_EQ(a[i].length, b[i].length);
        EXPECT_EQ(a[i].version, b[i].version);
        EXPECT_EQ(a[i].flags, b[i].flags);
        EXPECT_EQ(a[i].ratio, b[i].ratio);
        EXPECT_EQ(a[i].sum_b, b[i].sum_b);
        EXPECT_EQ(a[i].sum_a, b[i].sum_a);
        if (format == 2)
            EXPECT_EQ(a[i].data_length, b[i].data_length);
        else
            EXPECT_EQ(a[i].level, b[i].level);
    }
}

// ===========================================================================
// 2. "#UGC_TOC" tables: first block, entries, growth, shrinking, deletes
// ===========================================================================

TEST(UgcToc, FirstBlockByModelTypeAndHeaderOffsetField) {
    struct Case {
        int type, slots;
    };
    // The model type alone decides the size of the first block: 128 slots for type 49, 32 for type
    // 50 and 8 for type 3.
    for (const Case c : {Case{49, 128}, Case{50, 32}, Case{3, 8}}) {
        SCOPED_TRACE(c.type);
        cttest::TempDir dir;
        const NewFile f = makeFile(dir, 1420, c.type, 0);
        const std::string text = readAll(f.path);
        char field[16];
        std::snprintf(field, sizeof field, "%08x", f.tocOffset);
        // The header has a field of eight zeros that writing the first block fills with the
        // banner's offset in hex, here 44, or 0000002c. The single zeros before it are parted by
        // spaces, so the search finds the field itself.
        EXPECT_EQ(text.substr(std::string(kHeader).find("00000000"), 8), field);
        EXPECT_EQ(f.tocOffset, static_cast<int>(std::strlen(kHeader)));
        // Skips the 14-byte banner, so that the comparison starts at the block's own header line.
        const std::string block = text.substr(f.tocOffset + 14);
        char head[82];
        std::snprintf(head, sizeof head, "#UGC_TOC 2 %d 81 17", c.slots);
        std::string want = head;
        // The header line and an unused slot have the same shape: 80 characters filled up with
        // '#', then a newline. That makes 81 bytes a line, the number the header line states.
        want.resize(80, '#');
        want += '\n';
        for (int i = 0; i < c.slots; ++i)
            want += std::string(80, '#') + "\n";
        // Comparing the rest of the file as a whole also shows that the second end marker, written
        // by appendTags with no tags, replaced the first one.
        want += "#END_OF_UGC\n";
        EXPECT_EQ(block, want);
        int blocks = 0;
        EXPECT_TRUE(readBack(f.path, 1420, &blocks).empty());
        // The count stays 0 if the read fails, so this also proves that the empty result above
        // came from a table that was read.
        EXPECT_EQ(blocks, 1);
    }
}

TEST(UgcToc, EntriesReadBackInBothFormats) {
    // The two versions lie on either side of 1413, the last one with format 1. The choice follows
    // the version of the handle: the entries themselves carry 1420 in both rounds.
    for (int version : {1300, 1420}) {
        SCOPED_TRACE(version);
        cttest::TempDir dir;
        const NewFile f = makeFile(dir, version, 50, 20);
        expectSame(readBack(f.path, version), f.entries, version > 1413 ? 2 : 1);
        // The line text exactly as the entry format gives it.
        const std::string text = readAll(f.path);
        // In the 1420 file the first block ends at 58 + 33 * 81 = 2731, so tag1 lies at 2771,
        // which is 2727 or aa7 from the banner. Its line begins "tag1 aa7 28 78 1420". Format 1
        // has the level in the fourth place and writes the flags in decimal.
        const ugc_toc_entry& e = f.entries[1];
        char line[128];
        if (version > 1413)
            std::snprintf(line, sizeof line, "tag1 %x %x %x %d %x %d %04x %04x", e.offset, e.length,
                          e.data_length, e.version, e.flags, e.ratio, e.sum_b, e.sum_a);
        else
            std::snprintf(line, sizeof line, "tag1 %x %x %d %d %d %d %04x %04x", e.offset, e.length,
                          e.level, e.version, e.flags, e.ratio, e.sum_b, e.sum_a);
        std::string want = line;
        // Together with the newline in the search below this pins the padding: one '#' too many or
        // too few and the text is not found.
        want.resize(80, '#');
        EXPECT_NE(text.find(want + "\n"), std::string::npos);
    }
}

TEST(UgcToc, GrowthAppendsOneBlockOfTheRightSize) {
    struct Case {
        int extra;
        bool exact;
        int slots;
    };
    // Type 3: 8 slots, 7 entries in place.
    for (const Case c : {Case{300, false, 301}, Case{50, false, 128}, Case{50, true, 51}}) {
        SCOPED_TRACE(c.extra);
        cttest::TempDir dir;
        const NewFile f = makeFile(dir, 1420, 3, 7 + c.extra, c.exact);
        int blocks = 0;
        const auto back = readBack(f.path, 1420, &blocks);
        expectSame(back, f.entries, 2);
        EXPECT_EQ(blocks, 2);
        Handle r(f.path, 1, 1420, 3);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(r.h, &toc), UGC_OK);
        EXPECT_EQ(toc->blocks[1].line_count, c.slots);
        // The file still ends with the end marker behind the new block.
        const std::string text = readAll(f.path);
        EXPECT_EQ(text.substr(text.size() - 12), "#END_OF_UGC\n");
        // A block's start is counted from the beginning of the file. Header line, slots and the
        // 12-byte end marker must account for every byte behind it, so nothing is left over from
        // the old marker.
        EXPECT_EQ(static_cast<int>(text.size()), toc->blocks[1].start + 81 + 81 * c.slots + 12);
    }
}

TEST(UgcToc, GrowthInSeveralStepsThenShrinkAcrossABlockBoundary) {
    cttest::TempDir dir;
    // Ten tags already need two blocks, seven entries in the first and three in the second.
    NewFile f = makeFile(dir, 1420, 3, 10);
    {
        Handle e(f.path, 35, 1420, 3);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(e.h, &toc), UGC_OK);
        // The table has to be loaded before entries are added to it. Of the 210 entries, 7 and 127
        // fill the first two blocks, because the last slot of each holds the link, and the other
        // 76 go into a third.
        appendTags(e.h, &f.entries, 10, 200);
        ASSERT_EQ(ugc_write_toc_to_disk(e.h, 0, 0), UGC_OK);
    }
    int blocks = 0;
    expectSame(readBack(f.path, 1420, &blocks), f.entries, 2);
    EXPECT_EQ(blocks, 3);
    const std::string before = readAll(f.path);
    {
        Handle e(f.path, 35, 1420, 3);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(e.h, &toc), UGC_OK);
        // Cuts the array itself, without deleting tags, so the tag areas stay untouched. The three
        // entries left fit in the first block, while the slots used before reach into the third;
        // none of those may come back on the next read.
        xar_resize(&toc->entries, 3);
        ASSERT_EQ(ugc_write_toc_to_disk(e.h, 0, 0), UGC_OK);
    }
    const std::vector<ugc_toc_entry> all = f.entries;
    f.entries.resize(3);
    expectSame(readBack(f.path, 1420), f.entries, 2);
    // Only TOC slots changed: every tag area is as it was.
    const std::string after = readAll(f.path);
    // Shrinking the table keeps its blocks in the file: slots are overwritten in place and the
    // file does not get shorter.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < all.size(); ++i) {
        char area[41];
        std::snprintf(area, sizeof area, "%-39d\n", static_cast<int>(i));
        // The areas of dropped entries are checked too, which is why the full list was saved
        // before the resize.
        EXPECT_EQ(after.substr(static_cast<size_t>(f.tocOffset + all[i].offset), 40), area) << i;
    }
    EXPECT_NE(after, before);
}

TEST(UgcToc, DeletedTagsLeaveHashLines) {
    struct Case {
        int length;
        std::string fill;
    };
    const Case cases[] = {
        {163, std::string(80, '#') + "\n" + std::string(81, '#') + "\n"},
        {100, std::string(80, '#') + "\n" + std::string(18, '#') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        cttest::TempDir dir;
        NewFile f = makeFile(dir, 1420, 50, 0);
        int at = 0;
        {
            Handle e(f.path, 35, 1420, 50);
            ugc_toc* toc = nullptr;
            ASSERT_EQ(ugc_get_toc(e.h, &toc), UGC_OK);
            ASSERT_EQ(ugc_go_to_data_end(e.h), UGC_OK);
            // The position is taken before the data is appended, as it serves both the entry's
            // offset and the check of the raw bytes at the end.
            ugc_tell(e.h, &at);
            const std::string data(static_cast<size_t>(c.length), 'x');
            ugc_append_bytes(e.h, data.data(), c.length);
            const ugc_toc_entry t = entry("gone", at - e.h->toc_offset, c.length, 0);
            ASSERT_EQ(ugc_write_toc_entry(e.h, &t, -1), UGC_OK);
            ASSERT_EQ(ugc_write_end_marker(e.h, 1), UGC_OK);
            // A second entry that stays, so that the list of names below has something to show
            // beside the freed space.
            const ugc_toc_entry k = entry("kept", 0, 0, 1);
            ASSERT_EQ(ugc_write_toc_entry(e.h, &k, -1), UGC_OK);
            // An unknown name is answered with an error of its own; the entry "gone" must still be
            // there for the next call.
            ASSERT_EQ(ugc_delete_tagstruct(e.h, u"nothere"), UGC_E_NOT_FOUND);
            ASSERT_EQ(ugc_delete_tagstruct(e.h, u"gone"), UGC_OK);
            EXPECT_TRUE(e.h->flags & UGC_TOC_DIRTY);
            ASSERT_EQ(ugc_write_toc_to_disk(e.h, 0, 0), UGC_OK);
        }
        // The handle was closed by the end of the block above, so the file on disk is complete
        // here.
        EXPECT_EQ(readAll(f.path).substr(at, c.length), c.fill);
        const auto back = readBack(f.path, 1420);
        // Deleting does not take the entry out. It stays in its slot under a reserved name and
        // keeps its length.
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(name(back[0].name), "EMPTY_SPACE_FOR_REUSE");
        EXPECT_EQ(back[0].length, c.length);
        EXPECT_EQ(back[0].ratio, -1);
        Handle r(f.path, 1, 1420, 50);
        int count = 0;
        wchar16(*names)[UGC_TOC_NAME_UNITS] = nullptr;
        ASSERT_EQ(ugc_list_tag_names(r.h, &count, &names), UGC_OK);
        // Freed space does not appear in the list of tag names, though the table still counts two
        // entries. The array of names belongs to the caller, who frees it below.
        ASSERT_EQ(count, 1);
        EXPECT_EQ(name(names[0]), "kept");
        xar_free(&names);
    }
}

TEST(UgcToc, EntriesThatCannotFitALineAreRefused) {
    cttest::TempDir dir;
    const NewFile f = makeFile(dir, 1420, 50, 0);
    Handle e(f.path, 35, 1420, 50);
    ugc_toc* toc = nullptr;
    ASSERT_EQ(ugc_get_toc(e.h, &toc), UGC_OK);
    // With a 35-character name, three numbers of eight hex digits and the other fields, the line
    // comes to at least 81 characters, one more than a slot can hold.
    ugc_toc_entry big = entry(std::string(35, 'n'), 0x7fffffff, 0x7fffffff, 1);
    big.data_length = 0x7fffffff;
    EXPECT_EQ(ugc_write_toc_entry(e.h, &big, -1), UGC_E_INVALID);
    ugc_toc_entry badFlags = entry("x", 1, 1, 1);
    for (int flags : {0x18, 0x60, 513, 3}) {
        badFlags.flags = flags;
        EXPECT_EQ(ugc_write_toc_entry(e.h, &badFlags, -1), UGC_E_INVALID) << flags;
    }
    EXPECT_EQ(ugc_write_toc_entry(e.h, &badFlags, 5), UGC_E_INVALID);
    // A refused entry must leave nothing behind in the table in memory.
    EXPECT_EQ(xar_count(toc->entries), 0);
    // A 35-character name with small numbers fits.
    const ugc_toc_entry fits = entry(std::string(35, 'n'), 1, 1, 1);
    EXPECT_EQ(ugc_write_toc_entry(e.h, &fits, -1), UGC_OK);
}

// ===========================================================================
// 3. Damaged tables and failed appends
// ===========================================================================

// Replaces the text of slot `slot` of the block at `blockStart`.
void patchSlot(std::string* text, int blockStart, int slot, const std::string& line) {
    std::string l = line;
    l.resize(80, '#');
    // The first 81 skips the block's header line. Replacing 80 characters keeps the slot's
    // newline, so the offsets behind it stay valid. A longer line would be cut to 80 by the resize
    // above.
    text->replace(static_cast<size_t>(blockStart + 81 + slot * 81), 80, l);
}

TEST(UgcToc, DamagedTablesByTable) {
    cttest::TempDir dir;
    const NewFile f = makeFile(dir, 1420, 3, 3);
    const std::string good = readAll(f.path);
    const int block0 = f.tocOffset + 14;
    // Links count from the banner, so the block's own offset is 14.
    const int rel0 = block0 - f.tocOffset;
    char link[96];
    struct Case {
        const char* what;
        std::string text;
        int result;
    };
    std::vector<Case> cases;
    {
        std::string t = good;
        std::snprintf(link, sizeof link, "NEXT_TOC_ENTRY %x 2d9 0 594 1 -1 0000 0000", rel0);
        // Slot 7 is the last of the eight and the place of the link. With three tags it was
        // unused. The link leads back to the block it stands in, so a reader that did not notice
        // would go round for good.
        patchSlot(&t, block0, 7, link);
        cases.push_back({"looping chain", t, UGC_E_BAD_TOC});
    }
    {
        std::string t = good;
        // Four times the file size lies beyond the end from whichever point it is counted.
        std::snprintf(link, sizeof link, "NEXT_TOC_ENTRY %x 2d9 0 594 1 -1 0000 0000",
                      static_cast<int>(good.size()) * 4);
        patchSlot(&t, block0, 7, link);
        cases.push_back({"link past the file", t, UGC_E_BAD_TOC});
    }
    {
        std::string t = good;
        t.replace(static_cast<size_t>(block0), 19, "#UGC_TOC 3 8 81 17");
        // Damage in the first block's header line means that no table is recognised, hence "not
        // found". Damage behind a good header line is reported as a bad table instead.
        cases.push_back({"format 3", t, UGC_E_NOT_FOUND});
        t = good;
        t.replace(static_cast<size_t>(block0), 19, "#UGC_TOC 2 8 81 18");
        cases.push_back({"last number", t, UGC_E_NOT_FOUND});
        t = good;
        // 99999 lines of 81 bytes would be about 8 MB, far more than the file has. The new text is
        // as long as the part it replaces.
        t.replace(static_cast<size_t>(block0), 22, "#UGC_TOC 2 99999 81 17");
        cases.push_back({"lines past the file", t, UGC_E_NOT_FOUND});
    }
    {
        std::string t = good;
        patchSlot(&t, block0, 0, std::string(40, 'N') + " 1 1 0 5a0 1 -1 0 0");
        cases.push_back({"name over 35", t, UGC_E_BAD_TOC});
        t = good;
        patchSlot(&t, block0, 0, "neg -5 1 0 5a0 1 -1 0 0");
        cases.push_back({"negative offset", t, UGC_E_BAD_TOC});
    }
    // A chain of blocks each linking to the next, longer than the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(f.path, c.text);
        int result = -1;
        readBack(f.path, 1420, nullptr, &result);
        EXPECT_EQ(result, c.result);
    }
    // A wrong stored banner offset is recovered by the search.
    writeAll(f.path, good);
    Handle r(f.path, 1, 1420, 3);
    // The stored value is spoilt on the handle, not in the file. The read has to find the banner
    // at 44 by itself and put that back into the handle.
    r.h->toc_offset = 7;
    ugc_toc* toc = nullptr;
    ASSERT_EQ(ugc_get_toc(r.h, &toc), UGC_OK);
    EXPECT_EQ(r.h->toc_offset, f.tocOffset);
    EXPECT_EQ(xar_count(toc->entries), 3);
}

TEST(UgcToc, AFailedReadIsAnsweredUntilTheTableReadsWhole) {
    cttest::TempDir dir;
    const NewFile f = makeFile(dir, 1420, 3, 3);
    const std::string good = readAll(f.path);
    // The second of three entries cannot be read: the first one is.
    std::string bad = good;
    patchSlot(&bad, f.tocOffset + 14, 1, "neg -5 1 0 5a0 1 -1 0 0");
    writeAll(f.path, bad);
    // The same rules hold for a handle open for reading and one open for editing.
    for (int mode : {1, 35}) {
        SCOPED_TRACE(mode);
        Handle h(f.path, mode, 1420, 3);
        ASSERT_TRUE(h.open);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(h.h, &toc), UGC_E_BAD_TOC);
        // The record keeps what was read; the queries do not take it for the table.
        ASSERT_NE(h.h->toc, nullptr);
        EXPECT_EQ(xar_count(h.h->toc->entries), 1);
        // Asks twice because the handle now has a table record. A check for its presence alone
        // would take the partial table for a whole one the second time.
        for (int ask = 0; ask < 2; ++ask) {
            EXPECT_EQ(ugc_get_toc(h.h, &toc), UGC_E_BAD_TOC);
            int count = 0;
            ugc_toc_entry* entries = nullptr;
            EXPECT_EQ(ugc_get_toc_entries(h.h, &count, &entries), UGC_E_BAD_TOC);
            // The two queries report failure differently: the entries come back with a count of
            // -1, the names with a count of 0.
            EXPECT_EQ(count, -1);
            EXPECT_EQ(entries, nullptr);
            wchar16(*names)[UGC_TOC_NAME_UNITS] = nullptr;
            EXPECT_EQ(ugc_list_tag_names(h.h, &count, &names), UGC_E_BAD_TOC);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(names, nullptr);
            // tag0 is the entry that was read and sits in the record, yet it must not be found
            // while the table as a whole is in doubt.
            EXPECT_EQ(ugc_find_tag(h.h, u"tag0"), nullptr);
            EXPECT_EQ(ugc_tag_exists(h.h, u"tag0"), 0);
        }
        // Edits are refused and change nothing.
        EXPECT_NE(ugc_delete_tagstruct(h.h, u"tag0"), UGC_OK);
        EXPECT_NE(ugc_start_write_tagstruct(h.h, u"added", 0x0A), UGC_OK);
        EXPECT_EQ(readAll(f.path), bad);
        // Read again from a whole table, everything answers.
        writeAll(f.path, good);
        ASSERT_EQ(ugc_read_toc(h.h), UGC_OK);
        int count = 0;
        ugc_toc_entry* entries = nullptr;
        ASSERT_EQ(ugc_get_toc_entries(h.h, &count, &entries), UGC_OK);
        EXPECT_EQ(count, 3);
        EXPECT_NE(ugc_find_tag(h.h, u"tag2"), nullptr);
        // Puts the damage back for the next mode in the loop.
        writeAll(f.path, bad);
    }
}

TEST(UgcToc, AFailedBlockAppendFailsTheWriteAndKeepsTheOldTable) {
    cttest::TempDir dir;
    // Seven entries fill the first block up to its link slot, so the entries added below cannot be
    // written without a new block.
    NewFile f = makeFile(dir, 1420, 3, 7);
    const std::vector<ugc_toc_entry> old = f.entries;
    // The failure mark is not tied to a handle, so it is cleared before the test and again after
    // it, to keep it from reaching others.
    ugc_clear_write_failed();
    {
        Handle e(f.path, 35, 1420, 3);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(e.h, &toc), UGC_OK);
        appendTags(e.h, &f.entries, 7, 50);
        const int size = static_cast<int>(readAll(f.path).size());
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
        // ignored, the write returns an error instead, and that is the case wanted here.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // The new block would have 128 slots, 81 + 128 * 81 = 10449 bytes, so 100 bytes of room
        // make the append fail part of the way. Only the soft limit is lowered, so it can be
        // raised again without privileges.
        small.rlim_cur = static_cast<rlim_t>(size + 100);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int result = ugc_write_toc_to_disk(e.h, 0, 0);
        // The limit holds for the whole process, test output included, so it is lifted before the
        // results are checked.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_NE(result, UGC_OK);
        // The table is still marked as unwritten and still has one block: a block that did not get
        // to disk is not taken into the chain.
        EXPECT_TRUE(e.h->flags & UGC_TOC_DIRTY);
        EXPECT_EQ(ugc_get_write_failed(), 1);
        EXPECT_EQ(toc->block_count, 1);
    }
    ugc_clear_write_failed();
    int blocks = 0;
    // The seven old entries read back as before, so the first block was not linked to a block that
    // is not there.
    expectSame(readBack(f.path, 1420, &blocks), old, 2);
    EXPECT_EQ(blocks, 1);
    const std::string text = readAll(f.path);
    EXPECT_EQ(text.substr(text.size() - 12), "#END_OF_UGC\n");
}

// ===========================================================================
// 4. Line prefixes, second handles, the compression probe, the own header
// ===========================================================================

TEST(UgcToc, LineIdentifiersGiveTheLastBlockItsPrefix) {
    cttest::TempDir dir;
    const NewFile f = makeFile(dir, 1420, 50, 0);
    Handle r(f.path, 1, 1420, 50);
    ugc_toc* toc = nullptr;
    ASSERT_EQ(ugc_get_toc(r.h, &toc), UGC_OK);
    // Identifier 0 sets no prefix. 17 gives the last block "2 17 ", five characters with the
    // closing space.
    EXPECT_EQ(ugc_set_toc_levid_str(r.h, 0), 0);
    EXPECT_EQ(ugc_set_toc_levid_str(r.h, 17), 1);
    EXPECT_STREQ(toc->blocks[0].prefix, "2 17 ");
    EXPECT_EQ(toc->blocks[0].prefix_len, 5);
    // This handle has not read its table, so there is no block to take a prefix.
    Handle none(f.path, 1, 1420, 50);
    EXPECT_EQ(ugc_set_toc_levid_str(none.h, 3), 0);
}

TEST(UgcToc, SecondHandleReadsTheSameTags) {
    cttest::TempDir dir;
    const NewFile f = makeFile(dir, 1420, 50, 12);
    Handle r(f.path, 1, 1420, 50);
    EXPECT_EQ(ugc_dup_handle(r.h), nullptr);  // no table of contents yet
    ugc_toc* toc = nullptr;
    ASSERT_EQ(ugc_get_toc(r.h, &toc), UGC_OK);
    ugc_file* d = ugc_dup_handle(r.h);
    ASSERT_NE(d, nullptr);
    // The second handle has a table record of its own, so disposing of it leaves the first one's
    // intact.
    EXPECT_NE(d->toc, r.h->toc);
    EXPECT_EQ(d->toc_offset, r.h->toc_offset);
    EXPECT_TRUE(d->flags & UGC_EOL_KNOWN);
    expectSame(std::vector<ugc_toc_entry>(d->toc->entries, d->toc->entries + 12), f.entries, 2);
    // The two handles read tags independently.
    for (int i : {11, 0, 5}) {
        // The zero fill provides the terminator behind the 40 bytes read. atoi then stops at the
        // padding after the index.
        char a[41] = {}, b[41] = {};
        ASSERT_TRUE(ugc_seek(d, f.tocOffset + f.entries[i].offset));
        // The first handle is moved between the other's seek and read. If they shared a position,
        // d would read the wrong area. The remainder wraps entry 11 round to 0.
        ASSERT_TRUE(ugc_seek(r.h, f.tocOffset + f.entries[(i + 1) % 12].offset));
        ASSERT_EQ(ugc_read_bytes(d, reinterpret_cast<unsigned char*>(a), 40, 0), 40);
        ASSERT_EQ(ugc_read_bytes(r.h, reinterpret_cast<unsigned char*>(b), 40, 0), 40);
        EXPECT_EQ(std::atoi(a), i);
        EXPECT_EQ(std::atoi(b), (i + 1) % 12);
    }
    // This handle is not held by a Handle object, so it is released here by hand.
    ugc_release_buffer(d);
    ugc_dispose(&d, 1);
    r.h->version = 959;
    EXPECT_EQ(ugc_dup_handle(r.h), nullptr);
}

TEST(UgcToc, CompressedDataAfterTheTableByVersion) {
    struct Case {
        int version;
        bool magic;
        int expected;
    };
    for (const Case c : {Case{1420, true, 1}, Case{1420, false, 0}, Case{1300, true, 1},
                         Case{1000, true, 1}, Case{1000, false, 0}, Case{900, true, 0}}) {
        SCOPED_TRACE(c.version);
        cttest::TempDir dir;
        // The last case needs a file to open as version 900, so that file is made as 1420 and only
        // the reading handle carries the old version.
        const int made = c.version < 956 ? 1420 : c.version;
        const NewFile f = makeFile(dir, made, 3, 0, false, 1);
        std::string text = readAll(f.path);
        int end = 0;
        {
            Handle g(f.path, 1, made, 3);
            ugc_toc* toc = nullptr;
            ASSERT_EQ(ugc_get_toc(g.h, &toc), UGC_OK);
            const ugc_toc_block& b = toc->blocks[0];
            // The first byte behind the table. For the 1420 file this is 58 + 81 + 8 * 81 = 787,
            // where the end marker stands until it is cut off below.
            end = b.start + b.header_len + b.line_count * b.line_len;
        }
        text.resize(static_cast<size_t>(end));
        // These three bytes are how output of compress(1) begins. The other cases get the end
        // marker back, which must not be taken for compressed data.
        text += c.magic ? std::string("\x1f\x9d\x90", 3) : std::string("#END_OF_UGC\n");
        writeAll(f.path, text);
        Handle r(f.path, 1, c.version, 3);
        // A value that is neither answer, so the test sees that the position is set to -1 when
        // nothing compressed is found.
        int position = 7;
        EXPECT_EQ(ugc_toc_end_compressed(r.h, &position), c.expected);
        EXPECT_EQ(position, c.expected ? end : -1);
    }
}

// With the container's own header writer, output close and input open: the
// first block right after the banner, the header's TOC-offset field, and
// the table read back after the file was renamed into place.
TEST(UgcToc, TableBehindTheContainersOwnHeader) {
    cttest::TempDir dir;
    const std::string path = dir / "model.prt";
    std::vector<ugc_toc_entry> entries;
    int tocOffset = 0;
    {
        ugc_file* h =
            ugc_open_output_named_ex(path.c_str(), 50, 1420, 0, nullptr, nullptr, 0, 1, 1);
        ASSERT_NE(h, nullptr);
        // The output open wrote the first block after the banner.
        ASSERT_NE(h->toc, nullptr);
        tocOffset = h->toc_offset;
        // Writing has to start behind the first block, which the open has already put into the
        // file.
        ASSERT_TRUE(ugc_seek_end(h));
        for (int i = 0; i < 40; ++i) {
            int at = 0;
            ugc_tell(h, &at);
            char line[32];
            std::snprintf(line, sizeof line, "1 value %d", i);
            ugc_puts(h, line, 1);
            int after = 0;
            // The length is measured from the two positions, not computed from the text, so it
            // covers whatever ugc_puts adds to the line.
            ugc_tell(h, &after);
            char tag[16];
            std::snprintf(tag, sizeof tag, "t%d", i);
            const ugc_toc_entry e = entry(tag, at - h->toc_offset, after - at, i);
            ASSERT_EQ(ugc_write_toc_entry(h, &e, -1), UGC_OK);
            entries.push_back(e);
        }
        ASSERT_EQ(ugc_write_toc_to_disk(h, 0, 0), UGC_OK);
        // Writing the table works inside its blocks, so the stream is moved back to the end before
        // the close.
        ASSERT_TRUE(ugc_seek_end(h));
        ASSERT_EQ(ugc_close_output(h), 0);
    }
    const std::string text = readAll(path);
    char field[16];
    std::snprintf(field, sizeof field, "%08x", tocOffset);
    // Looks at the first line only, so the same digits further down in the file cannot satisfy the
    // check.
    EXPECT_NE(text.substr(0, text.find('\n')).find(field), std::string::npos);
    EXPECT_GT(tocOffset, 0);
    EXPECT_EQ(text.compare(static_cast<size_t>(tocOffset), 5, "#Kdx/"), 0);
    wchar16 wide[512];
    wcs_from_utf8(wide, path.c_str());
    ugc_file* r = ugc_open_input_by_name_simple(wide, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->toc_offset, tocOffset);
    ugc_toc* toc = nullptr;
    ASSERT_EQ(ugc_get_toc(r, &toc), UGC_OK);
    expectSame(std::vector<ugc_toc_entry>(toc->entries, toc->entries + xar_count(toc->entries)),
               entries, 2);
    // Type 50 has 32 slots in its first block: 31 entries and the link. The other nine of the 40
    // are in a second block.
    EXPECT_EQ(toc->block_count, 2);
    ugc_close_input(r);
}

// ===========================================================================
// 5. Old "Toc" tables, their user data and copies
// ===========================================================================

// Old "Toc" structure blocks (versions to 1250): 127 entries fill one
// block, the 128th adds a block linked from the first block's last slot;
// in both field modes, with offsets relative to the banner and absolute.
TEST(UgcToc, OldFormBlocksFillAndChain) {
    struct Case {
        int version, mode, tags, blocks;
    };
    // A block holds 127 entries beside the link slot, so 300 entries take 127, 127 and 46 in three
    // blocks.
    for (const Case c : {Case{1000, 1, 127, 1}, Case{1000, 1, 128, 2}, Case{959, 0, 128, 2},
                         Case{1200, 1, 300, 3}}) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.mode << " " << c.tags);
        cttest::TempDir dir;
        const NewFile f = makeFile(dir, c.version, 3, c.tags, false, c.mode);
        int blocks = 0, result = -1;
        const auto back = readBack(f.path, c.version, &blocks, &result, c.mode);
        EXPECT_EQ(result, UGC_OK);
        expectSame(back, f.entries, 1);
        EXPECT_EQ(blocks, c.blocks);
        Handle r(f.path, 1, c.version, 3);
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(r.h, &toc), UGC_OK);
        const std::string text = readAll(f.path);
        const ugc_toc_block& b0 = toc->blocks[0];
        EXPECT_EQ(b0.line_count, 128);
        // Cuts out the last slot of the first block. Lines of the old form start with the block's
        // prefix, which is checked first and then skipped.
        const std::string slot127 =
            text.substr(static_cast<size_t>(b0.start + b0.header_len + 127 * b0.line_len),
                        static_cast<size_t>(b0.line_len));
        EXPECT_EQ(slot127.compare(0, b0.prefix_len, b0.prefix), 0);
        if (c.blocks == 1) {
            EXPECT_EQ(slot127.substr(b0.prefix_len), std::string(80, '#') + "\n");
        } else {
            char want[64];
            std::snprintf(want, sizeof want, "NEXT_TOC_ENTRY %x 0 0 1420 1 -1 0000 0000",
                          toc->blocks[1].start - (c.version >= 960 ? f.tocOffset : 0));
            // Below version 960 the link gives the position in the file, from 960 on the distance
            // from the banner.
            EXPECT_EQ(slot127.substr(b0.prefix_len, std::strlen(want)), want);
        }
    }
}

TEST(UgcToc, OldFileKeepsItsUserDataBlockLastWhenTheTableGrows) {
    cttest::TempDir dir;
    NewFile f = makeFile(dir, 959, 3, 100, false, 1);
    const std::string userData = "#UGC_USER_DATA\nkept 1\nkept 2\n#END_OF_USER_DATA\n";
    // User data stands behind the end marker, where a new table block would otherwise go.
    writeAll(f.path, readAll(f.path) + userData);
    {
        Handle e(f.path, 35, 959, 3);
        e.h->data_format = 1;
        ugc_toc* toc = nullptr;
        ASSERT_EQ(ugc_get_toc(e.h, &toc), UGC_OK);
        // For a file with such a block the expected answer is UGC_E_USER_DATA, not UGC_OK.
        ASSERT_EQ(ugc_find_user_data(e.h), UGC_E_USER_DATA);
        // Sixty more entries (second names for areas already there) need a
        // second block where the end marker and the user data stand.
        for (int i = 0; i < 60; ++i) {
            char tag[16];
            std::snprintf(tag, sizeof tag, "alias%d", i);
            // The new entries point at areas that exist already, so the table grows while the tag
            // data stays as it is. 160 entries exceed the 127 of one block.
            const ugc_toc_entry a = entry(tag, f.entries[i].offset, 40, i);
            ASSERT_EQ(ugc_write_toc_entry(e.h, &a, -1), UGC_OK);
            f.entries.push_back(a);
        }
        ASSERT_EQ(ugc_write_toc_to_disk(e.h, 0, 0), UGC_OK);
        EXPECT_EQ(toc->block_count, 2);
    }
    const std::string text = readAll(f.path);
    // The sizes are unsigned, so a file that is too short would make the subtractions below wrap
    // round.
    ASSERT_GE(text.size(), userData.size() + 12);
    EXPECT_EQ(text.substr(text.size() - userData.size()), userData);
    EXPECT_EQ(text.substr(text.size() - userData.size() - 12, 12), "#END_OF_UGC\n");
    // The first match is also the one at the end, so no second copy is left where the block used
    // to stand.
    EXPECT_EQ(text.find("#UGC_USER_DATA"), text.size() - userData.size());
    expectSame(readBack(f.path, 959, nullptr, nullptr, 1), f.entries, 1);
}

// A copy of a version 959 file whose header grew: every entry offset moves
// by the difference, through the link into the second block, and each line
// keeps its length.
TEST(UgcToc, CopiesOfOldFilesGetTheirOffsetsMoved) {
    cttest::TempDir dir;
    const NewFile f = makeFile(dir, 959, 3, 130, false, 1);
    const std::string source = readAll(f.path);
    const std::string grown = "HDR UGC 2 Part 1420 0 0 0 0 0 00000000 rest and more\n";
    // The new header is nine bytes longer. What follows it is copied unchanged, so before the
    // update the stored offsets in the copy point nine bytes too low.
    const int delta = static_cast<int>(grown.size() - std::strlen(kHeader));
    const std::string copyPath = dir / "copy.prt";
    writeAll(copyPath, grown + source.substr(std::strlen(kHeader)));
    {
        Handle s(f.path, 1, 959, 3), c(copyPath, 35, 959, 3);
        s.h->data_format = c.h->data_format = 1;
        ASSERT_EQ(ugc_update_file_offsets(s.h, c.h), UGC_OK);
        // A copy that is not open for writing is refused; the checks below show that the offsets
        // were moved once, not twice.
        Handle readOnly(copyPath, 1, 959, 3);
        EXPECT_EQ(ugc_update_file_offsets(s.h, readOnly.h), UGC_E_FAILED);
    }
    const std::string copy = readAll(copyPath);
    ASSERT_EQ(copy.size(), grown.size() + source.size() - std::strlen(kHeader));
    const auto back = readBack(copyPath, 959, nullptr, nullptr, 1);
    ASSERT_EQ(back.size(), f.entries.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].offset, f.entries[i].offset + delta) << i;
        char area[41];
        std::snprintf(area, sizeof area, "%-39d\n", static_cast<int>(i));
        // Version 959 offsets count from the start of the file, so they index the copy directly.
        // Entries 127 to 129 are in the second block and prove that its link was moved too.
        EXPECT_EQ(copy.substr(static_cast<size_t>(back[i].offset), 40), area) << i;
    }
}

// ===========================================================================
// 6. Steps of the open and close paths
// ===========================================================================

// Steps the open and close paths take: the placeholder's condition, the
// position behind the table after the header, the expansion of compressed
// data behind an old table (made by compress(1)), and the write when dirty.
TEST(UgcToc, StepsOfTheOpenAndClosePaths) {
    // The answer depends on type, version and the third argument together: type 50 wants a table
    // at 1420 but not at 900, type 49 also at 900, and a third argument of 2 rules it out for type
    // 50 at 1420.
    EXPECT_EQ(ugc_toc_wanted(50, 1420, 0), 1);
    EXPECT_EQ(ugc_toc_wanted(50, 1420, 2), 0);
    EXPECT_EQ(ugc_toc_wanted(50, 900, 0), 0);
    EXPECT_EQ(ugc_toc_wanted(49, 900, 0), 1);

    cttest::TempDir dir;
    const NewFile f = makeFile(dir, 1000, 3, 0, false, 1);
    int end = 0;
    {
        Handle g(f.path, 1, 1000, 3);
        g.h->data_format = 1;
        ASSERT_EQ(ugc_toc_after_header(g.h, 3), UGC_OK);
        ugc_tell(g.h, &end);
        const ugc_toc_block& b = g.h->toc->blocks[0];
        // The stream must stand right behind the last slot. The position is kept, as the file is
        // cut there further down.
        EXPECT_EQ(end, b.start + b.header_len + 128 * b.line_len);
    }
    // Plain data behind the table: the stream stays where it was.
    {
        Handle g(f.path, 1, 1000, 3);
        ugc_seek(g.h, 5);
        EXPECT_EQ(ugc_toc_open_input_step(g.h, 3), 1);
        int at = 0;
        ugc_tell(g.h, &at);
        EXPECT_EQ(at, 5);
    }
    const std::string plain = "1 value 1\n1 value 2\n#END_OF_UGC\n";
    writeAll(dir / "plain", plain);
    // This needs the compress program on the machine. -c writes to standard output, and -f makes
    // it compress even where so short a text does not get smaller.
    ASSERT_EQ(std::system(
                  ("compress -c -f < '" + dir / "plain" + "' > '" + dir / "packed" + "'").c_str()),
              0);
    // Keeps the file up to the end of the table and puts the packed data where the end marker was.
    writeAll(f.path, readAll(f.path).substr(0, static_cast<size_t>(end)) + readAll(dir / "packed"));
    {
        Handle g(f.path, 1, 1000, 3);
        g.h->data_format = 1;
        // The result is 1 here as it was for plain data, so it does not show whether anything was
        // expanded. The bytes read next do.
        ASSERT_EQ(ugc_toc_open_input_step(g.h, 3), 1);
        char got[64] = {};
        ASSERT_EQ(ugc_read_bytes(g.h, reinterpret_cast<unsigned char*>(got),
                                 static_cast<int>(plain.size()), 0),
                  static_cast<int>(plain.size()));
        EXPECT_EQ(std::string(got), plain);
    }
    // A dirty table is written at close; a clean one is left alone.
    const NewFile g2 = makeFile(dir, 1420, 50, 3);
    Handle e(g2.path, 35, 1420, 50);
    ugc_toc* toc = nullptr;
    ASSERT_EQ(ugc_get_toc(e.h, &toc), UGC_OK);
    EXPECT_EQ(ugc_toc_write_if_dirty(e.h), UGC_OK);
    const ugc_toc_entry x = entry("x", 1, 1, 1);
    ASSERT_EQ(ugc_write_toc_entry(e.h, &x, -1), UGC_OK);
    EXPECT_EQ(ugc_toc_write_if_dirty(e.h), UGC_OK);
    EXPECT_FALSE(e.h->flags & UGC_TOC_DIRTY);
    // The handle e is still open, so the fourth entry can be on disk only because the call above
    // wrote it, not because of a close.
    EXPECT_EQ(readBack(g2.path, 1420).size(), 4u);
}

}  // namespace toctest
