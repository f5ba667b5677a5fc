// The container handle: a fresh handle's values, every accessor's answer for
// no handle and for a released one, release and disposal, the in-place update
// test, the file name, the name-stack dump, and the rule that an invalid
// handle never passes for success.

#include "coretools/ugc.h"

#include "coretools/pfa.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_reports.h"
#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Frees a handle in either state. ugc_dispose refuses a handle that ugc_free has already released,
// so such a block goes straight back through rlsmem. A test can therefore release its handle
// itself and still leave the memory to the unique_ptr.
struct HandleDeleter {
    void operator()(ugc_file* h) const {
        if (ugc_is_valid(h))
            ugc_dispose(&h, 1);
        else
            rlsmem(h);
    }
};

// Pins the defaults other code starts from: -1 marks "nothing yet" for the level, part and object
// type fields, while the counters and modes start at 0. The flags are compared whole, so one more
// default flag fails here.
TEST(UgcHandle, FreshHandleInitialValues) {
    ugc_file* h = nullptr;
    ASSERT_EQ(ugc_alloc_handle(&h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->level, -1);
    EXPECT_EQ(h->part_left, -1);
    EXPECT_EQ(h->part_size, -1);
    EXPECT_EQ(h->obj_type, -1);
    EXPECT_EQ(h->file_type, 0);
    EXPECT_EQ(h->data_format, 0);
    EXPECT_EQ(h->hex_doubles, 0);
    EXPECT_EQ(h->write_failed, 0);
    EXPECT_EQ(h->write_version, 0);
    EXPECT_EQ(h->paused, 0);
    EXPECT_EQ(h->flags, UGC_WRITE_END);
    EXPECT_EQ(h->magic, UGC_MAGIC);
    EXPECT_EQ(std::u16string(h->title_text), u"NULL");
    EXPECT_EQ(h->pool, memmgr_for_current_thread());
    // The pool is checked twice: as recorded in the handle, and as the real owner of the handle's
    // own memory block.
    EXPECT_EQ(getmem_area_find_memmgr(h), memmgr_for_current_thread());
    EXPECT_EQ(h->pfa, nullptr);
    EXPECT_EQ(h->toc, nullptr);
    EXPECT_EQ(h->buf, nullptr);
    EXPECT_EQ(h->fopen_mode[0], '\0');
    EXPECT_TRUE(ugc_is_valid(h));
    EXPECT_EQ(ugc_dispose(&h, 1), 0);
    EXPECT_EQ(h, nullptr);
}

TEST(UgcHandle, HandleOfAnotherThreadTakesThatThreadsPool) {
    ugc_file* h = nullptr;
    btkMemMgr* threadPool = nullptr;
    // The join comes before the main thread reads h and threadPool, so both writes are finished.
    // The allocation's result is not checked in the thread; the null check after the join catches
    // a failure.
    std::thread([&] {
        ugc_alloc_handle(&h);
        threadPool = memmgr_for_current_thread();
    }).join();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ugc_get_pool(h), threadPool);
    EXPECT_NE(ugc_get_pool(h), memmgr_for_current_thread());
    // The allocating thread has ended by now, so this disposal also needs the handle's memory to
    // outlast that thread.
    EXPECT_EQ(ugc_dispose(&h, 0), 0);
}

