// Location types: the registry's refusals and their reports, dispatch on the
// in-memory test type, substitute streams, missing methods and streams, the
// per-type and hand-written dispatchers, and the thin operations' defaults.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_testloc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cttest::ReportCapture;
using pfatest::newTestHandle;
using pfatest::openMemory;

int answer7(pfa*) { return 7; }
int versioning6(pfa*) { return 6; }
// The answer depends on the method number alone, so it can contradict what is registered, and a
// test can see whether the type's own method or the table decides.
int supportsOnlyOdd(pfa*, int method) { return method % 2; }
int perType(void* a, void* b) { return *static_cast<int*>(a) + *static_cast<int*>(b); }
// Writes x into the stream it is given, so the caller chooses whether the scratch stream changes:
// with 0 no report is expected, with 5 one is.
int changesScratch(pfa*, pfa_stream* stream, pfa*, int x, int, int, void*, void*, void*) {
    stream->handle = x;
    return 3;
}
// The factor 1000 keeps the two bytes apart and shows their order: 'a' and 'z' give 97 * 1000 +
// 122 = 97122, while swapped streams would give 122097.
int twoStreams(pfa*, pfa_stream* a, pfa*, pfa_stream* b, void*, void*) {
    return pfatest::memFgetc(nullptr, a) * 1000 + pfatest::memFgetc(nullptr, b);
}

// Type 12 with a few methods, registered once per process.
void registerSecondType() {
    // A type can be set up only once per process, and several tests need this one, so a static
    // initializer runs the body on the first call only. EXPECT is used because the lambda returns
    // a value, which ASSERT does not allow.
    static bool done = [] {
        pfatest::registerTestLocation();
        // Methods can be registered only while the registry is open for their type: set-up with
        // the type opens it and set-up with 0 closes it. Leaving it open would break the tests
        // that expect a closed registry.
        EXPECT_EQ(pfa_loc_register_setup(PfaIdeas), 1);
        pfa_loc_method_register(PfaIdeas, PfaLocGetVersioning, PLM_CALL_F,
                                pfaloc_entry_of(versioning6));
        pfa_loc_method_register(PfaIdeas, PfaLocSupportsMethod, PLM_CALL_FI,
                                pfaloc_entry_of(supportsOnlyOdd));
        pfa_loc_method_register(PfaIdeas, PfaTopLevelFolders, PLM_CALL_PP,
                                pfaloc_entry_of(perType));
        pfa_loc_method_register(PfaIdeas, PfaDirGetEntryInfo, PLM_CALL_FLFIIIPPP,
                                pfaloc_entry_of(changesScratch));
        pfa_loc_method_register(PfaIdeas, PfaCopyThruCookie, PLM_CALL_FLFLPP,
                                pfaloc_entry_of(twoStreams));
        pfa_loc_method_register(PfaIdeas, PfaDeleteFile, PLM_CALL_F, pfaloc_entry_of(answer7));
        // PfaMakeDir is here to be taken out again by the calling-sequence test. PfaFgetc,
        // PfaFlushFile, PfaReadFile and PfaRemoveDir are left out on purpose for the tests: adding
        // them would change what those expect.
        pfa_loc_method_register(PfaIdeas, PfaMakeDir, PLM_CALL_F, pfaloc_entry_of(answer7));
        EXPECT_EQ(pfa_loc_register_setup(0), 1);
        return true;
    }();
    (void)done;
}

