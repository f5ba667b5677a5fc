// The file handle: the layer's first-use set-up, the life cycle of a handle
// and its refusals, flag accessors, error names and the dump.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/notify.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_testloc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cttest::ReportCapture;
using pfatest::counters;
using pfatest::newTestHandle;
using pfatest::openMemory;

// Location types stay registered for the life of the process: the first
// allocation is looked at in a process of its own.
TEST(PfaHandle, FirstAllocationRegistersTheStandardTypesOnly) {
    cttest::inFreshProcess([&] {
        pfa* h = nullptr;
        ASSERT_EQ(pfa_alloc_kdx_file(&h), 0);
        // (Types 10 to 13 are the tests' own.)
        for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14})
            EXPECT_EQ(pfa_loc_type_registered(type),
                      type == PfaStdFilesystem || type == PfaUNC || type == PfaStdio ? 1 : 0)
                << type;
        EXPECT_EQ(pfa_alloc_kdx_file(nullptr), PFA_E_NOT_VALID);
        EXPECT_EQ(pfa_free_kdx_file(&h), 0);
    });
}

// Follows one record through its states: made by recycling a null handle, filled, recycled,
// cleared, recycled once more and freed. Recycling has to cope with a null, a valid and a cleared
// record alike.
TEST(PfaHandle, InitialStateAndRecycling) {
    pfa* h = nullptr;
    ASSERT_EQ(pfa_recycle_kdx_file(&h), 0);  // a null handle is allocated
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->magic, PFA_MAGIC);
    EXPECT_STREQ(h->text, "");
    // A field is a pair of offsets into the text, start and end. With an empty text both are 0, so
    // one sum covers the pair.
    for (auto& b : h->bounds)
        EXPECT_EQ(b[0] + b[1], 0);
    EXPECT_EQ(pfa_get_obj_type(h), PFA_TYPE_UNSET);
    EXPECT_EQ(pfa_get_version(h), 0);
    EXPECT_EQ(pfa_get_encode(h), -4);
    EXPECT_EQ(h->loc_type, PfaStdFilesystem);
    EXPECT_EQ(h->flags, 0);
    EXPECT_EQ(h->stream, nullptr);

    pfa_put_field(h, PFA_NAME, "part");
    // Set directly, past the field calls, so the recycle below has to reset these members as well
    // as the text.
    h->obj_type = 7;
    h->version = 3;
    ASSERT_EQ(pfa_recycle_kdx_file(&h), 0);
    EXPECT_STREQ(h->text, "");
    EXPECT_EQ(pfa_get_obj_type(h), PFA_TYPE_UNSET);
    EXPECT_EQ(pfa_get_version(h), 0);
    EXPECT_EQ(pfa_recycle_kdx_file(nullptr), PFA_E_NOT_VALID);

    // A cleared record answers as an invalid handle everywhere.
    EXPECT_EQ(pfa_clear(h), 0);
    // A fresh handle answered PFA_TYPE_UNSET, 0 and -4 to these three calls, so -1 tells an
    // invalid record from one whose values are merely unset.
    EXPECT_EQ(pfa_get_obj_type(h), -1);
    EXPECT_EQ(pfa_get_version(h), -1);
    EXPECT_EQ(pfa_get_encode(h), -1);
    EXPECT_EQ(pfa_clear(h), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_recycle_kdx_file(&h), 0);  // re-initialised without a clear
    EXPECT_EQ(pfa_is_valid(h), 1);
    EXPECT_EQ(pfa_free_kdx_file(&h), 0);
    EXPECT_EQ(h, nullptr);
}

