// Thin location operations: one method each, with the answer for a location
// type that lacks it (pfa.h, section 4).
//
// Divisions, in order:
//   1. The browser's, transactions', properties' and tag hints' operations
//   2. Tagged values

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/report.h"
#include "coretools/runmode.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "pfainternal.h"

#include <cstdint>
#include <cstring>

namespace {

// Read here as the answer of a location type that lacks the method. Wrappers that compare against
// it put their own default in its place; those that return the call's result directly let -1 reach
// their caller.
constexpr int kMissing = -1;

int versioning(const pfa* handle) {
    return pfaloc_call_F(const_cast<pfa*>(handle), PfaLocGetVersioning);
}

// One bit of the versioning answer; `missing` when the location lacks it.
int versioningBit(const pfa* handle, int bit, int missing) {
    // An invalid handle gives 0 whatever `missing` says, so it differs from a valid location that
    // lacks the method.
    if (!pfa_is_valid(handle))
        return 0;
    const int bits = versioning(handle);
    // This test has to come before the mask: -1 has all its bits set, so a lacking type would
    // otherwise answer 1 even for the bit whose default is 0.
    if (bits == kMissing)
        return missing;
    // With an answer of 6, bit 1 gives 0 while bits 2 and 4 give 1; the result is normalised to 0
    // or 1, not the bit's own value.
    return (bits & bit) ? 1 : 0;
}

}  // namespace

// The result is passed on raw. pfa_find_case_variant stops only on exactly 0, so there a -1 counts
// like a case-sensitive location.
int pfa_case_sensitive_loc(const pfa* handle) {
    return pfaloc_call_F(const_cast<pfa*>(handle), PfaCaseSensitiveLoc);
}

int pfa_loc_get_versioning(const pfa* handle) { return versioning(handle); }

// The defaults differ on purpose of the third argument: a type without the method answers 1 for
// bits 1 and 2 but 0 for bit 4. The standard-stream type registers a method that returns 0, so it
// answers 0 to all three.
int pfa_loc_versioning_flag1(const pfa* handle) { return versioningBit(handle, 1, 1); }
int pfa_loc_is_versioned(const pfa* handle) { return versioningBit(handle, 2, 1); }
int pfa_loc_versioning_flag4(const pfa* handle) { return versioningBit(handle, 4, 0); }

int pfa_loc_uses_inst_index(const pfa* handle) {
    return pfaloc_call_F(const_cast<pfa*>(handle), PfaLocUsesInstIndex);
}

// ===========================================================================
// 1. The browser's, transactions', properties' and tag hints' operations
// ===========================================================================

namespace {

constexpr int kTextCap = PFA_TEXT_CAP;
// Compared with strlen, so the terminator is not counted: 31 characters pass and 32 do not.
constexpr int kIconNameMax = 31;
constexpr int kPropertiesTrace = RUN_MODE_FILE_TRACE;
constexpr int kCategoriesHook = RUN_MODE_BROWSER_HOOKS;
constexpr int kTagHintTrace = RUN_MODE_UGC_TRACE;
// Loops over registered types run from here down to 1. Arrays indexed by type need 15 slots,
// because pfa_dir_free_detail_config_data also visits index 0.
constexpr int kHighestType = 14;

pfa* mut(const pfa* h) { return const_cast<pfa*>(h); }

// A new wide copy of an ASCII text for a caller's list (released with rlsmem).
wchar16* wideCopy(const char* text) {
    const size_t n = std::strlen(text);
    auto* out = static_cast<wchar16*>(getmem(static_cast<int>((n + 1) * sizeof(wchar16))));
    // Running to i == n copies the terminator as well. The step through unsigned char keeps a byte
    // such as 0xE9 at 0x00E9 instead of sign-extending it to 0xFFE9.
    for (size_t i = 0; i <= n; ++i)
        out[i] = static_cast<wchar16>(static_cast<unsigned char>(text[i]));
    return out;
}

}  // namespace