TEST(PfaLocations, DescriptorsMatchTheCatalogue) {
    // Facts of the catalogue, written down independently of its table.
    const struct {
        // Methods are given as plain numbers, not enumerators, so a shifted enumeration or a
        // reordered table shows up as a wrong name.
        int method;
        const char* name;
        const char* code;
        // The stream flag does not follow from the calling sequence: PfaCloseFile takes a stream
        // yet has 0, and PfaDirRlsEntryInfo takes none in its code yet has 1.
        int stream;
    } rows[] = {{0, "PfaDeviceIdx", "PLM_CALL_F", 0},
                {3, "PfaClaimLocation", "PLM_CALL_FPPP", 0},
                {4, "PfaGetLocationString", "PLM_CALL_FPPS", 0},
                {10, "PfaFopen", "PLM_CALL_FLPPIPII", 1},
                {11, "PfaCloseFile", "PLM_CALL_FL", 0},
                {23, "PfaCopyThruCookie", "PLM_CALL_FLFLPP", 1},
                {45, "PfaTopLevelFolders", "PLM_CALL_PP", 0},
                {59, "PfaDirGetEntryInfo", "PLM_CALL_FLFIIIPPP", 1},
                {60, "PfaDirRlsEntryInfo", "PLM_CALL_FP", 1},
                {92, "PfaDirGetCategoriesForType", "PLM_CALL_FIIIPP", 0},
                {94, "PfaWildcardSearch", "PLM_CALL_FPP", 0}};
    for (const auto& r : rows) {
        EXPECT_STREQ(pfa_loc_method_descs[r.method].name, r.name);
        EXPECT_STREQ(pfa_loc_code_name(pfa_loc_method_descs[r.method].code), r.code);
        EXPECT_EQ(pfa_loc_method_descs[r.method].stream, r.stream) << r.name;
    }
    // The rows above are only a sample. The total over the whole table also catches a flag changed
    // in a method they do not list.
    int streamMethods = 0;
    for (const auto& d : pfa_loc_method_descs)
        streamMethods += d.stream;
    EXPECT_EQ(streamMethods, 26);
    EXPECT_STREQ(pfa_loc_type_name(PfaSandbox), "PfaSandbox");
    EXPECT_EQ(pfa_loc_type_name(14), nullptr);
    EXPECT_STREQ(pfa_loc_code_name(35), "PLM_CALL_FIIIPP");
}

TEST(PfaLocations, RegistryRefusals) {
    registerSecondType();
    ReportCapture reports;
    const struct {
        // Each refusal is wrapped in a function so that it runs inside the loop, next to the check
        // of its own report. The rows rely on the registry being closed when they start, as
        // registerSecondType leaves it.
        std::function<int()> act;
        int result;
        const char* name;
        const char* text;
    } rows[] = {
        {[] { return pfa_loc_register_setup(0); }, 0, "pfa_loc_register_setup",
         "closing unopened registry"},
        {[] { return pfa_loc_register_setup(15); }, 0, "pfa_loc_register_setup",
         "invalid type index 15"},
        {[] { return pfa_loc_register_setup(PfaIdeas); }, 0, "pfa_loc_register_setup",
         "type PfaIdeas (12) already registered"},
        {[] { return pfa_loc_register_append(11); }, 0, "pfa_loc_register_append",
         "type index 11 not registered"},
        {[] { return pfa_loc_register_append(0); }, 0, "pfa_loc_register_append",
         "invalid type index 0"},
        {[] {
             // Method registration returns nothing, so the 0 is only there to fit the table; the
             // refusal itself shows in the report. NoLocation is how the report names a closed
             // registry.
             pfa_loc_method_register(PfaIdeas, PfaFgetc, PLM_CALL_FL, pfaloc_entry_of(answer7));
             return 0;
         },
         0, "pfa_loc_method_register", "registry open for type NoLocation, not type PfaIdeas"},
        {[] { return pfa_loc_type_inherit_method(PfaIdeas, PfaSandbox, PfaFgetc); }, 0,
         "pfa_loc_type_inherit_methods", "not currently registering PfaIdeas"},
        {[] { return pfa_location_unregister(20); }, 0, "pfa_location_unregister",
         "invalid type index 20"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.act(), r.result) << r.text;
        EXPECT_TRUE(reports.reported(r.name, r.text)) << r.text;
    }
    // The refused second set-up left the registry closed: another type opens.
    EXPECT_EQ(pfa_loc_register_setup(11), 1);
    EXPECT_EQ(pfa_loc_register_setup(0), 1);
}

