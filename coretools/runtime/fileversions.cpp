// File versions by name: the highest and all versions, versioned opens for
// stdio-based callers, folder listings into compact tables, the machine id
// and renaming a file with all its versions.
//
// Divisions, in order:
//   1. Highest and all versions
//   2. Versioned opens
//   3. Folder listings and their pools
//   4. Machine id
//   5. Renaming with all versions

#include "coretools/fileversions.h"

#include "coretools/casemap.h"
#include "coretools/ctstatus.h"
#include "coretools/identity.h"
#include "coretools/msgfiles.h"
#include "coretools/names.h"
#include "coretools/paths.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "ctinternal.h"

#include "btk/crt.h"
#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/xar.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using coretools::detail::lazyMutex;
using coretools::detail::ScopedMutex;

namespace {

using Wide = std::u16string;

// Turns file names into versions, streams, folder tables and renames on top of the file layer. The
// highest-version lookup is the centre: both versioned opens ask it which number to try, and the
// rename uses it as the upper end of its loop. Names are held as wide strings and narrowed just
// before a file-layer call. Folder listings share one set of static pools and one static table,
// guarded by a mutex inside multi-threaded sections, so a new listing invalidates the entries of
// the previous one.
bool toNarrow(const Wide& text, std::string& out) {
    if (text.size() > static_cast<size_t>(NAME_PATH_MAX))
        return false;
    // UTF-8 needs at most three bytes for one 16-bit unit, so four per unit plus four is ample.
    std::vector<char> buffer(4 * text.size() + 4);
    wcs_to_utf8(buffer.data(), text.c_str());
    out = buffer.data();
    return true;
}

Wide toWide(const char* text) {
    // UTF-8 never yields more 16-bit units than it has bytes, so the byte length plus the NUL is
    // enough. The vector starts as zeros, which gives an empty string if the conversion writes
    // nothing.
    std::vector<wchar16> buffer(std::strlen(text) + 1);
    wcs_from_utf8(buffer.data(), text);
    return Wide(buffer.data());
}

Wide lowered(const Wide& text) {
    std::vector<wchar16> buffer(text.size() + 1);
    wcs_to_lower(text.c_str(), buffer.data());
    return Wide(buffer.data());
}

// The name with its file part (after the last separator) lower-cased.
Wide lowerFilePart(const Wide& name, const char16_t* separators) {
    const size_t cut = name.find_last_of(separators);
    // Without a separator the whole name is the file part, so the cut is at 0.
    const size_t at = cut == Wide::npos ? 0 : cut + 1;
    return name.substr(0, at) + lowered(name.substr(at));
}

Wide withoutVersion(const Wide& name) {
    std::vector<wchar16> buffer(name.size() + 1);
    strip_version_w(name.c_str(), buffer.data());
    return Wide(buffer.data());
}

// True only when the parser delivers a non-empty version text. A name that cannot be parsed counts
// as having none, and so does version 0, because the parser writes that as an empty text.
bool carriesVersion(const wchar16* name) {
    wchar16 version[NAME_PATH_MAX + 1];
    return parse_filename_buffer(name, nullptr, nullptr, nullptr, version) == 0 && version[0];
}

}  // namespace

// ===========================================================================
// 1. Highest and all versions
// ===========================================================================

int kdx_get_highest_version_low(const wchar16* path, pfa* dir, int type) {
    // The answer is 0 for no version or a failure, otherwise at least 1. Callers rely on this by
    // testing v < 1 or v <= 0 for "nothing there".
    if (!path)
        return 0;
    if (is_run_mode(KDX_VERSION_TRACE_RUN_MODE))
        spg_printf("kdx_get_highest_version_low(%ws)\n", path);
    int version = 0;
    // Without an open directory the path is resolved by itself and `type` plays no part. With one,
    // the search runs inside that directory and `type` is handed on to it.
    if (!dir) {
        PfaHandle file(pfa_new_from_wide_name(path), pfa_free_record);
        if (!file.get() || pfa_resolve_version(file.get(), 1, &version) != 0)
            return 0;
    } else {
        std::string name;
        if (!toNarrow(path, name) ||
            pfa_find_version_in_dir(dir, name.c_str(), 1, &version, type, 1) != 0)
            return 0;
    }
    if (version < 0)
        return 0;
    // A found file with version 0 is reported as 1. That is why the opens below also try the name
    // without a number when the version is 1.
    return version == 0 ? 1 : version;
}

int kdx_get_highest_version(const wchar16* path) {
    // The -2 is not used on this route, since a null directory takes the branch that ignores the
    // type.
    return kdx_get_highest_version_low(path, nullptr, -2);
}

