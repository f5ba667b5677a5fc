// Tags compressed through the bound zlib coder: the fixture inserted with a
// compression level (format code 5) reads back equal after the file is
// opened again, beside an LZW tag of the same file, and its stream is a
// zlib stream; a zlib tag whose stream is corrupt, cut short or longer than
// announced answers an error and the handle reads the others.

#include "coretools/ugctag.h"

#include "coretools/pfa.h"
#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_testutil.h"
#include "ugc_fixture.h"
#include "ugc_tagmodel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace tagzlibtest {

using namespace ugctest;

// Widens the fixture's array to 20000 elements that cycle through 0 to 49, so the data repeats
// enough for a coder to shrink it well. The caller owns the result and frees it with
// fx_free_sample.
FxSample* repetitiveSample(int seed) {
    FxSample* s = fx_build_sample(nullptr, seed);
    EXPECT_EQ(xar_resize(&s->xar, 20000), 0);
    for (int k = 0; k < 20000; ++k)
        s->xar[k] = k % 50;
    return s;
}

TEST(UgcTagZlib, ZlibAndLzwTagsReadBackEqual) {
    // The coder is bound once for the program (its global environment).
    const int compress = ugc_set_tag_compress(1);
    const int binary = ugc_set_tag_binary(0);
    const int level = pfa_get_compress_level();
    cttest::TempDir dir;
    const std::string path = dir.file("model.prt");
    newTagModel(path);
    // A level above 0 gives code 5 in the flags and level 0 gives 2. 0x0D is code 5 with the extra
    // bit 0x08, since 0x0D & ~0x1F8 is 5.
    struct Case {
        const char16_t* tag;
        int options, level, flags;
    } const cases[] = {
        {u"ZLIB_LINES", 0x09, 6, 0x05}, {u"ZLIB_COMPACT", 0x05, 1, 0x0D}, {u"LZW", 0x09, 0, 0x02}};
    FxSample* samples[3] = {};
    {
        // The inner block ends the writing handle's life before the file is opened again for
        // reading.
        TagModel m(path, 7);
        ASSERT_TRUE(m.open);
        for (int i = 0; i < 3; ++i) {
            // The level is a global setting rather than an argument of the insertion, so it has to
            // be set before each tag.
            pfa_set_compress_level(cases[i].level);
            samples[i] = repetitiveSample(5 + i);
            EXPECT_EQ(ugc_insert_tagstruct(m.h, cases[i].tag, &fx_sample_entry, samples[i],
                                           cases[i].options),
                      UGC_OK);
        }
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    pfa_set_compress_level(level);
    TagModel r(path, 1);
    // Reading from last to first makes each read find its own place through the table instead of
    // continuing where the previous one stopped.
    for (int i = 2; i >= 0; --i) {
        const ugc_toc_entry* e = ugc_find_tag(r.h, cases[i].tag);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->flags, cases[i].flags);
        EXPECT_GT(e->ratio, 1);
        auto* back = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
        // Starting from zero, equality below cannot come from leftover memory.
        std::memset(back, 0, sizeof *back);
        EXPECT_EQ(ugc_read_tagstruct(r.h, back, cases[i].tag, &fx_sample_entry), UGC_OK);
        EXPECT_EQ(fx_compare(*samples[i], *back), "");
        fx_free_sample(back);
    }
    for (FxSample* s : samples)
        fx_free_sample(s);
    ugc_set_tag_compress(compress);
    ugc_set_tag_binary(binary);
}

TEST(UgcTagZlib, BadZlibStreamsAnswerAnError) {
    const int compress = ugc_set_tag_compress(1);
    const int binary = ugc_set_tag_binary(0);
    const int level = pfa_get_compress_level();
    cttest::TempDir dir;
    const std::string path = dir.file("model.prt");
    newTagModel(path);
    FxSample* plain = fx_build_sample(nullptr, 3);
    FxSample* packed = repetitiveSample(4);
    {
        TagModel m(path, 7);
        ASSERT_EQ(ugc_insert_tagstruct(m.h, u"PLAIN", &fx_sample_entry, plain, 0x0A), UGC_OK);
        pfa_set_compress_level(6);
        ASSERT_EQ(ugc_insert_tagstruct(m.h, u"ZLIB", &fx_sample_entry, packed, 0x09), UGC_OK);
        ASSERT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    }
    pfa_set_compress_level(level);
    // Each round starts from these bytes, so one round's damage is not carried into the next.
    std::string original;
    {
        std::ifstream in(path, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Round 0 alters stored bytes in the file. Rounds 1 and 2 leave the file whole and change only
    // the entry in memory: its stored length, then its announced data length.
    for (int damage = 0; damage < 3; ++damage) {
        SCOPED_TRACE(damage);
        std::string text = original;
        int offset = 0, length = 0;
        {
            // From the second round on, the file still holds what the previous round wrote, but
            // only stream bytes were altered, so the table gives the same place.
            TagModel probe(path, 1);
            const ugc_toc_entry* e = ugc_find_tag(probe.h, u"ZLIB");
            ASSERT_NE(e, nullptr);
            // Entry offsets count from the banner, so toc_offset is added to index into the file's
            // bytes.
            offset = e->offset + probe.h->toc_offset;
            length = e->length;
        }
        // The first 6 stored bytes and the 2 of the zlib header stay intact. With offset 100 and
        // length 20, bytes 108, 111, 114 and 117 change.
        if (damage == 0)
            for (int i = offset + 6 + 2; i < offset + length; i += 3)
                text[static_cast<size_t>(i)] = static_cast<char>(text[i] ^ 0x33);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        TagModel r(path, 1);
        ugc_toc_entry* e = ugc_find_tag(r.h, u"ZLIB");
        ASSERT_NE(e, nullptr);
        // Keeps the 6 leading bytes and a third of the stream: a length of 306 becomes 106.
        if (damage == 1)
            e->length = 6 + (length - 6) / 3;
        if (damage == 2)
            e->data_length = 1000;
        auto* back = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
        std::memset(back, 0, sizeof *back);
        EXPECT_NE(ugc_read_tagstruct(r.h, back, u"ZLIB", &fx_sample_entry), UGC_OK);
        fx_free_sample(back);
        // -1 means no part is open, so the failed read has left the handle ready for the next tag.
        EXPECT_EQ(r.h->part_left, -1);
        back = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
        std::memset(back, 0, sizeof *back);
        EXPECT_EQ(ugc_read_tagstruct(r.h, back, u"PLAIN", &fx_sample_entry), UGC_OK);
        EXPECT_EQ(fx_compare(*plain, *back), "");
        fx_free_sample(back);
    }
    fx_free_sample(plain);
    fx_free_sample(packed);
    ugc_set_tag_compress(compress);
    ugc_set_tag_binary(binary);
}

}  // namespace tagzlibtest