// Each of the four outputs may be null: a scratch area takes its place, so the location's method
// and the UI manager receive writable buffers in either case.
int pfa_get_ui_info(pfa* loc, pfa* item, char* text1, char* text2, char* icon, int* out) {
    if (!pfa_is_valid(loc))
        return PFA_E_NOT_VALID;
    // Scratch areas with room for the wide texts (a label, a full name) that
    // the browser's methods write into the second text and the last output.
    alignas(8) char scratch1[kTextCap * 2] = "", scratch2[kTextCap * 2] = "";
    // These areas live only for this call, so whatever lands in them is dropped. The 8-byte
    // alignment matters for scratchOut, which is handed on as an int pointer.
    alignas(8) char scratchIcon[kTextCap * 2] = "", scratchOut[kTextCap * 2] = "";
    text1 = text1 ? text1 : scratch1;
    text2 = text2 ? text2 : scratch2;
    icon = icon ? icon : scratchIcon;
    out = out ? out : reinterpret_cast<int*>(scratchOut);
    int result = pfaloc_call_FFPPPP(loc, PfaGetUIInfo, item, text1, text2, icon, out);
    // The UI manager is consulted only when the location is asked about itself. It works on the
    // same buffers after the method, whatever the result was, and does not change the returned
    // status.
    if (loc == item)
        pfa_ui_mgr_ui_info(loc, text1, text2, icon, out);
    // The check comes after both writers, so it covers a name set by either. An overlong name is
    // blanked and reported, yet the call still returns 0 with an empty icon.
    if (result == 0 && std::strlen(icon) > size_t(kIconNameMax)) {
        icon[0] = '\0';
        dbg_err_crash("pfa_get_ui_info", "icon name too long");
    }
    return result;
}

int pfa_get_top_parent_name(pfa* handle, char* out) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    const int result = pfaloc_call_FP(handle, PfaTopParentName, out);
    // The manager sees the method's result together with the text, so it runs on failure too; its
    // own return value is not used.
    pfa_ui_mgr_call(handle, result, out);
    return result;
}

int pfa_get_top_level_folders(void*** out, int flags) {
    if (!out)
        return PFA_E_INVALID_INPUT;
    *out = nullptr;
    // The array is passed on by address, since appending to it may move it.
    void** list = static_cast<void**>(xar_alloc(0, sizeof(void*), 10));
    // Types are asked from 14 down to 1 and the UI manager last, which fixes the order in which
    // they can add to the list.
    for (int type = kHighestType; type >= 1; --type)
        if (pfa_loc_type_registered(type))
            pfaloc_call_PP(type, PfaTopLevelFolders, &list,
                           reinterpret_cast<void*>(static_cast<intptr_t>(flags)));
    pfa_ui_mgr_top_folders(&list, flags);
    // An empty list is released here and `*out` stays null, so the caller has an array to free
    // only when the result is 0.
    if (xar_count(list) == 0) {
        xar_free(&list);
        return PFA_E_NOT_FOUND;
    }
    *out = list;
    return 0;
}

int pfa_get_browser_config_vals(void* a, void* b, void* c) {
    // Each registered type receives the same three pointers, so a lower type runs later and can
    // overwrite what a higher one stored. The methods' results are ignored.
    for (int type = kHighestType; type >= 1; --type)
        if (pfa_loc_type_registered(type))
            pfaloc_call_PPP(type, PfaGetBrowserConfigVals, a, b, c);
    return 0;
}

// Gathers shortcuts from the location types, in the order given by `types` or from 14 down to 1
// when it is null. Lists asked for are created afresh here, overwriting the caller's pointers, and
// are left to the caller; the names gathered on the way are freed before returning.
int pfa_get_browser_shortcuts(void* arg, void*** l1, void*** l2, pfa*** handles, const int* types) {
    if (l1)
        *l1 = static_cast<void**>(xar_alloc(0, sizeof(void*), 10));
    if (l2)
        *l2 = static_cast<void**>(xar_alloc(0, sizeof(void*), 10));
    if (handles)
        *handles = static_cast<pfa**>(xar_alloc(0, sizeof(pfa*), 10));
    char** names = static_cast<char**>(xar_alloc(0, sizeof(char*), 10));
    for (int round = 0; round < kHighestType; ++round) {
        // A non-null `types` must have 14 readable entries, as all of them are visited. With null,
        // round 0 gives type 14 and round 13 gives type 1.
        const int type = types ? types[round] : kHighestType - round;
        // Entries outside 1 to 14 are skipped, so a caller with fewer types can fill the rest with
        // 0.
        if (type < 1 || type > kHighestType || !pfa_loc_type_registered(type))
            continue;
        pfaloc_call_PPPPP(type, PfaGetBrowserShortcuts, arg, l1, l2, &names, handles);
        if (!handles)
            continue;
        // Brings the handle list level with the names after each type. If both were empty and a
        // type adds three names but one handle, i runs over 1 and 2 and handles are made from
        // names[1] and names[2]. This relies on a type adding its own handles for the first of its
        // names.
        for (int i = xar_count(*handles); i < xar_count(names); ++i) {
            pfa* made = pfa_new_from_name(names[i]);
            xar_append(handles, 1, &made);
        }
    }
    // The name texts are released along with their array, also when no handles were wanted and
    // they went unread.
    for (int i = 0; i < xar_count(names); ++i)
        rlsmem(names[i]);
    xar_free(&names);
    return 0;
}