TEST(PfaLocations, MethodRegistrationChecksTheCallingSequence) {
    registerSecondType();
    ReportCapture reports;
    // Appending reopens a type that is already registered, where a second set-up would be refused.
    // What is added or removed here stays so for the later tests in this process.
    ASSERT_EQ(pfa_loc_register_append(PfaIdeas), 1);
    // A code that differs from the descriptor's: refused, the entry stays empty.
    pfa_loc_method_register(PfaIdeas, PfaFlushFile, PLM_CALL_F, pfaloc_entry_of(answer7));
    EXPECT_TRUE(reports.reported("pfa_loc_method_register",
                                 "PfaFlushFile should be PLM_CALL_FL, not PLM_CALL_F"));
    // An unknown code is reported and the entry stored all the same.
    pfa_loc_method_register(PfaIdeas, PfaRemoveDir, 40, pfaloc_entry_of(answer7));
    EXPECT_TRUE(reports.reported("pfa_loc_method_register", "unknown calling sequence code 40"));
    // Method numbers run from 0 to 94, so 95 is the first one out of range.
    pfa_loc_method_register(PfaIdeas, 95, PLM_CALL_F, pfaloc_entry_of(answer7));
    EXPECT_TRUE(reports.reported("pfa_loc_method_register", "invalid input"));
    pfa_loc_method_register(PfaSandbox, PfaMakeDir, PLM_CALL_F, pfaloc_entry_of(answer7));
    EXPECT_TRUE(reports.reported("pfa_loc_method_register",
                                 "registry open for type PfaIdeas, not type PfaSandbox"));
    // Inheriting: from an unregistered type refused; one entry copied.
    EXPECT_EQ(pfa_loc_type_inherit_methods(PfaIdeas, PfaList), 0);
    EXPECT_TRUE(reports.reported("pfa_loc_type_inherit_methods",
                                 "can't inherit methods from as-yet-unregistered PfaList"));
    EXPECT_EQ(pfa_loc_type_inherit_method(PfaIdeas, PfaSandbox, PfaReadFile), 1);
    // The result tells whether the source type had an entry to copy: PfaReadFile is there,
    // PfaFlushFile is not.
    EXPECT_EQ(pfa_loc_type_inherit_method(PfaIdeas, PfaSandbox, PfaFlushFile), 0);
    pfa_loc_method_unregister(PfaIdeas, PfaMakeDir);
    EXPECT_EQ(pfa_loc_register_setup(0), 1);

    pfa* h = newTestHandle();
    // The handle is moved to type 12 to see what the registrations left in the table. It has an
    // open stream, so the -1 from PfaFlushFile means a missing entry and not a missing stream.
    h->loc_type = PfaIdeas;
    openMemory(h, "xy");
    EXPECT_EQ(pfaloc_call_FL(h, PfaFlushFile), -1);
    EXPECT_EQ(pfaloc_call_F(h, PfaRemoveDir), 7);
    EXPECT_EQ(pfaloc_call_F(h, PfaMakeDir), -1);
    char buffer[4];
    int got = 0;
    // Four bytes are asked for and two come back. The string is built from the count, since
    // nothing here relies on a terminator in the buffer.
    EXPECT_EQ(pfaloc_call_FLPPI(h, PfaReadFile, buffer, &got, 4), 0);
    EXPECT_EQ(std::string(buffer, size_t(got)), "xy");
    // The memory stream belongs to the test type, and type 12 has no close method registered here,
    // so the handle gets its own type back before it is disposed of.
    h->loc_type = pfatest::kTestType;
    pfa_dispose(&h);
}