int kdx_get_highest_version_mb(const char* path) {
    return path ? kdx_get_highest_version(toWide(path).c_str()) : 0;
}

// Hands out an ascending table that the caller then owns. The answer is the number of entries, 0
// when there are none, or -1 on a null argument or a failure. The output is set to null before any
// other check, so early exits leave no stale pointer.
int kdx_get_all_versions(const wchar16* path, uint16_t** versions_out) {
    if (!versions_out)
        return -1;
    *versions_out = nullptr;
    if (!path)
        return -1;
    if (is_run_mode(KDX_VERSION_TRACE_RUN_MODE))
        spg_printf("kdx_get_all_versions(%ws)\n", path);
    PfaHandle file(pfa_new_from_wide_name(path), pfa_free_record);
    if (!file.get())
        return -1;
    int* found = nullptr;
    const int count = pfa_get_versions(file.get(), &found);
    if (count < 1) {
        xar_free(&found);
        return count < 0 ? -1 : 0;
    }
    // The values are copied so that the file layer's array can be freed at once, whatever happens
    // later.
    std::vector<int> sorted(found, found + count);
    xar_free(&found);
    std::sort(sorted.begin(), sorted.end());
    auto* versions = static_cast<uint16_t*>(xar_alloc(0, sizeof(uint16_t), count));
    if (!versions)
        return -1;
    for (int v : sorted) {
        if (v < 0 || v > 0xFFFF)
            continue;  // not a 16-bit version
        // Version 0 is stored as 1, as in the highest-version lookup. The order survives, because
        // whatever follows a 0 is at least 0 and is mapped the same way. For example 3, 0, 70000
        // sorts to 0, 3, 70000 and is stored as 1, 3 with the answer 2.
        const uint16_t stored = static_cast<uint16_t>(v == 0 ? 1 : v);
        xar_append(&versions, 1, &stored);
    }
    const int kept = xar_count(versions);
    if (kept == 0)
        xar_free(&versions);
    *versions_out = versions;
    return kept;
}

// ===========================================================================
// 2. Versioned opens
// ===========================================================================

namespace {

// The one way from a wide name to a stream for the versioned opens. An empty name or one longer
// than NAME_PATH_MAX gives null, just like a failed open, so callers simply go on to their next
// candidate.
FILE* plainOpen(const Wide& name, const char* mode) {
    std::string narrow;
    if (name.empty() || !toNarrow(name, narrow))
        return nullptr;
    return pfa_dircache_fopen(narrow.c_str(), mode);
}

Wide versioned(const Wide& name, int version) {
    return name + u'.' + toWide(std::to_string(version).c_str());
}

}  // namespace

// Opens in up to four steps: the chosen name, the name without a number if the version is 1, the
// chosen name fully lower-cased, and that without a number. A positive in_version is used as
// given, 0 means choose by mode, and a negative one takes the name as it stands.
FILE* kdx_spg_fopen(const wchar16* name, int in_version, const char* mode) {
    if (!name || !mode || !mode[0])
        return nullptr;
    // A number would be appended to a name that already has one, so this combination is refused.
    // With a negative in_version nothing is appended and a version in the name is allowed.
    if (in_version >= 0 && carriesVersion(name)) {
        dbg_err_info("kdx_spg_fopen", "wrong in_version, file not open\n");
        return nullptr;
    }
    const Wide base = lowerFilePart(name, u"\\");
    int v = in_version;
    if (in_version == 0) {
        v = kdx_get_highest_version(base.c_str());
        // Writing makes a new version: with 3 as the highest, 4 is opened, and with none, 1.
        // Reading needs an existing version and gives up without one. Other modes, such as append,
        // take the highest or start at 1.
        if (mode[0] == 'w') {
            v = v < 1 ? 1 : v + 1;
        } else if (mode[0] == 'r') {
            if (v < 1)
                return nullptr;
        } else if (v < 1) {
            v = 1;
        }
    }
    const Wide candidate = in_version >= 0 ? versioned(base, v) : base;
    if (FILE* fp = plainOpen(candidate, mode))
        return fp;
    // The first attempt needed no number here, so the lookup is made only now, to decide whether
    // the unnumbered fallbacks apply.
    if (in_version < 0)
        v = kdx_get_highest_version(base.c_str());
    if (v == 1)
        if (FILE* fp = plainOpen(withoutVersion(base), mode))
            return fp;
    // Until now only the file part was lower-cased. This attempt lowers the folders too:
    // D:\Work\part.prt.3 becomes d:\work\part.prt.3, which matters where the file system tells
    // case apart.
    if (FILE* fp = plainOpen(lowered(candidate), mode))
        return fp;
    if (v == 1)
        return plainOpen(withoutVersion(lowered(base)), mode);
    return nullptr;
}

