// File versions: the version-suffix rule of names, the newest and next
// versions (asked of the location, else found by scanning the folder), all
// versions of a file, and when two handles count as the same version.

#include "coretools/appmode.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/procs.h"
#include "coretools/report.h"
#include "coretools/runmode.h"

#include "pfainternal.h"

#include "btk/xar.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Works out which numbered copy of a file a handle stands for. Where the location is asked, its
// answer wins and the folder is scanned only when it gives none. A scan parses the suffix of each
// entry and hands the result to a callback, which keeps either the highest or the whole set. Exact
// matches and those differing in case travel separately until the location's case rule is known.
// In a scan, -1 marks no match and 0 an unnumbered name.
constexpr int kNameExtMask = 24;

// The version an entry names after `name_ext`: 0 when it ends there, the
// suffix after a '.', -1 when it names no version.
int entryVersion(const char* rest) {
    if (*rest == '\0')
        return 0;
    if (*rest != '.')
        return -1;
    const int v = pfa_parse_version_suffix(rest + 1);
    // The parser gives 0 for text it refuses, so 0 becomes -1 here: "part.prt.0" or "part.prt.bak"
    // is no version of "part.prt" and is not mistaken for the unnumbered file.
    return v ? v : -1;
}

// At most one of the two results is set. For name_ext "part.prt", the entry "part.prt.7" gives
// exact 7, "PART.PRT.7" gives caseless 7, and "part.prtx" leaves both at -1.
void entryVersions(const char* entry, const char* name_ext, int* exact, int* caseless) {
    *exact = -1;
    *caseless = -1;
    const size_t n = std::strlen(name_ext);
    if (std::strlen(entry) < n)
        return;
    if (std::strncmp(entry, name_ext, n) == 0)
        *exact = entryVersion(entry + n);
    else if (strncasecmp(entry, name_ext, n) == 0)
        *caseless = entryVersion(entry + n);
}

// The listing's filter of a version scan: reports each name and skips it,
// so that no entry is ever parsed.
struct ScanCall {
    const char* nameExt;
    pfa_version_fn callback;
    void* data;
};

int reportEntry(pfa*, const char* name, int, void* data) {
    auto* call = static_cast<ScanCall*>(data);
    int exact = -1;
    int caseless = -1;
    if (name)
        entryVersions(name, call->nameExt, &exact, &caseless);
    // The callback also runs for entries that do not match, with -1 in both places, so each
    // callback has to ignore that value.
    call->callback(exact, caseless, call->data);
    return 1;
}

constexpr int kScanFlags = 128;

// The lists stay apart because an entry that differs in case counts only where the location
// ignores case. Both are in listing order, not sorted.
struct AllVersions {
    std::vector<int> exact;
    std::vector<int> caseless;
};

void collectVersions(int exact, int caseless, void* data) {
    auto* all = static_cast<AllVersions*>(data);
    if (exact != -1)
        all->exact.push_back(exact);
    if (caseless != -1)
        all->caseless.push_back(caseless);
}

// Both start at -1, so a value still at -1 after the scan means that no entry of that kind raised
// it.
struct Highest {
    int exact = -1;
    int caseless = -1;
};

void keepHighest(int exact, int caseless, void* data) {
    auto* h = static_cast<Highest*>(data);
    h->exact = std::max(h->exact, exact);
    h->caseless = std::max(h->caseless, caseless);
}

// What the location says: 0 and the version (and a private text when it
// gives one), anything else when it cannot tell.
int askLocation(const pfa* handle, int selector, int* version, char* privateText) {
    // Cleared before the call, so that callers can test the first character even when the location
    // writes no text.
    privateText[0] = '\0';
    return pfaloc_call_FIPP(const_cast<pfa*>(handle), PfaGetFileVersion, selector, version,
                            privateText);
}

// The handle's own folder scanned for its name and extension.
int findInOwnFolder(const pfa* handle, int selector, int* version) {
    char nameExt[PFA_TEXT_CAP] = "";
    pfa_get_file_name(handle, kNameExtMask, nameExt);
    pfa* dir = pfa_new_containing_dir(handle);
    // The last argument is 0 because both callers have already asked the location. A null folder
    // is turned into PFA_E_NO_ACCESS by the call itself.
    const int status =
        pfa_find_version_in_dir(dir, nameExt, selector, version, handle->obj_type, 0);
    pfa_dispose(&dir);
    return status;
}

// Whether the location finds the file (mode 0).
bool exists(pfa* handle) { return pfaloc_call_FII(handle, PfaAccess, 0, 0) == 1; }

}  // namespace