// The two ways to give up a handle differ on null: free refuses it, dispose accepts it as nothing
// to do. Both refuse a cleared record and report it.
TEST(PfaHandle, FreeAndDisposeRefusals) {
    ReportCapture reports;
    pfa* none = nullptr;
    EXPECT_EQ(pfa_free_kdx_file(nullptr), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_free_kdx_file(&none), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_dispose(nullptr), 0);
    EXPECT_EQ(pfa_dispose(&none), 0);

    pfa* h = newTestHandle();
    // Clearing takes away the validity but not the memory, so h still points at a record that
    // neither call below will release.
    pfa_clear(h);
    EXPECT_EQ(pfa_free_kdx_file(&h), PFA_E_NOT_VALID);
    EXPECT_TRUE(reports.reported("pfa_free_kdx_file", "Not freeing invalid pfa at: "));
    EXPECT_EQ(pfa_dispose(&h), PFA_E_NOT_VALID);
    EXPECT_TRUE(reports.reported("pfa_dispose", "Not freeing invalid pfa at: "));
    pfa_recycle_kdx_file(&h);
    h->loc_type = pfatest::kTestType;

    // An open handle is not freed; dispose closes it first.
    openMemory(h, "abc");
    // The refusal must leave both the pointer and the stream as they were, or the caller could no
    // longer close the file.
    EXPECT_EQ(pfa_free_kdx_file(&h), PFA_E_NOT_ALLOWED);
    EXPECT_TRUE(reports.reported("pfa_free_kdx_file", "Attempting to free open file"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pfa_is_open(h), 1);

    // A close that fails keeps the handle allocated (closed all the same).
    const int closes = counters().closes;
    // This is the status the test location's close gives back. It is shared by later tests, so it
    // goes back to 0 straight after the call.
    counters().closeResult = PFA_E_CANT_WRITE;
    EXPECT_EQ(pfa_dispose(&h), PFA_E_CANT_WRITE);
    counters().closeResult = 0;
    EXPECT_EQ(counters().closes, closes + 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pfa_is_valid(h), 1);
    EXPECT_EQ(pfa_is_open(h), 0);
    // The handle is already closed, so this dispose frees it without a second close.
    EXPECT_EQ(pfa_dispose(&h), 0);
    EXPECT_EQ(h, nullptr);

    openMemory(h = newTestHandle(), "abc");
    EXPECT_EQ(pfa_dispose(&h), 0);
    EXPECT_EQ(h, nullptr);
    // Two closes since the count was noted: the one that failed and the one for this last handle.
    // The dispose of the already closed handle added none.
    EXPECT_EQ(counters().closes, closes + 2);
}

// Gives a handle fields, an attached string, an open stream and a mark, then looks at which of
// them reach the duplicate.
TEST(PfaHandle, DupCopiesFieldsAndAttachmentsButNotTheStream) {
    // Static because the copy callback below captures nothing: it can count in a static but could
    // not reach an ordinary local.
    static int copies = 0;
    int kind = -1;
    // The first callback deletes an attached string, the second makes a new one for a duplicated
    // handle. Each handle therefore owns its string and may be disposed of in either order.
    data_slot_register_once([](intptr_t data) { delete reinterpret_cast<std::string*>(data); },
                            [](intptr_t src, intptr_t* dst) {
                                ++copies;
                                *dst = reinterpret_cast<intptr_t>(
                                    new std::string(*reinterpret_cast<std::string*>(src)));
                            },
                            nullptr, &kind);
    pfa* h = newTestHandle();
    pfa_put_field(h, PFA_NAME, "bolt");
    pfa_put_field(h, PFA_EXT, "prt");
    *pfa_attachment_slot(h, kind, 1) = reinterpret_cast<intptr_t>(new std::string("hint"));
    openMemory(h, "data");
    h->flags |= PFA_F_MARK;

    pfa* copy = pfa_dup(h);
    ASSERT_NE(copy, nullptr);
    // Fields lie end to end in one text with nothing between them. The bounds separate them: the
    // name covers offsets 0 to 4, the extension 4 to 7.
    EXPECT_STREQ(copy->text, "boltprt");
    EXPECT_EQ(pfa_is_open(copy), 0);
    EXPECT_EQ(copy->stream, nullptr);
    EXPECT_EQ(pfa_has_mark_flag(copy), 1);
    EXPECT_EQ(copies, 1);
    intptr_t* slot = pfa_attachment_slot(copy, kind, 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*reinterpret_cast<std::string*>(*slot), "hint");
    // Equal strings at different addresses show a deep copy. With a shared pointer, disposing of
    // both handles would delete the same string twice.
    EXPECT_NE(*slot, *pfa_attachment_slot(h, kind, 0));

    EXPECT_EQ(pfa_dup(nullptr), nullptr);
    EXPECT_EQ(pfa_dispose(&copy), 0);
    EXPECT_EQ(pfa_dispose(&h), 0);
}

// One table drives three pairs of accessors that share a contract: get answers 0 or 1, put answers
// the value it replaces, and a null handle gives 0 from both.
TEST(PfaHandle, FlagAccessors) {
    struct Row {
        int (*get)(const pfa*);
        int (*put)(pfa*, int);
        int bit;
    };
    const Row rows[] = {{pfa_is_instance, pfa_put_instance_flag, PFA_F_INSTANCE},
                        {pfa_is_hidden, pfa_put_hidden_flag, PFA_F_HIDDEN},
                        {pfa_has_mark_flag, pfa_put_mark_flag, PFA_F_MARK}};
    pfa* h = newTestHandle();
    for (const Row& r : rows) {
        EXPECT_EQ(r.get(h), 0);
        EXPECT_EQ(r.put(h, 1), 0);  // the old bit
        EXPECT_EQ(r.get(h), 1);
        // The whole word is compared, so setting one flag must not touch another. Every row also
        // leaves the word at 0 for the next.
        EXPECT_EQ(h->flags, r.bit);
        EXPECT_EQ(r.put(h, 0), 1);
        EXPECT_EQ(h->flags, 0);
        EXPECT_EQ(r.get(nullptr), 0);
        EXPECT_EQ(r.put(nullptr, 1), 0);
    }

    // The remote answer: the location's (-1 when it has none) until cached.
    EXPECT_EQ(pfa_is_remote_mounted(h), -1);
    // Unlike the puts above, this one does not answer the old value: it gives 1 here and again
    // below, where the cached answer was 0.
    EXPECT_EQ(pfa_put_remote_mounted(h, 0), 1);
    EXPECT_EQ(pfa_is_remote_mounted(h), 0);
    EXPECT_EQ(pfa_put_remote_mounted(h, 1), 1);
    EXPECT_EQ(pfa_is_remote_mounted(h), 1);
    EXPECT_EQ(pfa_remote_mounted_cached(h), 1);
    // Two bits are needed: one holds the answer, the other says that it is known. Without the
    // second, a cached 0 would look like no answer at all.
    EXPECT_EQ(h->flags, PFA_F_REMOTE | PFA_F_REMOTE_KNOWN);

    EXPECT_EQ(pfa_is_location_type(h, pfatest::kTestType), 1);
    EXPECT_EQ(pfa_is_location_type(h, PfaStdFilesystem), 0);
    EXPECT_EQ(pfa_is_dir(h), 0);
    h->obj_type = PFA_TYPE_DIR;
    EXPECT_EQ(pfa_is_dir(h), 1);
    pfa_free_kdx_file(&h);
}

// Tries both ends of the named range, 0 and 19, and the codes just outside it, -1 and 20, which
// must get the fallback text and not an entry beyond the table.
TEST(PfaHandle, ErrorNames) {
    const struct {
        int code;
        const char* name;
    } rows[] = {{0, "PFA_E_NO_ERROR"},     {5, "PFA_E_QUIT"},          {9, "PFA_E_INVALID_INPUT"},
                {11, "PFA_E_NOT_VALID"},   {19, "PFA_E_NOT_CACHABLE"}, {20, "PFA_UNKNOWN_ERROR"},
                {-1, "PFA_UNKNOWN_ERROR"}, {21, "PFA_UNKNOWN_ERROR"}};
    for (const auto& r : rows)
        EXPECT_STREQ(pfa_error_name(r.code), r.name) << r.code;
}

TEST(PfaHandle, DumpPrintsTheUsedFieldsAndFollowsTheSubstitute) {
    cttest::CapturedOutput out;
    pfa* empty = newTestHandle();
    // The second argument is the directory to compare with. Passing the handle itself brings out
    // the first line of the text; the null passed further down leaves that line out.
    EXPECT_EQ(pfa_dump(empty, empty), 0);
    EXPECT_EQ(out.take(),
              "This file represents the Current Directory\n"
              "The used fields of this file are:\n"
              "      type: -4\n"
              "End of this file.\n\n");

    pfa* inner = newTestHandle();
    pfa_put_field(inner, PFA_LOC3, "/a/");
    pfa_put_field(inner, PFA_NAME, "x");
    pfa_put_field(inner, PFA_EXT, "prt");
    inner->version = 2;
    inner->obj_type = 5;
    openMemory(inner, "abc");
    pfa* outer = newTestHandle();
    pfa_put_field(outer, PFA_LOC1, "srv");
    // From here inner belongs to outer, so the test never disposes of it itself.
    pfatest::substitute(outer, inner);

    EXPECT_EQ(pfa_dump(outer, nullptr), 0);
    EXPECT_EQ(out.take(),
              "The used fields of this file are:\n"
              "      loc1: srv\n"
              "      type: -4\n"
              "Substitute stream will be displayed below.\n"
              "End of this file.\n\n"
              "The used fields of this file are:\n"
              "      loc3: /a/\n"
              "      name: x\n"
              "       ext: prt\n"
              "   version:  2\n"
              "      type: 5\n"
              "memory stream at 0\n"
              "End of this file.\n\n");
    // Disposing of the outer handle closes and frees the substitute.
    EXPECT_EQ(pfa_dispose(&outer), 0);
    EXPECT_EQ(pfa_dispose(&empty), 0);
}

}  // namespace