// A type is registered once per process: in a process of its own.
TEST(PfaLocations, RowTablesRegisterUnderTheCataloguesSequences) {
    cttest::inFreshProcess([&] {
        pfatest::registerTestLocation();
        ReportCapture reports;
        ASSERT_EQ(pfa_loc_register_setup(PfaCommonspace), 1);
        // A row names only a method and its function; the calling sequence comes from the
        // catalogue. That is why no "should be" report may appear below. The last row is out of
        // range and must be reported without spoiling the two before it.
        const pfa_loc_method_row rows[] = {{PfaDeleteFile, pfaloc_entry_of(answer7)},
                                           {PfaLocGetVersioning, pfaloc_entry_of(versioning6)},
                                           {PFA_LOC_METHODS, pfaloc_entry_of(answer7)}};
        pfa_loc_methods_register(PfaCommonspace, rows);
        EXPECT_TRUE(reports.reported("pfa_loc_method_register", "invalid input"));
        EXPECT_EQ(pfa_loc_register_setup(0), 1);
        EXPECT_EQ(reports.take().find("should be"), std::string::npos);

        pfaloc_entry entry = nullptr;
        EXPECT_EQ(pfaloc_get_func_low(PfaCommonspace, PfaDeleteFile, PLM_CALL_F, &entry), 1);
        EXPECT_EQ(entry, pfaloc_entry_of(answer7));
        pfa* h = newTestHandle();
        h->loc_type = PfaCommonspace;
        EXPECT_EQ(pfaloc_call_F(h, PfaDeleteFile), 7);
        EXPECT_EQ(pfaloc_call_F(h, PfaLocGetVersioning), 6);
        // A method that no row mentions stays empty and the dispatcher answers -1.
        EXPECT_EQ(pfaloc_call_F(h, PfaMakeDir), -1);
        h->loc_type = pfatest::kTestType;
        pfa_dispose(&h);
    });
}

TEST(PfaLocations, LookUpRefusals) {
    ReportCapture reports;
    pfaloc_entry entry = nullptr;
    // The method number, the calling sequence and the type are refused with separate reports. The
    // first two are raised even for type 1, which these tests never register, so they do not
    // depend on a usable type.
    EXPECT_EQ(pfaloc_get_func_low(1, 95, PLM_CALL_F, &entry), 0);
    EXPECT_TRUE(reports.reported("pfaloc_get_func_low", "no such method 95"));
    EXPECT_EQ(pfaloc_get_func_low(1, PfaFgetc, PLM_CALL_F, &entry), 0);
    EXPECT_TRUE(reports.reported("pfaloc_get_func_low", "tried to call PfaFgetc with attrs 0"));
    EXPECT_EQ(pfaloc_get_func_low(15, PfaDeleteFile, PLM_CALL_F, &entry), 0);
    EXPECT_TRUE(reports.reported("pfaloc_get_func_low", "unknown location type 15 (out of range)"));
    EXPECT_EQ(pfaloc_get_func_low(0, PfaDeleteFile, PLM_CALL_F, &entry), 0);  // silently
    EXPECT_EQ(reports.take().find("pfaloc"), std::string::npos);

    // The handle carries an impossible type for a moment. Its real type is restored before it is
    // freed, so that the clean-up does not meet type 15.
    pfa* h = newTestHandle();
    h->loc_type = 15;
    EXPECT_EQ(pfaloc_call_F(h, PfaDeleteFile), -1);
    EXPECT_EQ(pfaloc_supports_method(h, PfaDeleteFile), 0);
    EXPECT_TRUE(
        reports.reported("pfaloc_supports_method", "unknown location type 15 (out of range)"));
    h->loc_type = pfatest::kTestType;
    EXPECT_EQ(pfaloc_call_F(nullptr, PfaDeleteFile), -1);
    pfa_free_kdx_file(&h);
}

