// Folder scans: the entries of a directory through a browser-style type
// filter ("*.prt,*.asm"), optionally sorted (files before folders) and cut
// to the newest version of each name; the comparisons they sort by; and the
// hooks through which a user-interface manager takes part in browsing.
//
// Divisions, in order:
//   1. Scan state and filters
//   2. Sort orders
//   3. Entries and their collection
//   4. Type filters
//   5. Comparisons and sorting by version
//   6. Scans
//   7. The browser's hooks

#include "coretools/btree.h"
#include "coretools/casemap.h"
#include "coretools/match.h"
#include "coretools/names.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "pfainternal.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// ===========================================================================
// 1. Scan state and filters
// ===========================================================================

namespace {

// Reads a directory entry by entry into pfa records and hands back a null-terminated array of
// them. Filter text is first parsed into patterns, which a callback tests against each name during
// the read. An accepted record gets its folder and type, then goes through a tree when sorting or
// newest versions are wanted, and the tree turns duplicates away. Unless the caller asked to own
// the result, the thread keeps records and array until its next such scan. Four hooks, registered
// together, let one interface manager take part in browsing.
constexpr int kPrint = 0x1;
constexpr int kFiles = 0x2;
constexpr int kDirs = 0x4;
constexpr int kSort = 0x8;
constexpr int kKeepOpen = 0x10;
constexpr int kInstances = 0x20;
constexpr int kCaseless = 0x40;
// pfa_scandir also sets this itself when the filter's mode is 1.
constexpr int kNewest = 0x80;
// Set by pfa_scandir on each scan together with kParseIntoEntry, whatever the caller passes.
constexpr int kTellDirs = 0x100;
constexpr int kParseIntoEntry = 0x200;
// Takes effect with kSort and without kNewest; otherwise the version comparison ignores it.
constexpr int kStringVersions = 0x800;
constexpr int kCallerOwns = 0x1000;
constexpr int kNameExtMask = 24;
// Bytes per stored pattern, counting the terminating NUL, so at most 31 bytes of an item are kept.
constexpr size_t kPatternCap = 32;

// What a thread's scans without kCallerOwns keep: the entries of its last
// result (released by its next scan) and the array handed out.
struct ThreadScan {
    std::vector<pfa*> records;
    pfa** array = nullptr;
    // Counted in slots, including the one for the closing null pointer.
    size_t capacity = 0;
    // Reused by scanFilter to parse each candidate name, so that a rejected name costs no
    // allocation of its own.
    pfa* scratch = nullptr;