TEST(UgcHandle, AllocFileGivesAHandleWithAPfa) {
    ugc_file* h = nullptr;
    ASSERT_EQ(ugc_alloc_file(&h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(pfa_is_valid(h->pfa));
    EXPECT_EQ(ugc_get_pfa(h), h->pfa);
    EXPECT_EQ(ugc_dispose(&h, 1), 0);
    EXPECT_EQ(ugc_alloc_handle(nullptr), UGC_E_INVALID);
}

// One row per accessor: its answer on a live handle set up by `prepare`, and
// its answer without a valid handle.
struct AccessorRow {
    const char* name;
    std::function<void(ugc_file*)> prepare;
    // Every answer is widened to intptr_t so that numbers, yes/no results and pointers fit one
    // table; a null pointer becomes 0.
    std::function<intptr_t(ugc_file*)> call;
    intptr_t live;
    // Expected both for a null handle and for one whose mark ugc_free has cleared.
    intptr_t invalid;
};

// Where a row prepares a field, its live answer differs from the invalid one, so a getter that
// ignored the handle would fail. The setter rows for the user value and write version expect the
// previous value: with 3 stored, setting 8 answers 3.
std::vector<AccessorRow> accessorRows() {
    return {
        {"version", [](ugc_file* h) { h->version = 1420; },
         [](ugc_file* h) { return intptr_t{ugc_get_version(h)}; }, 1420, -1},
        {"uobjid", [](ugc_file* h) { h->uobjid = 77; },
         [](ugc_file* h) { return intptr_t{ugc_get_uobjid(h)}; }, 77, -1},
        {"header_aux", [](ugc_file* h) { h->header_aux = 5; },
         [](ugc_file* h) { return intptr_t{ugc_get_header_aux(h)}; }, 5, -1},
        {"file_type", [](ugc_file* h) { h->file_type = 2; },
         [](ugc_file* h) { return intptr_t{ugc_get_file_type(h)}; }, 2, -1},
        {"obj_type", [](ugc_file* h) { h->obj_type = 16; },
         [](ugc_file* h) { return intptr_t{ugc_get_obj_type(h)}; }, 16, -1},
        {"name (none)", [](ugc_file*) {},
         [](ugc_file* h) { return reinterpret_cast<intptr_t>(ugc_get_name(h)); }, 0, 0},
        {"fopen_mode", [](ugc_file* h) { std::strcpy(h->fopen_mode, "rb"); },
         [](ugc_file* h) {
             // Turns the returned text into a number: 1 when it starts with "rb", 0 for other text
             // and -7 for a null pointer, so a missing answer can't be mistaken for a wrong one.
             const char* m = ugc_get_fopen_mode(h);
             return m ? intptr_t{m[0] == 'r' && m[1] == 'b'} : intptr_t{-7};
         },
         1, -7},
        {"meta only", [](ugc_file* h) { h->data_format = 2; },
         [](ugc_file* h) { return intptr_t{ugc_is_meta_only(h)}; }, 1, 0},
        {"no file", [](ugc_file* h) { h->data_format = 1; },
         [](ugc_file* h) { return intptr_t{ugc_has_no_file(h)}; }, 1, 0},
        {"pfa (none)", [](ugc_file*) {},
         [](ugc_file* h) { return reinterpret_cast<intptr_t>(ugc_get_pfa(h)); }, 0, 0},
        {"tag control", [](ugc_file* h) { h->flags |= UGC_TAG_CONTROL; },
         [](ugc_file* h) { return intptr_t{ugc_uses_tag_control(h)}; }, 1, 0},
        {"writing", [](ugc_file* h) { h->flags |= UGC_WRITING_STRUCT; },
         [](ugc_file* h) { return intptr_t{ugc_is_writing(h)}; }, 1, 0},
        {"line too long", [](ugc_file* h) { h->line_too_long = 1; },
         [](ugc_file* h) { return intptr_t{ugc_get_line_too_long(h)}; }, 1, 0},
        {"status", [](ugc_file* h) { h->status = 99; },
         [](ugc_file* h) { return intptr_t{ugc_get_status(h)}; }, 99, 92},
        {"set status", [](ugc_file*) {}, [](ugc_file* h) { return intptr_t{ugc_set_status(h, 4)}; },
         1, 0},
        {"user value", [](ugc_file* h) { h->user_value = 12; },
         [](ugc_file* h) { return intptr_t{ugc_get_user_value(h)}; }, 12, 0},
        {"set user value", [](ugc_file* h) { h->user_value = 3; },
         [](ugc_file* h) { return intptr_t{ugc_set_user_value(h, 8)}; }, 3, 0},
        {"set write version", [](ugc_file* h) { h->write_version = 1400; },
         [](ugc_file* h) { return intptr_t{ugc_set_write_version(h, 1420)}; }, 1400, -1},
        {"op info", [](ugc_file*) {},
         [](ugc_file* h) { return reinterpret_cast<intptr_t>(ugc_get_op_info(h)); }, 0, 0},
        {"pool", [](ugc_file*) {},
         [](ugc_file* h) { return intptr_t{ugc_get_pool(h) == memmgr_for_current_thread()}; }, 1,
         0},
        {"transcode", [](ugc_file* h) { h->xcode_on = 1; },
         [](ugc_file* h) { return intptr_t{ugc_get_transcode(h)}; }, 1, 0},
        {"neutral data (no pfa)", [](ugc_file*) {},
         [](ugc_file* h) { return intptr_t{ugc_can_put_neutral_data(h)}; }, 0, 0},
        {"tag hints (no pfa)", [](ugc_file*) {},
         [](ugc_file* h) { return intptr_t{ugc_supports_tag_hints(h)}; }, 0, 0},
        {"put tag hints (no pfa)", [](ugc_file*) {},
         [](ugc_file* h) { return intptr_t{ugc_put_tag_hints(h, 0, nullptr)}; }, 100, 100},
        {"toc geometry (no toc)", [](ugc_file*) {},
         [](ugc_file* h) { return intptr_t{ugc_toc_geometry_known(h)}; }, 0, 0},
        {"update in place (no pfa)", [](ugc_file*) {},
         [](ugc_file* h) { return intptr_t{ugc_can_update_in_place(h)}; }, 0, 0},
        {"data version", [](ugc_file* h) { h->version = 958; },
         [](ugc_file* h) { return intptr_t{ugc_data_version_ok(h)}; }, 1, 0},
        {"valid", [](ugc_file*) {}, [](ugc_file* h) { return intptr_t{ugc_is_valid(h)}; }, 1, 0},
    };
}

// Each row gets a handle of its own, so what one row prepares can't reach the next.
TEST(UgcHandle, AccessorsOnLiveNullAndReleasedHandles) {
    for (const AccessorRow& row : accessorRows()) {
        SCOPED_TRACE(row.name);
        ugc_file* h = nullptr;
        ASSERT_EQ(ugc_alloc_handle(&h), 0);
        row.prepare(h);
        // The live call is made just once because setter rows change the handle: a second call of
        // "set user value" would answer 8 instead of 3.
        EXPECT_EQ(row.call(h), row.live);
        EXPECT_EQ(row.call(nullptr), row.invalid);
        // ugc_free answers 1 for success, clears the mark and leaves the block itself allocated.
        // That is why the mark can still be read and the accessor called again below, and why
        // rlsmem must end the row.
        EXPECT_EQ(ugc_free(h), 1);
        EXPECT_EQ(h->magic, 0);
        EXPECT_EQ(row.call(h), row.invalid);
        rlsmem(h);
    }
}

TEST(UgcHandle, AccessorEdgeCases) {
    ugc_file* h = nullptr;
    ASSERT_EQ(ugc_alloc_handle(&h), 0);
    std::unique_ptr<ugc_file, HandleDeleter> hold(h);
    // A negative write version is refused and changes nothing.
    h->write_version = 17;
    EXPECT_EQ(ugc_set_write_version(h, -2), -1);
    EXPECT_EQ(h->write_version, 17);
    // Zero is accepted, unlike a negative version, and the answer 17 shows that the refused call
    // left the old value in place.
    EXPECT_EQ(ugc_set_write_version(h, 0), 17);
    EXPECT_EQ(h->write_version, 0);
    // Meta-only files are not data files whatever their version.
    h->version = 1420;
    h->data_format = 2;
    EXPECT_EQ(ugc_data_version_ok(h), 0);
    // The field mode has to go back to 0 first, or the next refusal could come from the mode
    // instead of the version. 957 lies just below 958, which the accessor table expects to pass.
    h->data_format = 0;
    h->version = 957;
    EXPECT_EQ(ugc_data_version_ok(h), 0);
    // With a copy name the file's own pfa is unknown unless it was kept.
    ASSERT_EQ(pfa_alloc_kdx_file(&h->pfa), 0);
    EXPECT_EQ(ugc_get_pfa(h), h->pfa);
    // Taken from the handle's pool, as the handle still holds this name when it is disposed of.
    h->temp_copy_name = static_cast<char*>(memmgr_getmem(h->pool, 8));
    EXPECT_EQ(ugc_get_pfa(h), nullptr);
    ASSERT_EQ(pfa_alloc_kdx_file(&h->orig_pfa), 0);
    EXPECT_EQ(ugc_get_pfa(h), h->orig_pfa);
    // A file with a pfa and field mode 1 has a file.
    h->data_format = 1;
    // The accessor table has the opposite case: the same mode without a pfa answers 1.
    EXPECT_EQ(ugc_has_no_file(h), 0);
    EXPECT_EQ(ugc_is_family_type(50), 1);
    EXPECT_EQ(ugc_is_family_type(51), 1);
    EXPECT_EQ(ugc_is_family_type(52), 0);
}

// Starts from a handle that passes, then breaks one condition at a time and mends it again.
TEST(UgcHandle, UpdateInPlaceNeedsEveryCondition) {
    ugc_file* h = nullptr;
    ASSERT_EQ(ugc_alloc_file(&h), 0);
    std::unique_ptr<ugc_file, HandleDeleter> hold(h);
    cttest::TempDir dir;
    ASSERT_EQ(pfa_parse_name(h->pfa, 1, dir.file("model.prt").c_str()), 0);
    h->version = 1420;
    // The table lives on the stack and the handle only borrows it, so the test has to detach it
    // before the handle is disposed of.
    ugc_toc toc{};
    toc.block_count = 1;
    toc.blocks = static_cast<ugc_toc_block*>(xar_alloc(1, sizeof(ugc_toc_block), 1));
    toc.blocks[0].line_count = 4;
    toc.blocks[0].line_len = 81;
    toc.entries = static_cast<ugc_toc_entry*>(xar_alloc(1, sizeof(ugc_toc_entry), 8));
    h->toc = &toc;
    EXPECT_EQ(ugc_toc_geometry_known(h), 1);
    EXPECT_EQ(ugc_can_update_in_place(h), 1);

    struct Row {
        const char* what;
        std::function<void()> spoil;
        std::function<void()> restore;
    };
    char name[] = "copy";
    // The lambdas capture by reference and act on the one shared handle and table. The first row
    // also fixes the version limit: 959 is refused and 960 accepted, and the later rows run with
    // 960.
    const std::vector<Row> rows = {
        {"old version", [&] { h->version = 959; }, [&] { h->version = 960; }},
        {"local copy", [&] { h->local_copy_name = name; }, [&] { h->local_copy_name = nullptr; }},
        {"temp copy", [&] { h->temp_copy_name = name; }, [&] { h->temp_copy_name = nullptr; }},
        {"compressed tag", [&] { h->tag_compressed = 1; }, [&] { h->tag_compressed = 0; }},
        {"no toc", [&] { h->toc = nullptr; }, [&] { h->toc = &toc; }},
        {"no block", [&] { toc.block_count = 0; }, [&] { toc.block_count = 1; }},
        {"no line", [&] { toc.blocks[0].line_count = 0; }, [&] { toc.blocks[0].line_count = 4; }},
        {"no entry", [&] { xar_resize(&toc.entries, 0); }, [&] { xar_resize(&toc.entries, 1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.spoil();
        EXPECT_EQ(ugc_can_update_in_place(h), 0);
        row.restore();
        // Passing again after each repair proves that the next row's refusal comes from its own
        // change and not from one left behind.
        EXPECT_EQ(ugc_can_update_in_place(h), 1);
    }
    toc.blocks[0].line_len = 0;
    EXPECT_EQ(ugc_toc_geometry_known(h), 0);
    // Locals are destroyed in reverse order, so toc is gone before hold disposes of the handle;
    // without this line the handle would still point at it. The checks since the table was
    // attached are EXPECTs, which let a failing test reach this cleanup.
    h->toc = nullptr;
    xar_free(&toc.blocks);
    xar_free(&toc.entries);
}

TEST(UgcHandle, FileNameOfTheStandardFileSystem) {
    ugc_file* h = nullptr;
    ASSERT_EQ(ugc_alloc_file(&h), 0);
    std::unique_ptr<ugc_file, HandleDeleter> hold(h);
    // Filled beforehand so that a call which writes nothing is noticed.
    char out[1024] = "stale";
    cttest::TempDir dir;
    const std::string path = dir.file("model.prt");
    ASSERT_EQ(pfa_parse_name(h->pfa, 1, path.c_str()), 0);
    EXPECT_EQ(ugc_get_file_name(h, out), 1);
    char expected[1024];
    pfa_get_file_name(h->pfa, 62, expected);
    EXPECT_STREQ(out, expected);
    // Equality alone would also hold for two empty texts, so the name itself is looked for as
    // well.
    EXPECT_NE(std::string(out).find("model.prt"), std::string::npos) << out;
    std::strcpy(out, "stale");
    // Without a handle the call answers 0 but still empties the buffer, so a caller doesn't go on
    // with an old name.
    EXPECT_EQ(ugc_get_file_name(nullptr, out), 0);
    EXPECT_STREQ(out, "");
}

TEST(UgcHandle, ReleaseClearsTheMarkAndAnInvalidHandleNeverLooksLikeSuccess) {
    cttest::ReportCapture reports;
    ugc_file* h = nullptr;
    ASSERT_EQ(ugc_alloc_handle(&h), 0);
    h->file_name = static_cast<wchar16*>(memmgr_getmem(h->pool, UGC_FILE_NAME_UNITS * 2));
    h->header_line = static_cast<char*>(memmgr_getmem(h->pool, 40));
    std::strcpy(h->fopen_mode, "wb+");
    // A paused file is only reported: the release still goes through and answers 1.
    h->paused = 1;
    EXPECT_EQ(ugc_free(h), 1);
    EXPECT_TRUE(reports.reported("ugc_free", "file is paused"));
    EXPECT_EQ(h->file_name, nullptr);
    EXPECT_EQ(h->header_line, nullptr);
    EXPECT_EQ(h->fopen_mode[0], '\0');
    EXPECT_FALSE(ugc_is_valid(h));
    // Released again, or never valid: 92, which is not the success value 1.
    EXPECT_EQ(ugc_free(h), UGC_E_INVALID);
    EXPECT_EQ(ugc_free(nullptr), UGC_E_INVALID);
    EXPECT_NE(ugc_free(h), 1);
    // Disposal of a released handle reports and leaves the pointer alone.
    ugc_file* stale = h;
    // The copy lets the test see that a refused disposal doesn't null the caller's pointer, while
    // h keeps the block for the final rlsmem.
    EXPECT_EQ(ugc_dispose(&stale, 1), UGC_E_INVALID);
    EXPECT_TRUE(reports.reported("ugc_dispose", "invalid file"));
    EXPECT_EQ(stale, h);
    EXPECT_EQ(ugc_dispose(nullptr, 0), UGC_E_INVALID);
    rlsmem(h);
}

TEST(UgcHandle, DumpPrintsTheRegisteredHandlesNameStack) {
    cttest::CapturedOutput out;
    ugc_file* h = nullptr;
    ASSERT_EQ(ugc_alloc_handle(&h), 0);
    std::unique_ptr<ugc_file, HandleDeleter> hold(h);
    ugc_dump_name_stack();
    // Nothing is printed before a handle is registered, so this expects that no earlier test in
    // the process left a live one registered.
    EXPECT_EQ(out.take(), "");
    static const char* const names[3] = {"top", "middle", "leaf"};
    // Owns the texts the name stack points to. The vector keeps its size from here on, and each
    // pointer is taken after the insert, which could move the text.
    std::vector<std::string> deep(40);
    for (int i = 0; i < 40; ++i) {
        deep[i] = std::to_string(i);
        deep[i].insert(0, 1, 'n');
        h->name_stack[i] = i < 3 ? names[i] : deep[i].c_str();
    }
    h->name_depth = 3;
    ugc_set_dump_handle(h);
    ugc_dump_name_stack();
    // Each name is indented by its depth: none for the first, one space for the second, two for
    // the third.
    EXPECT_EQ(out.take(), "top\n middle\n  leaf\n");
    h->name_depth = 40;
    ugc_dump_name_stack();
    const std::string text = out.take();
    // The indent stops growing at 32 spaces: n39 sits at depth 39 but gets 32, and no run of 33
    // spaces may appear anywhere.
    EXPECT_NE(text.find(std::string(32, ' ') + "n39\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(33, ' ')), std::string::npos);
    // A released handle is no longer dumped.
    ugc_free(h);
    ugc_dump_name_stack();
    EXPECT_EQ(out.take(), "");
}

}  // namespace