// Accepts an optional minus followed by digits only, and returns 0 for anything else, including
// null and empty text. "12" gives 12 and "-5" gives -5, while "1a" gives 0.
int pfa_parse_version_suffix(const char* text) {
    if (!text)
        return 0;
    const char* p = text;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (*p < '0' || *p > '9' || (!negative && *p == '0'))
        return 0;
    long value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + (*p - '0');
        // Checked at each digit, so value stays below about a million and a long run of digits
        // cannot overflow it.
        if (value > 100000)
            return 0;  // past any 16-bit value
    }
    if (negative)
        value = -value;
    // The cast changes any value outside the 16-bit range, so the comparison refuses it: 32767 is
    // returned, 32768 gives 0.
    return value == static_cast<int16_t>(value) ? static_cast<int>(value) : 0;
}

int pfa_scan_versions(pfa* dir, const char* name_ext, pfa_version_fn callback, void* data) {
    if (!name_ext || !callback)
        return PFA_E_INVALID_INPUT;
    if (!pfa_is_valid(dir) || !(dir->flags & PFA_F_OPEN))
        return PFA_E_INACTIVE;
    ScanCall call{name_ext, callback, data};
    // Any nonzero status ends the loop, and the function still returns 0. That result says the
    // scan ran, not that something matched.
    while (pfaloc_call_FLPPPI(dir, PfaDirReadNext, nullptr, reinterpret_cast<void*>(reportEntry),
                              &call, kScanFlags) == 0) {
    }
    return 0;
}

int pfa_find_version_in_dir(pfa* dir, const char* name_ext, int selector, int* version,
                            int obj_type, int ask_location) {
    if (!dir || !name_ext || !version)
        return PFA_E_NO_ACCESS;
    if (ask_location) {
        pfa* scratch = pfa_new_from_name_rel(dir, name_ext);
        int found = 0;
        char privateText[PFA_TEXT_CAP];
        // Starts as a failure, so that when no scratch handle could be made the code goes on to
        // the scan.
        int status = -1;
        if (scratch) {
            pfa_put_obj_type(scratch, obj_type);
            status = askLocation(scratch, selector, &found, privateText);
        }
        pfa_dispose(&scratch);
        if (status == 0) {
            *version = found;
            return 0;
        }
    }
    if (pfa_open_dir_subset(dir, name_ext, 0, 0) != 0)
        return PFA_E_NO_ACCESS;
    Highest highest;
    const int scanned = pfa_scan_versions(dir, name_ext, keepHighest, &highest);
    // Closed before the status is looked at, so the folder does not stay open when the scan fails.
    pfa_close(dir);
    if (scanned != 0)
        return PFA_E_NO_ACCESS;
    int result = highest.exact;
    // With exact 3 and caseless 5, the result is 5 where the location ignores case and 3 where it
    // does not.
    if (highest.caseless > result && pfa_case_sensitive_loc(dir) == 0)
        result = highest.caseless;
    // No match fails only for the newest version; the other selectors get 1, the number for a
    // first file.
    if (result < 0) {
        if (selector == PFA_VERSION_NEWEST)
            return PFA_E_NOT_FOUND;
        result = 1;
    } else if (result == 0) {
        // Only an unnumbered file was found, and it counts as version 1: the next new version is
        // 2, while the newest is reported as 0, the form its name has.
        if (selector == PFA_VERSION_NEXT_NEW)
            result = 2;
        else if (selector != PFA_VERSION_NEWEST)
            result = 1;
    } else if (selector == PFA_VERSION_NEXT_NEW) {
        ++result;
    }
    *version = result;
    if (!is_win95_platform())
        register_versioned_file_exts(result);
    return 0;
}

int pfa_resolve_version(const pfa* handle, int selector, int* version) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!version || selector < PFA_VERSION_AS_NAMED || selector > PFA_VERSION_NEXT_NEW)
        return PFA_E_INVALID_INPUT;
    if (selector == PFA_VERSION_AS_NAMED) {
        *version = handle->version;
        return 0;
    }
    int found = 0;
    char privateText[PFA_TEXT_CAP];
    // A negative version from the location is a final "not found"; the folder is scanned only when
    // the status itself is nonzero.
    if (askLocation(handle, selector, &found, privateText) == 0) {
        if (found < 0)
            return PFA_E_NOT_FOUND;
        *version = found;
        return 0;
    }
    return findInOwnFolder(handle, selector, version);
}