TEST(PfaLocations, StreamMethodsAndSubstitutes) {
    registerSecondType();
    ReportCapture reports;
    pfa* closed = newTestHandle();
    closed->flags |= PFA_F_OPEN;  // open, but no stream record
    EXPECT_EQ(pfaloc_call_FL(closed, PfaFgetc), PFA_E_NO_STREAM);
    EXPECT_TRUE(reports.reported("pfaloc_call_FL", "pfa_stream missing"));
    // Clearing the flag keeps the final disposal from treating the handle as open. The handle is
    // used again below as a partner without a stream.
    closed->flags = 0;

    // outer (type 12, no PfaFgetc) -> middle (type 12) -> inner (type 13).
    pfa* inner = newTestHandle();
    openMemory(inner, "AB");
    pfa* middle = newTestHandle();
    middle->loc_type = PfaIdeas;
    pfatest::substitute(middle, inner);
    pfa* outer = newTestHandle();
    outer->loc_type = PfaIdeas;
    pfatest::substitute(outer, middle);

    EXPECT_EQ(pfaloc_call_FL(outer, PfaFgetc), 'A');  // followed to the end of the chain
    // Both handles end at the same inner stream, so this read continues after the 'A' that was
    // taken through the outer one.
    EXPECT_EQ(pfaloc_call_FL(middle, PfaFgetc), 'B');
    EXPECT_EQ(pfaloc_call_FL(outer, PfaFgetc), -1);  // the inner stream's end
    // A method that is not a stream method stays with the handle's own type.
    EXPECT_EQ(pfaloc_call_F(outer, PfaDeleteFile), 7);
    // The handle pointer goes in and out: the look-up moves it to the handle whose type supplied
    // the method, and the caller must go on with that one, not with the one it passed.
    pfa* at = outer;
    pfaloc_entry entry = nullptr;
    EXPECT_EQ(pfaloc_get_func(&at, PfaFgetc, PLM_CALL_FL, &entry), 1);
    EXPECT_EQ(at, inner);

    // A substitute flag without a stream record.
    pfa* broken = newTestHandle();
    broken->flags |= PFA_F_SUBSTITUTE;
    // The chain cannot be followed, so the look-up itself fails: the result is the -1 of a missing
    // method plus a report, not PFA_E_NO_STREAM.
    EXPECT_EQ(pfaloc_call_FL(broken, PfaFgetc), -1);
    EXPECT_TRUE(reports.reported("pfaloc_get_func", "pfa_stream missing"));
    broken->flags = 0;

    // Two handles, two streams; the second must have one.
    pfa* second = newTestHandle();
    openMemory(second, "z");
    pfa* first = newTestHandle();
    first->loc_type = PfaIdeas;
    openMemory(first, "a");
    EXPECT_EQ(pfaloc_call_FLFLPP(first, PfaCopyThruCookie, second, nullptr, nullptr),
              'a' * 1000 + 'z');
    // The partner's stream is required even though its flags are 0, so the check does not depend
    // on the handle being marked open.
    EXPECT_EQ(pfaloc_call_FLFLPP(first, PfaCopyThruCookie, closed, nullptr, nullptr),
              PFA_E_NO_STREAM);
    EXPECT_TRUE(reports.reported("pfaloc_call_FLFLPP", "pfa_stream missing"));

    // The entry-info dispatcher lends a scratch stream to a handle without one.
    EXPECT_EQ(pfaloc_call_FLFIIIPPP(broken, PfaDirGetEntryInfo, nullptr, 0, 0, 0, nullptr, nullptr,
                                    nullptr),
              -1);  // type 13 lacks the method
    // The same handle now has a type with the method. With x 0 the scratch stream passes as
    // unchanged and no report comes; with x 5 the change is reported, but the method's own result
    // 3 is still returned.
    broken->loc_type = PfaIdeas;
    EXPECT_EQ(pfaloc_call_FLFIIIPPP(broken, PfaDirGetEntryInfo, nullptr, 0, 0, 0, nullptr, nullptr,
                                    nullptr),
              3);
    EXPECT_EQ(reports.take().find("modified"), std::string::npos);
    EXPECT_EQ(pfaloc_call_FLFIIIPPP(broken, PfaDirGetEntryInfo, nullptr, 5, 0, 0, nullptr, nullptr,
                                    nullptr),
              3);
    EXPECT_TRUE(reports.reported("pfaloc_call_FLFIIIPPP",
                                 "stream not provided by caller but modified by function"));

    // Per-type dispatch takes no handle.
    int a = 2, b = 3;
    EXPECT_EQ(pfaloc_call_PP(PfaIdeas, PfaTopLevelFolders, &a, &b), 5);
    EXPECT_EQ(pfaloc_call_PP(pfatest::kTestType, PfaTopLevelFolders, &a, &b), -1);

    // The first handle still holds a memory stream opened for the test type, so it returns to that
    // type before disposal.
    first->loc_type = pfatest::kTestType;
    for (pfa** p : {&outer, &first, &second, &closed, &broken})
        EXPECT_EQ(pfa_dispose(p), 0);
}