FILE* kdx_spg_fopen_mb(const char* name, int in_version, const char* mode) {
    return name ? kdx_spg_fopen(toWide(name).c_str(), in_version, mode) : nullptr;
}

// Opens the highest version for reading and tells which name worked. `found_out` needs room for
// NAME_PATH_MAX + 1 units and is written only on success.
FILE* kdx_spg_try_rol_fopen(const wchar16* name, wchar16* found_out, int* version_out) {
    if (!name)
        return nullptr;
    if (carriesVersion(name)) {
        dbg_err_info("kdx_spg_try_rol_fopen", "file has version, file not open\n");
        return nullptr;
    }
    const Wide base = lowerFilePart(name, u"\\/");
    const int v = kdx_get_highest_version(base.c_str());
    // Stored before the test below, so the caller sees 0 when no version exists and the number
    // even when every open fails. A null name or one with a version returns earlier and leaves it
    // untouched.
    if (version_out)
        *version_out = v;
    if (v <= 0)
        return nullptr;
    std::vector<Wide> tries{versioned(base, v)};
    if (v == 1)
        tries.push_back(withoutVersion(base));
    tries.push_back(lowered(base));
    if (v == 1)
        tries.push_back(withoutVersion(lowered(base)));
    for (const Wide& candidate : tries) {
        if (FILE* fp = plainOpen(candidate, "r")) {
            if (found_out) {
                // plainOpen refuses names above NAME_PATH_MAX, so a candidate that opened is not
                // cut here; the limit just keeps the copy within the buffer.
                const size_t n = std::min<size_t>(candidate.size(), NAME_PATH_MAX);
                std::memcpy(found_out, candidate.data(), n * sizeof(wchar16));
                found_out[n] = 0;
            }
            return fp;
        }
    }
    return nullptr;
}

// Tries the name as given first and the search directories second, so a direct hit wins over one
// found by searching.
FILE* open_file_or_report_missing(const wchar16* name, int search_key, int report) {
    if (!name)
        return nullptr;
    if (FILE* fp = open_stream_w(name, "r"))
        return fp;
    wchar16 found[NAME_PATH_MAX + 1];
    if (search_dirs_find_file(name, search_key, found))
        if (FILE* fp = open_stream_w(found, "r"))
            return fp;
    // Reached also when the search found a file that could not be opened. The text goes both to
    // the printed output and to the error message file, which is closed straight away.
    if (report) {
        spg_printf("Could not find file %ws\n", name);
        const Wide text = u"\nFile Not Found:\nCould not find file " + Wide(name) + u"\n";
        msg_append_error(text.c_str());
        msg_close_error_file();
    }
    return nullptr;
}

// ===========================================================================
// 3. Folder listings and their pools
// ===========================================================================

namespace {

constexpr int kLastPool = DIRENT_POOL_COUNT - 1;
constexpr int kTableGrowth = 10;

// Pools are added, not resized, because the table and callers hold pointers into them and moving a
// block would break those.
char* gPools[DIRENT_POOL_COUNT] = {};
int gPool = -1;     // the current pool, -1 before the first
int gPoolUsed = 0;  // bytes used in it
// The table of the latest listing. Callers of read_dir_entries receive this same pointer, and the
// next call frees it.
dirent_record** gTable = nullptr;
std::atomic<thrMutex*> gListingMutex{nullptr};

int poolSize(int i) { return i == 0 ? 5000 : i == 1 ? 10001 : 5000 * (i + 1); }

// Outside a multi-threaded section no mutex is created and ScopedMutex is given null.
thrMutex* listingMutex() {
    return thrThread_IsInMTSection() ? lazyMutex(gListingMutex, false) : nullptr;
}

}  // namespace