int pfa_dir_allowed_disp_modes(pfa* dir, void* a, void* b) {
    if (!pfa_is_valid(dir))
        return 1;
    return pfaloc_call_FPP(dir, PfaDirAllowedDispModes, a, b);
}

int pfa_dir_num_detail_columns(pfa* dir, void* a) {
    if (!pfa_is_valid(dir))
        return -1;
    return pfaloc_call_FP(dir, PfaDirNumDetailColumns, a);
}

int pfa_dir_get_column_info(pfa* dir, void* a, int b, void* c, void* d, void* e, void* f) {
    if (!pfa_is_valid(dir))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FPIPPPP(dir, PfaDirGetColumnInfo, a, b, c, d, e, f);
}

int pfa_dir_get_entry_info(pfa* dir, pfa* entry, void* p, int x, int y, int z, void* p2, void* p3) {
    if (!pfa_is_valid(dir))
        return PFA_E_NOT_VALID;
    // Stands in for a null `p3` so that the method has a pointer-sized place to write; `p2` gets
    // no such substitute and goes through as given.
    intptr_t scratch = 0;
    // The method's argument order differs from this function's: the three integers come before
    // `p`.
    return pfaloc_call_FLFIIIPPP(dir, PfaDirGetEntryInfo, entry, x, y, z, p, p2,
                                 p3 ? p3 : &scratch);
}

int pfa_dir_rls_entry_info(pfa* dir, void* a) {
    if (!pfa_is_valid(dir))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FP(dir, PfaDirRlsEntryInfo, a);
}

int pfa_dir_has_detail_configs(pfa* dir, void* a, void* b) {
    if (!pfa_is_valid(dir))
        return 0;
    // Only an exact 1 counts as yes, so the -1 of a type without the method becomes 0.
    return pfaloc_call_FPP(dir, PfaDirHasDetailConfigs, a, b) == 1 ? 1 : 0;
}

int pfa_dir_get_detail_configs(pfa* dir, void*** l1, void*** l2, void* a, void* b) {
    // The lists are made before the handle is checked, so even on PFA_E_NOT_VALID the caller holds
    // arrays to free.
    if (l1)
        *l1 = static_cast<void**>(xar_alloc(0, sizeof(void*), 10));
    if (l2)
        *l2 = static_cast<void**>(xar_alloc(0, sizeof(void*), 10));
    if (!pfa_is_valid(dir))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FPPPP(dir, PfaDirGetDetailConfigs, l1, l2, a, b);
}

int pfa_dir_set_detail_config(pfa* dir, void* a, void* b) {
    if (!pfa_is_valid(dir))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FPP(dir, PfaDirSetDetailConfig, a, b);
}

int pfa_dir_free_detail_config_data(void* data[15]) {
    if (!data)
        return 0;
    // The array index is the location type, so each block goes back to the type it is filed under.
    // The method gets the slot's address rather than the block, and null slots are skipped.
    for (int type = 0; type <= kHighestType; ++type)
        if (data[type])
            pfaloc_call_P(type, PfaDirFreeDetailConfigData, &data[type]);
    return 0;
}

int pfa_get_properties_url(pfa* handle, char* out) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    const int result = pfaloc_call_FP(handle, PfaGetPropertiesURL, out);
    if (result == 0 && out && is_run_mode(kPropertiesTrace)) {
        char name[kTextCap] = "";
        pfa_get_full_name(handle, name);
        dbg_err_info("pfa_get_properties_url", "%s for %s", out, name);
    }
    return result;
}