    // Frees the records but keeps the array for reuse. Pointers a caller still holds from the
    // previous result are dead after this.
    void release() {
        for (pfa* p : records) {
            if (is_run_mode(kPfaTraceNumber))
                dbg_err_info("pfa_scandir", "Freeing pfa at: %lx\n",
                             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
            pfa_free_kdx_file(&p);
        }
        records.clear();
    }
    ~ThreadScan() {
        release();
        rlsmem(array);
        if (scratch)
            pfa_free_kdx_file(&scratch);
    }
};

thread_local ThreadScan tScan;

// Allocates on first use and may return null when that fails, which scanFilter treats as a
// rejected name.
pfa* scratchHandle() {
    if (!tScan.scratch)
        pfa_alloc_kdx_file(&tScan.scratch);
    return tScan.scratch;
}

// The bounds are a half-open range into the record's text, so equal bounds give an empty string
// and no NUL is needed after a field.
std::string fieldText(const pfa* h, int f) {
    return std::string(h->text + h->bounds[f][0], h->text + h->bounds[f][1]);
}

// The output buffer has room for the input's length plus the NUL, so lower-casing must not
// lengthen the text.
std::string loweredName(const std::string& text) {
    std::vector<char> out(text.size() + 1);
    string_to_lower(text.c_str(), out.data());
    return out.data();
}

// What the scan filter is told while the folder is read.
struct ScanState {
    int flags;
    const pfa_type_filter* filter;
    // Written by scanFilter and read by the scan loop: it carries the folder flag of the name last
    // tested over to completeEntry.
    bool lastWasDir = false;
};

bool matchesPattern(const pfa_type_filter* filter, int i, const std::string& name) {
    return kdx_glob_match(filter->patterns[i], name.c_str(), 0) != 0;
}

// Returns 0 to accept a name and 1 to skip it. Folders depend on kDirs alone; the type patterns
// and the version test apply to files.
int scanFilter(pfa*, const char* name, int isDir, void* data) {
    auto* s = static_cast<ScanState*>(data);
    // Stored before any return, so the value belongs to the latest name even when no further test
    // is made.
    s->lastWasDir = isDir != 0;
    if (isDir)
        return (s->flags & kDirs) ? 0 : 1;
    if (!(s->flags & kFiles))
        return 1;
    const pfa_type_filter* filter = s->filter;
    if (!filter)
        return 0;
    pfa* scratch = scratchHandle();
    if (!scratch || pfa_parse_name_ex(scratch, 0, name, 0, (s->flags & kCaseless) ? 0 : 1) != 0)
        return 1;
    // Mode 0 asks for one exact version. This stands before the empty-filter test, so "*" in mode
    // 0 still rejects files of other versions.
    if (filter->mode == 0 && scratch->version != filter->version)
        return 1;
    if (filter->count == 0)
        return 0;
    char text[PFA_TEXT_CAP] = "";
    if (pfa_get_file_name(scratch, kNameExtMask, text) != 0)
        return 1;
    const std::string plain = text;
    // The lower-cased spelling is tried as a second chance, so "*.txt" can accept NOTES.TXT. It is
    // left out where case matters and the type's names are already treated as lower case.
    const bool alsoLower = (s->flags & kCaseless) || !pfa_names_in_lower_case(scratch);
    const std::string lower = alsoLower ? loweredName(plain) : std::string();
    for (int i = 0; i < filter->count; ++i) {
        // A pattern with a known type's extension must not pick up a file that parsed as unnamed;
        // other patterns may still match it.
        if (filter->typed[i] && scratch->obj_type == PFA_TYPE_UNNAMED)
            continue;
        if (matchesPattern(filter, i, plain) || (alsoLower && matchesPattern(filter, i, lower)))
            return 0;
    }
    return 1;
}

// ===========================================================================
// 2. Sort orders
// ===========================================================================

// The text a name sorts by: bare name and extension, a folder by its last
// path component; lower-cased for the native model types.
std::string sortName(const pfa* h) {
    std::string text;
    if (h->obj_type == PFA_TYPE_DIR) {
        std::string path = fieldText(h, PFA_LOC3);
        // Trailing slashes go first, or the last component would be empty: "/data/parts/" becomes
        // "/data/parts" and then "parts".
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        text = path.substr(
            path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
        // A path made of slashes alone leaves nothing, so the name field has to serve.
        if (text.empty())
            text = fieldText(h, PFA_NAME);
    } else {
        text = fieldText(h, PFA_NAME);
        const std::string ext = fieldText(h, PFA_EXT);
        if (!ext.empty())
            text += "." + ext;
    }
    return pfa_names_in_lower_case(h) ? loweredName(text) : text;
}

// Names decide first, and versions matter between equal names. A result of 0 means a true
// duplicate, which is reported here and which the tree then refuses.
int versionOrder(const pfa* a, const pfa* b, bool asText, const char* who) {
    const int names = pfautl_comp_names(a, b);
    if (names != 0)
        return names;
    const std::string pa = fieldText(a, PFA_PRIVATE);
    const std::string pb = fieldText(b, PFA_PRIVATE);
    int result;
    // As soon as one side has private text, that text takes the place of the version number.
    if (!pa.empty() || !pb.empty())
        result = pa == pb ? 0 : (asText ? std::strcmp(pa.c_str(), pb.c_str()) : -1);
    else
        result = a->version - b->version;
    if (result == 0)
        dbg_err_info(who, "duplicates in file list!");
    return result;
}

// The tree and sort_pointers pass the record pointers themselves, not addresses of array slots as
// qsort does, so one cast is enough.
int compareAll(const void* a, const void* b) {
    return pfautl_comp_all_versions(static_cast<const pfa*>(a), static_cast<const pfa*>(b));
}
int compareStrings(const void* a, const void* b) {
    return pfautl_comp_string_versions(static_cast<const pfa*>(a), static_cast<const pfa*>(b));
}
// The tree passes the entry it holds first: the held one takes a newer
// version of the same name.
int compareNewest(const void* held, const void* candidate) {
    return pfautl_comp_newest_version(static_cast<pfa*>(const_cast<void*>(held)),
                                      static_cast<const pfa*>(candidate));
}

// ===========================================================================
// 3. Entries and their collection
// ===========================================================================

// A fresh record for the next entry: the thread's pool or the caller's.
pfa* newEntryRecord() {
    // Each record is made the same way; who frees it is settled at the end of pfa_scandir by
    // kCallerOwns.
    pfa* p = nullptr;
    pfa_alloc_kdx_file(&p);
    return p;
}

void traceCreated(const pfa* p) {
    if (is_run_mode(kPfaTraceNumber))
        dbg_err_info("pfa_scandir", "Created new pfa at: %lx\n",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
}

// Gives a listed entry its folder and the flags a listing gives; false when
// its name does not fit beside the folder's (it would name another object).
bool completeEntry(pfa* dir, pfa* entry, bool isDir, int flags) {
    // Field writes drop attachments; the entry's place in the listing stays.
    const intptr_t index = pfafs_listing_index(entry);
    // Entries that arrive with a location of their own keep it, and keep their parsed type as
    // well.
    const bool relative = !pfa_has_location(entry, nullptr);
    if (relative) {
        // A field that does not fit is left out by the copy: check them all.
        if (pfa_copy_location(dir, entry) != 0)
            return false;
        // Comparing lengths finds a field the copy left out, since a dropped field is shorter than
        // the folder's.
        for (int f = PFA_LOC1; f <= PFA_LOC3; ++f)
            if (pfa_field_length(entry, f) != pfa_field_length(dir, f))
                return false;
        entry->loc_type = dir->loc_type;
    }
    if (isDir) {
        if (pfa_put_obj_type(entry, PFA_TYPE_DIR) != 0)
            return false;
    } else {
        if (flags & kInstances) {
            const std::string ext = fieldText(entry, PFA_EXT);
            const int type = obj_type_find_by_ext(ext.c_str());
            char first[PFA_TEXT_CAP] = "";
            char second[PFA_TEXT_CAP] = "";
            const std::string bare = fieldText(entry, PFA_NAME);
            // An instance needs a known extension, a type that allows instances and a non-empty
            // second part from the split. A plain name fails the last test and stays an ordinary
            // file.
            if (type >= 0 && obj_type_allows_instances(type) &&
                split_instance_name(bare.c_str(), first, second) == 0 && second[0]) {
                entry->flags |= PFA_F_INSTANCE;
                entry->obj_type = type;
            }
        }
        if (relative) {
            const int parsed = entry->obj_type;
            // The type is cleared and derived again now that the location is known, with the
            // earlier type, possibly set by the instance branch, passed along.
            entry->obj_type = PFA_TYPE_UNSET;
            pfa_derive_obj_type_low(entry, 0, parsed);
        }
    }
    pfafs_put_listing_index(entry, index);
    entry->flags |= PFA_F_FROM_LISTING;
    return true;
}

// Replaces the reading order in out with the tree's order. The size of out on entry is the number
// of records inserted, so a walk of any other length shows a damaged tree.
void collectInOrder(btree* tree, std::vector<pfa*>& out, bool* complete) {
    size_t walked = 0;
    const size_t expected = out.size();
    out.clear();
    for (btree_node* n = next_btree_node(tree, nullptr, 0); n; n = next_btree_node(tree, n, 0)) {
        out.push_back(static_cast<pfa*>(n->data));
        ++walked;
    }
    *complete = walked == expected;
}

// UI manager hooks; a manager counts as registered when any is set.
pfa_ui_top_folders_fn gTopFolders = nullptr;
// These hooks are shared by all threads, unlike tScan.
pfa_ui_call_fn gCall = nullptr;
pfa_ui_info_fn gUiInfo = nullptr;
pfa_ui_parent_fn gParent = nullptr;

}  // namespace

// ===========================================================================
// 4. Type filters
// ===========================================================================

int pfa_parse_type_filter(const wchar16* text, int mode, int version, pfa_type_filter* out) {
    if (!out)
        return PFA_E_INVALID_INPUT;
    // Releases what out held before, so out must be zeroed or hold an earlier filter, not raw
    // stack memory.
    pfa_free_type_filter(out);
    out->count = 0;
    out->mode = mode;
    out->version = version;
    if (!text || !text[0])
        return 0;
    // Four bytes per 16-bit unit is more than UTF-8 needs, so text that passes the length test
    // fits.
    char narrow[PFA_TEXT_CAP * 4] = "";
    if (wcs_len(text) >= PFA_TEXT_CAP || !wcs_to_utf8(narrow, text))
        return 0;
    std::string all = narrow;
    // Both texts leave the pattern count at 0, which scanFilter takes as no restriction on the
    // name.
    if (all == "*" || all == "Select Dir")
        return 0;
    // A closing comma lets the loop end the last item like the others: "*.prt,*.asm" becomes
    // "*.prt,*.asm,", with commas at 5 and 11 giving two items.
    if (all.back() != ',')
        all += ',';
    size_t start = 0;
    for (size_t comma = all.find(','); comma != std::string::npos;
         start = comma + 1, comma = all.find(',', start)) {
        const std::string item = all.substr(start, comma - start);
        // Doubled or leading commas give empty items, which add no pattern.
        if (item.empty())
            continue;
        // Zero-filled and copied one byte short, so a cut item still ends in NUL.
        char pattern[kPatternCap] = {};
        std::strncpy(pattern, item.c_str(), kPatternCap - 1);
        int typed = 0;
        const size_t dot = item.find('.');
        if (dot != std::string::npos) {
            std::string ext = item.substr(dot + 1);
            // One trailing star is dropped before the lookup, so "*.prt*" is looked up as "prt".
            if (!ext.empty() && ext.back() == '*')
                ext.pop_back();
            typed = !ext.empty() && obj_type_find_by_ext(ext.c_str()) >= 0 ? 1 : 0;
        }
        if (!xar_alloc_or_append(&out->patterns, 1, pattern, kPatternCap, 4) ||
            !xar_alloc_or_append(&out->typed, 1, &typed, sizeof(int), 4))
            return 0;
        // Counted after both arrays have grown, so each index below count is valid in patterns and
        // typed alike. A failed append leaves the items parsed so far.
        ++out->count;
    }
    return 0;
}

// Accepts null, and resets the count so the filter can be parsed into again; mode and version stay
// as they were.
int pfa_free_type_filter(pfa_type_filter* filter) {
    if (filter) {
        xar_free(&filter->patterns);
        xar_free(&filter->typed);
        filter->count = 0;
    }
    return 0;
}

// ===========================================================================
// 5. Comparisons and sorting by version
// ===========================================================================

int pfautl_comp_names(const pfa* a, const pfa* b) {
    const bool dirA = a->obj_type == PFA_TYPE_DIR;
    const bool dirB = b->obj_type == PFA_TYPE_DIR;
    // Folders sort after files whatever their names.
    if (dirA != dirB)
        return dirA ? 1 : -1;
    const std::string na = sortName(a);
    const std::string nb = sortName(b);
    // Including the NUL makes a prefix sort first: "bolt" against "bolts" compares 0 with 's'
    // (115) at index 4 and gives -115.
    const size_t n = std::min(na.size(), nb.size()) + 1;  // the terminating NULs too
    for (size_t i = 0; i < n; ++i)
        if (na.c_str()[i] != nb.c_str()[i])
            return static_cast<unsigned char>(na.c_str()[i]) -
                   static_cast<unsigned char>(nb.c_str()[i]);
    return 0;
}

int pfautl_comp_all_versions(const pfa* a, const pfa* b) {
    return versionOrder(a, b, false, "pfautl_comp_all_versions");
}

int pfautl_comp_string_versions(const pfa* a, const pfa* b) {
    return versionOrder(a, b, true, "pfautl_comp_string_versions");
}

// Works on a record already in the tree. If it holds version 3 and the candidate is 7, it becomes
// 7 and the 0 result makes the tree refuse the candidate. The version plays no part in this order,
// so changing it in place does not disturb the tree.
int pfautl_comp_newest_version(pfa* a, const pfa* b) {
    const int names = pfautl_comp_names(a, b);
    if (names != 0)
        return names;
    // Folders have no versions to merge; a nonzero result keeps both.
    if (b->obj_type == PFA_TYPE_DIR)
        return -1;
    if (b->version > a->version)
        a->version = b->version;
    return 0;
}

// Sorts in place: files by name and rising version, then folders. Null or fewer than two entries
// is left alone, and a closing null pointer must not be counted.
int pfa_sort_by_version(pfa** list, int count) {
    if (list && count > 1)
        sort_pointers(count, compareAll, reinterpret_cast<void**>(list));
    return 0;
}

// ===========================================================================
// 6. Scans
// ===========================================================================

int pfa_scandir(pfa* dir, int flags, pfa_type_filter* filter, int details, int* count,
                pfa*** list) {
    if (!count || !list)
        return PFA_E_INVALID_INPUT;
    // Where the location uses an instance index, names are not split into instances.
    if (pfa_loc_uses_inst_index(dir) > 0)
        flags &= ~kInstances;
    flags |= kTellDirs | kParseIntoEntry;
    if (filter && filter->mode == 1)
        flags |= kNewest;
    if (pfa_case_sensitive_loc(dir) == 0)
        flags |= kCaseless;
    if (pfa_open_dir_subset(dir, nullptr, details, 0) != 0)
        return PFA_E_CANT_OPEN;

    const bool owned = flags & kCallerOwns;
    // Done after the open succeeded, so a folder that cannot be opened leaves the thread's
    // previous result intact. The dir passed in must not be one of these records, since the scan
    // goes on using it.
    if (!owned)
        tScan.release();
    btree* tree = nullptr;
    btree_compare_fn compare = compareAll;
    // The tree serves both ordering and the removal of duplicates; without either flag, entries
    // are kept as read.
    if (flags & (kSort | kNewest)) {
        if ((flags & kSort) && (flags & kStringVersions) && !(flags & kNewest))
            compare = compareStrings;
        else if (filter && filter->mode == 1)
            compare = compareNewest;
        tree = create_btree(0);
    }
    std::vector<pfa*> kept;
    ScanState state{flags, filter};
    pfa* entry = nullptr;
    for (;;) {
        if (!entry && !(entry = newEntryRecord()))
            break;
        // Any nonzero status ends the reading, and what was kept so far becomes the result.
        if (pfaloc_call_FLPPPI(dir, PfaDirReadNext, entry, reinterpret_cast<void*>(scanFilter),
                               &state, flags) != 0)
            break;
        // Completed before it is ordered: a folder sorts after the files.
        if (!completeEntry(dir, entry, state.lastWasDir, flags)) {
            pfa_recycle_kdx_file(&entry);
            continue;
        }
        if (tree && !add_btree_node(tree, entry, compare)) {
            pfa_recycle_kdx_file(&entry);  // a duplicate: the record takes the next entry
            continue;
        }
        kept.push_back(entry);
        traceCreated(entry);
        entry = nullptr;
    }
    // The record prepared for a read that brought no entry is still unused here.
    if (entry)
        pfa_free_kdx_file(&entry);
    if (!(flags & kKeepOpen))
        pfa_close(dir);

    int status = 0;
    // With kNewest alone the tree has merged versions, but the result stays in reading order.
    if (tree && (flags & kSort)) {
        bool complete = false;
        collectInOrder(tree, kept, &complete);
        if (!complete) {
            dbg_err_info("pfa_scandir", "error in red black tree");
            status = PFA_E_ERROR;
        }
    }
    // The nodes go; the records live on through kept.
    free_btree(&tree);

    pfa** array = nullptr;
    const size_t need = kept.size() + 1;
    if (owned) {
        array = static_cast<pfa**>(getmem(need * sizeof(pfa*)));
    } else {
        // The array grows but does not shrink. Old contents need no copying, because it is
        // refilled below.
        if (tScan.capacity < need) {
            rlsmem(tScan.array);
            tScan.array = static_cast<pfa**>(getmem(need * sizeof(pfa*)));
            tScan.capacity = tScan.array ? need : 0;
        }
        array = tScan.array;
        // Handed over before the array is checked, so that after a failed allocation the thread
        // still owns the records and its next release frees them.
        tScan.records = kept;
    }
    if (!array) {
        if (owned)
            for (pfa* p : kept)
                pfa_free_kdx_file(&p);
        *count = 0;
        *list = nullptr;
        return PFA_E_OUT_OF_MEMORY;
    }
    for (size_t i = 0; i < kept.size(); ++i)
        array[i] = kept[i];
    // Lets callers walk to the null pointer without the count, and makes an empty result a valid
    // list.
    array[kept.size()] = nullptr;
    if (flags & kPrint) {
        spg_printf("\nA list of %d entries from pfa_scandir():\n", static_cast<int>(kept.size()));
        spg_printf("%s\n", std::string(40, '-').c_str());
        for (pfa* p : kept)
            pfa_dump(p, nullptr);
    }
    *count = static_cast<int>(kept.size());
    *list = array;
    // A tree error still delivers the list and count, so a caller that owns the result must free
    // it in that case too.
    return status;
}

int pfa_scandir_all(pfa* dir, int flags, pfa_type_filter* filter, int* count, pfa*** list) {
    return pfa_scandir(dir, flags, filter, 0, count, list);
}

int pfa_scandir_filtered(pfa* dir, int flags, const wchar16* filter, int* count, pfa*** list,
                         int mode) {
    // Zeroed because the parser first frees whatever the filter holds.
    pfa_type_filter parsed{};
    // The version passed is 0, so mode 0 here keeps just the files whose parsed version is 0.
    pfa_parse_type_filter(filter, mode, 0, &parsed);
    const int status = pfa_scandir_all(dir, flags, &parsed, count, list);
    // The patterns are needed while names are being tested; by now reading is over.
    pfa_free_type_filter(&parsed);
    return status;
}

// ===========================================================================
// 7. The browser's hooks
// ===========================================================================

void pfa_register_ui_mgr(pfa_ui_top_folders_fn top, pfa_ui_call_fn call, pfa_ui_info_fn info,
                         pfa_ui_parent_fn parent) {
    const bool registered = gTopFolders || gCall || gUiInfo || gParent;
    // A second manager is refused and the first stays. A call with four nulls passes this test and
    // clears the hooks, after which another manager can register.
    if (registered && (top || call || info || parent)) {
        dbg_err_crash("pfa_register_ui_mgr", "tried to register multiple ui mgrs");
        return;
    }
    gTopFolders = top;
    gCall = call;
    gUiInfo = info;
    gParent = parent;
}

// Returns 0 with or without a manager and drops the hook's own result, as the next two do.
int pfa_ui_mgr_top_folders(void* list, int flags) {
    if (gTopFolders)
        gTopFolders(list, flags);
    return 0;
}

int pfa_ui_mgr_call(void* handle, int result, void* out) {
    if (gCall)
        gCall(handle, result, out);
    return 0;
}

int pfa_ui_mgr_ui_info(pfa* loc, char* text1, char* text2, char* icon, int* out) {
    if (gUiInfo)
        gUiInfo(loc, text1, text2, icon, out);
    return 0;
}

// The one hook whose status reaches the caller; without it the answer is PFA_E_NOT_FOUND and
// parent is untouched.
int pfa_ui_mgr_parent(const pfa* dir, pfa* parent) {
    return gParent ? gParent(dir, parent) : PFA_E_NOT_FOUND;
}