TEST(PfaLocations, SupportsMethodAndUnregister) {
    registerSecondType();
    pfa* h = newTestHandle();
    // Without a method of its own to ask, the type's table decides: a registered entry gives -1
    // and an empty one gives 0. Callers should test for nonzero, not for 1.
    EXPECT_EQ(pfaloc_supports_method(h, PfaFgetc), -1);  // no PfaLocSupportsMethod: yes
    EXPECT_EQ(pfaloc_supports_method(h, PfaFlushFile), 0);
    h->loc_type = PfaIdeas;
    EXPECT_EQ(pfaloc_supports_method(h, PfaDeleteFile), 1);        // 25: odd
    // The versioning method is registered for type 12, yet the answer is 0: once a type has
    // PfaLocSupportsMethod, its reply replaces the look at the table.
    EXPECT_EQ(pfaloc_supports_method(h, PfaLocGetVersioning), 0);  // 88: even

    // Type 10 registered with a claim and a deletion, then stripped.
    ASSERT_EQ(pfa_loc_register_setup(PfaFavorites), 1);
    // The plus sign turns the lambda, which captures nothing, into a plain function pointer, the
    // form the other entries here have.
    pfa_loc_method_register(PfaFavorites, PfaClaimLocation, PLM_CALL_FPPP,
                            pfaloc_entry_of(+[](pfa*, void*, void*, void*) { return 9; }));
    pfa_loc_method_register(PfaFavorites, PfaDeleteFile, PLM_CALL_F, pfaloc_entry_of(answer7));
    ASSERT_EQ(pfa_loc_register_setup(0), 1);
    h->loc_type = PfaFavorites;
    EXPECT_EQ(pfaloc_call_F(h, PfaDeleteFile), 7);
    // Unregistering empties the type's methods but leaves the claim entry and the type itself.
    // PfaDeleteFile therefore falls back to -1, while PfaAccess answers 0 after the stripping.
    EXPECT_EQ(pfa_location_unregister(PfaFavorites), 1);
    EXPECT_EQ(pfaloc_call_F(h, PfaDeleteFile), -1);
    EXPECT_EQ(pfaloc_call_FII(h, PfaAccess, 0, 0), 0);
    EXPECT_EQ(pfaloc_call_FPPP(h, PfaClaimLocation, nullptr, nullptr, nullptr), 9);  // kept
    EXPECT_EQ(pfa_loc_type_registered(PfaFavorites), 1);
    EXPECT_EQ(pfa_location_unregister(PfaDrevik), 0);  // never registered
    pfa_free_kdx_file(&h);
}

TEST(PfaLocations, ThinOperationsDefaults) {
    registerSecondType();
    pfa* without = newTestHandle();  // type 13 has none of these methods
    pfa* with = newTestHandle();
    with->loc_type = PfaIdeas;  // versioning 6
    const struct {
        const char* name;
        int (*op)(const pfa*);
        // The three columns are a type without the method, a null handle, and a type whose
        // versioning is 6.
        int missing, invalid, six;
    } rows[] = {
        {"case_sensitive_loc", pfa_case_sensitive_loc, -1, -1, -1},
        {"loc_get_versioning", pfa_loc_get_versioning, -1, -1, 6},
        {"loc_versioning_flag1", pfa_loc_versioning_flag1, 1, 0, 0},
        {"loc_is_versioned", pfa_loc_is_versioned, 1, 0, 1},
        {"loc_versioning_flag4", pfa_loc_versioning_flag4, 0, 0, 1},
        {"loc_uses_inst_index", pfa_loc_uses_inst_index, -1, -1, -1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.op(without), r.missing) << r.name;
        EXPECT_EQ(r.op(nullptr), r.invalid) << r.name;
        EXPECT_EQ(r.op(with), r.six) << r.name;
    }
    pfa_free_kdx_file(&without);
    pfa_free_kdx_file(&with);
}

}  // namespace