// Copies a record into the current pool, moving to the next pool when needed. It takes no lock:
// read_dir_entries calls it with the listing mutex already held, and other callers have the locked
// form below. Null means a null record, no memory or no pool left.
dirent_record* allocate_kdx_dirent(const dirent_record* record) {
    if (!record)
        return nullptr;
    // A full record must fit even for a short name, since the copy below takes DIRENT_RECORD_SIZE
    // bytes. `record` must therefore be readable for that whole size.
    if (gPool < 0 || poolSize(gPool) - gPoolUsed < DIRENT_RECORD_SIZE) {
        if (gPool == kLastPool) {
            spg_printf("allocate_kdx_dirent:Directory too large !\n");
            return nullptr;
        }
        const int next = gPool + 1;
        if (!gPools[next]) {
            gPools[next] = static_cast<char*>(getmem(poolSize(next)));
            if (!gPools[next])
                return nullptr;
        }
        // The state moves on only after the memory is there, so a failed allocation leaves the
        // current pool as it was.
        gPool = next;
        gPoolUsed = 0;
    }
    auto* stored = reinterpret_cast<dirent_record*>(gPools[gPool] + gPoolUsed);
    std::memcpy(stored, record, DIRENT_RECORD_SIZE);
    const int length = record->length <= DIRENT_NAME_MAX ? record->length : DIRENT_NAME_MAX;
    stored->name[length] = '\0';
    // The entry's true size (length, name, NUL), kept even for the 16-bit length.
    gPoolUsed += (2 + length + 2 + 1) & ~1;
    return stored;
}

dirent_record* allocate_kdx_dirent_locked(const dirent_record* record) {
    ScopedMutex lock(listingMutex());
    return allocate_kdx_dirent(record);
}

// Ends the life of every stored entry. Pool 0 is kept and refilled from its start, which spares an
// allocation for small folders. No lock is taken here, so the caller must see to that.
void free_kdx_dirent_pools() {
    for (int i = 1; i < DIRENT_POOL_COUNT; ++i)
        if (gPools[i]) {
            rlsmem(gPools[i]);
            gPools[i] = nullptr;
        }
    gPool = gPools[0] ? 0 : -1;
    gPoolUsed = 0;
}

void dirent_name_to_wide(wchar16* out, const dirent_record* entry) {
    if (!out)
        return;
    if (!entry) {
        out[0] = 0;
        return;
    }
    wcs_from_utf8(out, entry->name);
}

// Answers the number of entries, or -1 on bad arguments or a folder that cannot be opened;
// `entries_out` is not written in that case. The table and its records stay owned by this code and
// last until the next call.
int read_dir_entries(const wchar16* dir, dirent_record*** entries_out, read_dir_filter_fn filter,
                     read_dir_compare_fn compare, int arg, int user) {
    ScopedMutex lock(listingMutex());
    // The old listing goes before the arguments are checked, so even a call that fails ends the
    // life of earlier results.
    free_kdx_dirent_pools();
    xar_free(&gTable);
    gTable = static_cast<dirent_record**>(xar_alloc(0, sizeof(dirent_record*), kTableGrowth));
    if (!entries_out || !dir)
        return -1;
    Wide folderName = dir;
    if (folderName.empty() || (folderName.back() != u'\\' && folderName.back() != u'/'))
        folderName += u'\\';
    PfaHandle folder(pfa_new_dir_from_wide_name(folderName.c_str()), pfa_free_record);
    // The success values differ: pfa_access has to answer 1, pfa_open_dir 0.
    if (!folder.get() || pfa_access(folder.get(), 0) != 1 || pfa_open_dir(folder.get()) != 0)
        return -1;
    PfaHandle entry(nullptr, pfa_free_record);
    pfa_alloc_kdx_file(entry.address());
    bool full = false;
    // Errors are counted over the whole folder and not reset by a good read. The limit of 1000
    // ends the loop when reading keeps failing without PFA_E_QUIT.
    for (int errors = 0; entry.get() && errors < 1000;) {
        const int status = pfa_dir_read_next(folder.get(), entry.get());
        if (status == PFA_E_QUIT)
            break;
        if (status != 0) {
            ++errors;  // an entry that cannot be read is skipped
            continue;
        }
        char text[PFA_TEXT_CAP];
        const int parts = PFA_PART_NAME | PFA_PART_EXT | PFA_PART_VERSION;
        if (pfa_get_file_name(entry.get(), parts, text) != 0)
            continue;
        size_t length = std::strlen(text);
        // Names longer than DIRENT_NAME_MAX bytes are left out, not cut. The length is tested
        // before a trailing separator is removed.
        if (length >= DIRENT_NAME_MAX + 1)
            continue;
        if (length && (text[length - 1] == '\\' || text[length - 1] == '/'))
            text[--length] = '\0';
        // The filter gets `dir` as the caller wrote it, without the separator added above. It runs
        // before the test for full pools, so it still sees the remaining names when nothing more
        // can be stored.
        if (filter && !filter(dir, toWide(text).c_str(), arg, user))
            continue;
        if (full)
            continue;  // no pool left: the message was printed once
        dirent_record record{};
        record.length = static_cast<uint16_t>(length);
        std::memcpy(record.name, text, length + 1);
        dirent_record* stored = allocate_kdx_dirent(&record);
        if (!stored) {
            full = true;
            continue;
        }
        xar_append(&gTable, 1, &stored);
    }
    pfa_close(folder.get());
    const int count = xar_count(gTable);
    // Only the pointers are reordered; the records stay where they are in the pools.
    if (compare && count > 1)
        sort_pointers(count, compare, reinterpret_cast<void**>(gTable));
    *entries_out = gTable;
    if (count == 0)
        free_kdx_dirent_pools();
    return count;
}

