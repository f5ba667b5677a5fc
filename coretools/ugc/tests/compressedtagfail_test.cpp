// A compressed tag whose write fails anywhere, its last compressed piece
// included, is no insertion: the call answers a failure, the model is byte
// for byte as it was, and ugc_close_edit answers 0. Each write of the file
// layer during the insertion is failed in turn (one write, EIO); an
// insertion that answers 0 reads back.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_testutil.h"
#include "ugc_childlimit.h"
#include "ugc_filewrite.h"
#include "ugc_fixture.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

// One namespace for the whole file: test sources compile in batches.
namespace compressedtagfailtest {

using namespace ugctest;

constexpr int kModelType = 49;

ugc_file* openEdit(const std::string& path) {
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* h = file ? ugc_pfa_open_edit(file, kModelType, 0) : nullptr;
    pfa_dispose(&file);
    return h;
}

ugc_file* openInput(const std::string& path) {
    pfa* file = pfa_new_from_name(path.c_str());
    ugc_file* h =
        file ? ugc_pfa_open_input(file, kModelType, nullptr, nullptr, nullptr, nullptr) : nullptr;
    pfa_dispose(&file);
    return h;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file layer's write method of plain files, counted while armed; the
// call numbered gFailAt (from 0) fails as an I/O error does.
ugctest::FileWrite gFileWrite = nullptr;
bool gArmed = false;
int gWrites = 0;
int gFailAt = -1;

int countedFileWrite(pfa* h, pfa_stream* stream, void* data, int len, int flags) {
    if (gArmed && len > 0 && gWrites++ == gFailAt) {
        errno = EIO;
        return PFA_E_ERROR;
    }
    return gFileWrite(h, stream, data, len, flags);
}

// The file layer's write method replaced for the rest of the (forked)
// process, in every location type that writes through it.
void replaceFileWrite() { gFileWrite = ugctest::replaceFileWrite(&countedFileWrite); }

class UgcCompressedTagFail : public ::testing::Test {
protected:
    void SetUp() override {
        mCompress = ugc_get_tag_compress();
        mBinary = ugc_get_tag_binary();
        mFlag = pfa_get_compress_flag();
        mLevel = pfa_get_compress_level();
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        pfa_set_compress_flag(0);
        pfa_set_compress_level(0);
        ugc_clear_write_failed();
        mOld = fx_build_sample(nullptr, 7);
        mNew = fx_build_sample(nullptr, 8);
        ASSERT_EQ(xar_resize(&mNew->xar, 3000), 0);
        for (int k = 0; k < 3000; ++k)
            mNew->xar[k] = k % 17;
    }
    void TearDown() override {
        fx_free_sample(mOld);
        fx_free_sample(mNew);
        ugc_set_tag_compress(mCompress);
        ugc_set_tag_binary(mBinary);
        pfa_set_compress_flag(mFlag);
        pfa_set_compress_level(mLevel);
        ugc_clear_write_failed();
    }
    int mCompress = 0, mBinary = 0, mFlag = 0, mLevel = 0;
    FxSample* mOld = nullptr;
    FxSample* mNew = nullptr;
    cttest::TempDir mDir;
};

// In a forked child (the file layer's write stays replaced there): the
// insertion once with nothing failing, its writes counted, then once with
// each of them failing in turn. The child's text names every wrong answer.
TEST_F(UgcCompressedTagFail, AFailedWriteOfACompressedTagFailsItsInsertion) {
    const std::string path = mDir.file("model.prt");
    {
        ugc_file* h = ugc_open_output_named_ex(path.c_str(), kModelType, UGC_CURRENT_VERSION, 0,
                                               nullptr, nullptr, 0, 1, 1);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(ugc_insert_tagstruct(h, u"OLD", &fx_sample_entry, mOld, 0x0A), UGC_OK);
        ASSERT_EQ(ugc_close_output(h), 0);
    }
    const std::string before = readFile(path);
    const std::string bytes(20000, 'b');
    struct Kind {
        const char* what;
        bool binary;
    };
    for (const Kind& k :
         {Kind{"a compressed structure tag", false}, Kind{"a compressed binary tag", true}}) {
        SCOPED_TRACE(k.what);
        const std::string out = inForkedChild([&]() -> std::string {
            replaceFileWrite();
            // The insertion with the write numbered failAt failing (-1:
            // none), its answer; the close's in *closed.
            auto insert = [&](int failAt, int* closed) {
                writeFile(path, before);
                ugc_file* h = openEdit(path);
                if (!h)
                    return -999;
                gWrites = 0;
                gFailAt = failAt;
                gArmed = true;
                const int answer =
                    k.binary ? ugc_write_binary_tag_low(h, u"NEW", bytes.data(),
                                                        static_cast<int>(bytes.size()), 0,
                                                        UGC_TAG_COMPRESS)
                             : ugc_insert_tagstruct(h, u"NEW", &fx_sample_entry, mNew,
                                                    UGC_TAG_COMPRESS | UGC_TAG_NO_COMPACT);
                gArmed = false;
                *closed = ugc_close_edit(h);
                return answer;
            };
            // "OLD same", "NEW same", "NEW absent", or what was read.
            auto readBack = [&](const wchar16* name, const FxSample* want) -> std::string {
                ugc_file* r = openInput(path);
                if (!r)
                    return "no open";
                std::string said;
                if (!ugc_find_tag(r, name)) {
                    said = "absent";
                } else if (k.binary && want == mNew) {
                    std::string back(30000, '\0');
                    const int got = ugc_read_binary_tag_low(r, name, back.data(), 30000, 0);
                    said = got == static_cast<int>(bytes.size()) &&
                                   back.substr(0, bytes.size()) == bytes
                               ? "same"
                               : "read " + std::to_string(got);
                } else {
                    auto* got = static_cast<FxSample*>(memmgr_getmem(nullptr, sizeof(FxSample)));
                    std::memset(got, 0, sizeof *got);
                    const int status = ugc_read_tagstruct(r, got, name, &fx_sample_entry);
                    said = status != 0                       ? "status " + std::to_string(status)
                           : fx_compare(*want, *got).empty() ? "same"
                                                             : "differs";
                    fx_free_sample(got);
                }
                ugc_close_input(r);
                return said;
            };
            std::string wrong;
            int closed = 0;
            const int clean = insert(-1, &closed);
            const int writes = gWrites;
            if (clean != 0 || closed != 1 || readBack(u"NEW", mNew) != "same")
                return "the clean insertion failed";
            {
                ugc_file* r = openInput(path);
                const ugc_toc_entry* e = r ? ugc_find_tag(r, u"NEW") : nullptr;
                const bool compressed = e && (e->flags & 7) != 1;
                if (r)
                    ugc_close_input(r);
                if (!compressed)
                    return "the tag was not compressed";
            }
            for (int failAt = 0; failAt < writes; ++failAt) {
                const int answer = insert(failAt, &closed);
                const std::string at = "write " + std::to_string(failAt) + " of " +
                                       std::to_string(writes) + ": insertion " +
                                       std::to_string(answer) + ", close " +
                                       std::to_string(closed) + ": ";
                if (readBack(u"OLD", mOld) != "same")
                    wrong += at + "OLD " + readBack(u"OLD", mOld) + "; ";
                const std::string fresh = readBack(u"NEW", mNew);
                if (answer == UGC_OK) {
                    if (closed != 1 || fresh != "same")
                        wrong += at + "NEW " + fresh + "; ";
                } else if (closed != 0 || fresh != "absent" || readFile(path) != before) {
                    wrong += at + "NEW " + fresh +
                             (readFile(path) == before ? "" : ", the model changed") + "; ";
                }
                ugc_clear_write_failed();
            }
            return std::to_string(writes) + " writes; " + wrong;
        });
        EXPECT_EQ(out.find("; ") + 2, out.size()) << out;
        EXPECT_NE(out.find(" writes; "), std::string::npos) << out;
    }
}

}  // namespace compressedtagfailtest