// Returns the count, or -1 on failure with *versions left untouched. On success the array is
// allocated even for a count of 0, and the caller frees it with xar_free.
int pfa_get_versions(pfa* handle, int** versions) {
    if (is_run_mode(kPfaTraceNumber))
        dbg_err_info("pfa_get_versions", "Find all versions of this file.");
    if (!pfa_is_valid(handle) || !versions)
        return -1;
    char nameExt[PFA_TEXT_CAP] = "";
    pfa_get_file_name(handle, kNameExtMask, nameExt);
    pfa* dir = pfa_new_containing_dir(handle);
    if (!dir)
        return -1;
    AllVersions all;
    int status = pfa_open_dir_subset(dir, nameExt, 0, 0);
    if (status == 0) {
        status = pfa_scan_versions(dir, nameExt, collectVersions, &all);
        pfa_close(dir);
    }
    // Asked before the folder handle is disposed of, since the answer is needed for the merge
    // below.
    const bool caseless = pfa_case_sensitive_loc(dir) == 0;
    pfa_dispose(&dir);
    if (status)
        return -1;
    std::vector<int>& exact = all.exact;
    if (caseless)
        exact.insert(exact.end(), all.caseless.begin(), all.caseless.end());
    *versions = static_cast<int*>(xar_alloc(0, sizeof(int), 5));
    if (!exact.empty())
        xar_append(versions, static_cast<int>(exact.size()), exact.data());
    return static_cast<int>(exact.size());
}

int pfa_put_version_sel(pfa* handle, int selector, int* version) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    int found = 0;
    char privateText[PFA_TEXT_CAP];
    if (askLocation(handle, selector, &found, privateText) == 0) {
        // A private text identifies the version by itself, so a negative number is an error only
        // when no such text came with it.
        if (privateText[0])
            pfa_put_field(handle, PFA_PRIVATE, privateText);
        else if (found < 0)
            return PFA_E_NOT_FOUND;
    } else {
        const int status = findInOwnFolder(handle, selector, &found);
        if (status)
            return status;
    }
    if (version)
        *version = found;
    return pfa_put_version(handle, found);
}

int pfa_put_latest_version(pfa* handle, int* version) {
    return pfa_put_version_sel(handle, 1, version);
}

int pfa_put_next_version(pfa* handle) { return pfa_put_version_sel(handle, 2, nullptr); }

// Version 0 without a private text becomes the latest, and a negative version counts back from the
// newest. Any other version must exist, with 0 and 1 tried as two spellings of the same version.
int pfa_normalize_version(pfa* handle) {
    if (!pfa_is_valid(handle))
        return PFA_E_INVALID_INPUT;
    char privateText[PFA_TEXT_CAP] = "";
    pfa_get_field(handle, PFA_PRIVATE, privateText, PFA_TEXT_CAP);
    if (handle->version == 0 && !privateText[0])
        return pfa_put_version_sel(handle, 1, nullptr);
    if (handle->version < 0) {
        int* versions = nullptr;
        const int count = pfa_get_versions(handle, &versions);
        const int back = -handle->version;
        int status = PFA_E_NOT_FOUND;
        // For versions 1, 2 and 5, a handle at -1 has back 1 and takes index 3 - 1 - 1 = 1, which
        // is version 2. At -3, back equals the count and nothing is found.
        if (count > 0 && back < count) {
            std::sort(versions, versions + count);
            status = pfa_put_version(handle, versions[count - 1 - back]);
        }
        xar_free(&versions);
        return status;
    }
    if (exists(handle))
        return 0;
    if (handle->version >= 2)
        return PFA_E_NOT_FOUND;
    // Version 1 may be stored under the unnumbered name, so 0 is tried next. If that fails too,
    // the handle is left at 1.
    pfa_put_version(handle, 0);
    if (exists(handle))
        return 0;
    pfa_put_version(handle, 1);
    return PFA_E_NOT_FOUND;
}

// Compares versioning alone: names and folders are not looked at, so callers must match those
// themselves. An invalid handle gives 0.
int pfa_same_version(const pfa* a, const pfa* b) {
    if (!pfa_is_valid(a) || !pfa_is_valid(b))
        return 0;
    int kindA = pfa_loc_get_versioning(a);
    int kindB = pfa_loc_get_versioning(b);
    if (kindA == -1)
        kindA = 3;
    if (kindB == -1)
        kindB = 3;
    // The lowest bit is ignored, so kinds 2 and 3 agree but 3 and 4 do not. After this test, the
    // bits checked on kindA below hold for kindB as well.
    if ((kindA & ~1) != (kindB & ~1))
        return 0;
    // Versions 0 and 1 count as equal, as in pfa_normalize_version; 1 and 2 do not.
    if ((kindA & 2) && a->version != b->version &&
        !(a->version >= 0 && a->version <= 1 && b->version >= 0 && b->version <= 1))
        return 0;
    if (kindA & 4) {
        char privA[PFA_TEXT_CAP] = "";
        char privB[PFA_TEXT_CAP] = "";
        pfa_get_field(a, PFA_PRIVATE, privA, PFA_TEXT_CAP);
        pfa_get_field(b, PFA_PRIVATE, privB, PFA_TEXT_CAP);
        // Texts decide only when both handles have one; a missing text is no difference.
        if (privA[0] && privB[0] && std::strcmp(privA, privB) != 0)
            return 0;
    }
    return 1;
}