// ===========================================================================
// 4. Machine id
// ===========================================================================

// Answers a status on a null out.
int get_machine_id_string(wchar16* out) {
    if (!out)
        return CT_E_NULL_ARG;
    const char* texts = get_machine_description();
    const auto text = [texts](int which) { return texts + which * MACHINE_TEXT_SIZE; };
    // Each text is cut to 15 bytes, so the longest id is 4 * 15 + 3 underscores + NUL = 64 bytes,
    // and the buffer holds 68.
    char id[4 * 16 + 4];
    const int length =
        std::snprintf(id, sizeof id, "%.15s_%.15s_%.15s_%.15s", text(MACHINE_RESERVED),
                      text(MACHINE_OS_NAME), text(MACHINE_OS_VERSION), text(MACHINE_OS_BUILD));
    wcs_from_utf8(out, id);
    return length + 1;
}

// ===========================================================================
// 5. Renaming with all versions
// ===========================================================================

namespace {

// The version part: from the second '.' of the last component on (a
// leading '.' of the component counts), so dots in folder names never
// shift it. npos without one.
size_t versionPartAt(const Wide& name) {
    const size_t slash = name.find_last_of(u"\\/");
    const size_t start = slash == Wide::npos ? 0 : slash + 1;
    const size_t first = name.find(u'.', start);
    if (first == Wide::npos)
        return Wide::npos;
    return name.find(u'.', first + 1);
}

bool exists(const std::string& name) { return btk_access(name.c_str(), 0) == 0; }

}  // namespace

// Answers 1 on success and 0 on failure. Only a source whose version part is exactly ".*" moves
// all versions; any other name, numbered or not, is a single move.
int File_rename(const wchar16* from, const wchar16* to) {
    if (!from || !to)
        return 0;
    if (wcs_len(from) > FILE_RENAME_NAME_MAX || wcs_len(to) > FILE_RENAME_NAME_MAX) {
        spg_printf("File_rename: invalid filenames :\n %ws \n %ws\n", from, to);
        return 0;
    }
    const Wide source = from;
    const Wide target = to;
    const size_t versionAt = versionPartAt(source);
    if (versionAt == Wide::npos || source.compare(versionAt, Wide::npos, u".*") != 0) {
        std::string a, b;
        if (!toNarrow(source, a) || !toNarrow(target, b))
            return 0;
        return move_file_by_name(a.c_str(), b.c_str()) == 0 ? 1 : 0;
    }
    const Wide base = source.substr(0, versionAt);
    const int highest = kdx_get_highest_version(base.c_str());
    if (highest <= 0)
        return 0;
    const size_t targetAt = versionPartAt(target);
    // A version part of the target is dropped, since each file keeps its own number. From
    // part.prt.* to gear.prt.*, the pattern is "gear.prt." and part.prt.3 becomes gear.prt.3.
    const Wide pattern = (targetAt == Wide::npos ? target : target.substr(0, targetAt)) + u".";
    std::string baseNarrow, patternNarrow;
    if (!toNarrow(base, baseNarrow) || !toNarrow(pattern, patternNarrow))
        return 0;
    // Moves done so far, to be put back when a later one fails.
    std::vector<std::pair<std::string, std::string>> moved;
    for (int v = 1; v <= highest; ++v) {
        std::string name = baseNarrow + "." + std::to_string(v);
        // Version numbers may have gaps, and missing ones are passed over. Only for 1 is the name
        // without a number tried as well, because the highest-version lookup reports such a file
        // as 1.
        if (!exists(name)) {
            if (v != 1)
                continue;
            std::vector<char> bare(baseNarrow.size() + 1);
            strip_path_version(baseNarrow.c_str(), bare.data());
            name = bare.data();
            if (!exists(name))
                continue;
        }
        const std::string destination = patternNarrow + std::to_string(v);
        if (move_file_by_name(name.c_str(), destination.c_str()) != 0) {
            // The moves are undone newest first. Each pair holds the name the file really had, so
            // a file that had no number gets its unnumbered name back.
            for (auto back = moved.rbegin(); back != moved.rend(); ++back)
                move_file_by_name(back->second.c_str(), back->first.c_str());
            return 0;
        }
        moved.emplace_back(name, destination);
    }
    return 1;
}