int pfa_dir_get_categories_for_type(pfa* dir, int a, int type, int b, void*** out, int* n) {
    // In this run mode the two types are answered here, before the validity check, so the answer
    // does not depend on `dir`. If `out` or `n` is null, the location is asked as usual.
    if (is_run_mode(kCategoriesHook) && (type == 134 || type == 539) && out && n) {
        // A list the caller already has is appended to, not replaced.
        if (!*out)
            *out = static_cast<void**>(xar_alloc(0, sizeof(void*), 4));
        const char* texts[2] = {"IGES Input", "IGES Output"};
        const int count = type == 134 ? 2 : 1;
        if (type == 539)
            texts[0] = "STEP file";
        for (int i = 0; i < count; ++i) {
            // The list receives allocated copies, so its elements have to be released as well as
            // the array.
            void* text = wideCopy(texts[i]);
            xar_append(out, 1, &text);
        }
        *n = type == 134 ? 1 : 0;
        return 0;
    }
    if (!pfa_is_valid(dir))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FIIIPP(dir, PfaDirGetCategoriesForType, a, type, b, out, n);
}

int pfaloc_ugc_tag_control(pfa* handle, void* arg, int what) {
    if (!pfa_is_valid(handle))
        return 0;
    const int result = pfaloc_call_FIP(handle, PfaLocUGCTagControl, what, arg);
    // Only 0, 64 and 128 are accepted answers. A type without the method gives 0 silently, while
    // any other value is reported first and then turned into 0.
    if (result == 0 || result == 64 || result == 128)
        return result;
    if (result != kMissing)
        dbg_err_crash("pfaloc_ugc_tag_control", "invalid result %d", result);
    return 0;
}

int pfa_loc_is_transient(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return 0;
    const int result = pfaloc_call_F(mut(handle), PfaLocIsTransient);
    return result == kMissing ? 0 : result;
}

int pfa_get_2nd_content_msg(pfa* a, void* b, void* c, void* d, int* out, void* e) {
    // `d` and `e` may be null and are passed on unchecked; the other pointers are required.
    if (!a || !b || !c || !out || !pfa_is_valid(a))
        return 0;
    const int result = pfaloc_call_FPPPPP(a, PfaGet2ndContentMsg, b, c, d, out, e);
    // Without the method nothing has set the output, so it is cleared here before the function
    // answers 0.
    if (result == kMissing)
        *out = 0;
    return result == 0 ? 1 : 0;
}

int pfa_loc_allows_cadds(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return 0;
    // The method asks the opposite question, and only an exact 0 allows. A network path with a
    // directory part answers 1 and gives 0 here; a type lacking the method answers -1 and gives 0
    // too.
    return pfaloc_call_F(mut(handle), PfaLocDisallowsCADDS) == 0 ? 1 : 0;
}

int pfa_get_property(pfa* handle, int id, void* out) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (id < 1 || id > 5 || !out)
        return PFA_E_INVALID_INPUT;
    const int result = pfaloc_call_FIP(handle, PfaGetProperty, id, out);
    return result == kMissing ? PFA_E_NOT_VALID : result;
}

int pfa_get_transaction_owner(pfa* a, pfa* b) {
    if (!pfa_is_valid(a))
        return PFA_E_NOT_VALID;
    const int result = pfaloc_call_FF(a, PfaGetTransactionOwner, b);
    // An absent method means no owner was found, unlike the other transaction calls, which turn it
    // into success.
    return result == kMissing ? PFA_E_NOT_FOUND : result;
}

int pfa_open_transaction(pfa* a, int b, void* c) {
    if (!pfa_is_valid(a))
        return PFA_E_NOT_VALID;
    const int result = pfaloc_call_FIP(a, PfaOpenTransaction, b, c);
    // A location without transactions reports success, so a caller can run the same open, hint,
    // test and close sequence there.
    return result == kMissing ? 0 : result;
}

int pfa_add_transaction_hints(pfa* a, int b, void* c) {
    if (!pfa_is_valid(a))
        return PFA_E_NOT_VALID;
    const int result = pfaloc_call_FIP(a, PfaAddTransactionHints, b, c);
    return result == kMissing ? 0 : result;
}

int pfa_test_transaction(pfa* a, int b, void* c, int* r1, int* r2) {
    // Both results are cleared before anything can fail, so they read 0 after an invalid handle or
    // on a location without the method.
    if (r1)
        *r1 = 0;
    if (r2)
        *r2 = 0;
    if (!pfa_is_valid(a))
        return PFA_E_NOT_VALID;
    const int result = pfaloc_call_FIPPP(a, PfaTestTransaction, b, c, r1, r2);
    return result == kMissing ? 0 : result;
}

int pfa_close_transaction(pfa* a, int b, int* r1, int* r2) {
    if (r1)
        *r1 = 0;
    if (r2)
        *r2 = 0;
    if (!pfa_is_valid(a))
        return PFA_E_NOT_VALID;
    const int result = pfaloc_call_FIPP(a, PfaCloseTransaction, b, r1, r2);
    return result == kMissing ? 0 : result;
}

int pfa_txn_msg_get_info(int type, void* a, void* b, void* c, void* d) {
    return pfaloc_call_PPPP(type, PfaTxnMsgGetInfo, a, b, c, d);
}

int pfa_txn_msg_free(int type, void* p) { return pfaloc_call_P(type, PfaTxnMsgFree, p); }

int pfaloc_supports_ugc_tag_hints(const pfa* handle) {
    return pfaloc_supports_method(handle, PfaLocUgcTagHint);
}

int pfaloc_put_ugc_tag_hints(pfa* handle, int n, const wchar16** tags) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    // Zero tags are accepted, but the array pointer must still be non-null.
    if (n < 0 || !tags)
        return PFA_E_INVALID_INPUT;
    if (is_run_mode(kTagHintTrace)) {
        dbg_err_info("pfaloc_put_ugc_tag_hints", "Asking for %d tags", n);
        for (int i = 0; i < n; ++i)
            dbg_err_info("pfaloc_put_ugc_tag_hints", "Asking for %ws", tags[i]);
    }
    // The tags are only hints: the method's result is dropped and 0 is returned even where the
    // type lacks it. pfaloc_supports_ugc_tag_hints tells the two cases apart.
    pfaloc_call_FIP(handle, PfaLocUgcTagHint, n, const_cast<wchar16**>(tags));
    return 0;
}

// ===========================================================================
// 2. Tagged values
// ===========================================================================

#define PFA_TAGGED_ONE_INT(N)                                              \
    pfa_tagged_value* pfa_tagged_value_##N(pfa_tagged_value* out, int v) { \
        out->tag = N;                                                      \
        out->words[0] = v;                                                 \
        return out;                                                        \
    }
#define PFA_TAGGED_NONE(N)                                          \
    pfa_tagged_value* pfa_tagged_value_##N(pfa_tagged_value* out) { \
        out->tag = N;                                               \
        return out;                                                 \
    }
// The one-integer makers set words[0] only, and those without a value set just the tag. The
// remaining words keep what the caller's record held, so they must not be read for these tags.
PFA_TAGGED_ONE_INT(0)
PFA_TAGGED_ONE_INT(1)
PFA_TAGGED_ONE_INT(2)
PFA_TAGGED_ONE_INT(5)
PFA_TAGGED_ONE_INT(6)
PFA_TAGGED_NONE(3)
PFA_TAGGED_NONE(9)
PFA_TAGGED_NONE(10)
PFA_TAGGED_NONE(11)
#undef PFA_TAGGED_ONE_INT
#undef PFA_TAGGED_NONE

pfa_tagged_value* pfa_tagged_value_7(pfa_tagged_value* out, int a, int b) {
    out->tag = 7;
    out->words[0] = a;
    out->words[1] = b;
    // Unlike the one-integer makers, this one clears the words it does not use, so all four are
    // defined.
    out->words[2] = 0;
    out->words[3] = 0;
    return out;
}

pfa_tagged_value* pfa_tagged_value_8(pfa_tagged_value* out, int a, int b, int64_t v) {
    out->tag = 8;
    out->words[0] = a;
    out->words[1] = b;
    // Copied bytewise because the 64-bit value starts at words[2], which need not be aligned for
    // an int64_t.
    std::memcpy(&out->words[2], &v, sizeof v);
    return out;
}
