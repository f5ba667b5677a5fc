// Versioned names, library catalogues, the newest file of each name across
// folders and folder paths whose components are patterns.
//
//   1. versioned names: explicit, relative and newest versions
//   2. library catalogues: the catalogue's name, its bisection and look-up
//   3. the family scan: the newest version of each name across folders
//   4. path patterns: components matched folder by folder
//
// Catalogues come from user folders: every read stays inside the file and
// inside its record, and every scan has its widths.

#include "coretools/versnames.h"

#include "coretools/appmode.h"
#include "coretools/casemap.h"
#include "coretools/ctstatus.h"
#include "coretools/dirsearch.h"
#include "coretools/dirvars.h"
#include "coretools/fileversions.h"
#include "coretools/match.h"
#include "coretools/names.h"
#include "coretools/objtype.h"
#include "coretools/paths.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "textinternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns typed or stored names into what is on disk. kdx_versioned_name picks a version and builds
// the full name, and kdx_resolve_versioned_name goes on from there to an absolute path.
// kdx_catalog_lookup tries a library search first and a catalogue file second, and a hit changes
// the target's location in place. The family scan gathers folder after folder into one keyed table
// before any path is built. Path patterns are walked one component at a time through a single
// static match array, so each result must be used before the next component is matched.
constexpr int kPath = 260;

bool isSeparator(wchar16 c) { return c == u'\\' || c == u'/'; }

// The version suffix of a name: the text after the last '.' behind the last
// folder separator, when it begins with a digit or '-'. *at is where the '.'
// stands (npos: none). A suffix that is no number in an int's range is bad.
bool versionSuffix(const std::u16string& name, size_t* at, int* version) {
    *at = std::u16string::npos;
    *version = 0;
    // A '.' in a folder name doesn't count: "lib.3\part" has no suffix, while "lib\part.3" has
    // version 3.
    const size_t slash = name.find_last_of(u"\\/");
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
        return true;
    const std::u16string text = name.substr(dot + 1);
    // An ordinary extension such as ".txt" passes as "no version", which is success with *at left
    // at npos.
    if (text.empty() || !(text[0] == u'-' || (text[0] >= u'0' && text[0] <= u'9')))
        return true;
    const size_t digits = text[0] == u'-' ? 1 : 0;
    // Nine digits at most keep the value at 999999999 or below, so it fits an int. "part.12a" and
    // a bare "part.-" both fail here instead of passing as unversioned.
    if (text.size() == digits || text.size() - digits > 9 ||
        text.find_first_not_of(u"0123456789", digits) != std::u16string::npos)
        return false;
    *at = dot;
    long value = 0;
    for (size_t i = digits; i < text.size(); ++i)
        value = value * 10 + (text[i] - u'0');
    *version = static_cast<int>(digits ? -value : value);
    return true;
}

// Adds ".N" to out, which must hold kPath characters. The total may be 259 at most, leaving room
// for the terminator; otherwise out stays as it was and the result is false.
bool appendVersion(wchar16* out, int version) {
    wchar16 suffix[16] = {};
    wcs_sprintf(suffix, ".%d", version);
    if (wcs_len(out) + wcs_len(suffix) >= kPath)
        return false;
    wcs_cat(out, suffix);
    return true;
}

}  // namespace

// ===========================================================================
// 1. Versioned names
// ===========================================================================

int kdx_versioned_name(const wchar16* name, wchar16* out, int ignore_given, pfa* dir,
                       const wchar16* alt) {
    // Returns the version chosen and leaves the name with that version in out, or returns -1. The
    // suffix is cut and checked even when ignore_given is set, so a malformed one fails either
    // way. A suffix of ".0" is neither positive nor negative and falls through to the newest
    // version. out must hold kPath characters.
    if (!name || !*name || !out || wcs_len(name) >= kPath)
        return -1;
    std::u16string text = name;
    size_t at = 0;
    int v = 0;
    if (!versionSuffix(text, &at, &v))
        return -1;
    if (at != std::u16string::npos)
        text.resize(at);
    wcs_cpy(out, text.c_str());
    if (!ignore_given && v > 0) {
        // An explicit version has to exist under the name as given. Version 1 may also stand on
        // disk without a suffix: for "a.txt.1" a plain "a.txt" is enough, yet out still becomes
        // "a.txt.1" and 1 is returned.
        if (check_file_w(name, 0) == 0 || (v == 1 && check_file_w(out, 0) == 0))
            return appendVersion(out, v) ? v : -1;
        return -1;
    }
    if (!ignore_given && v < 0) {
        uint16_t* versions = nullptr;
        const int n = kdx_get_all_versions(out, &versions);
        int result = -1;
        // A negative version counts back from the last entry of the list. With versions 1, 2, 5
        // and v = -1, the index is 3 - 1 - 1 = 1, which gives 2. With v = -3, n + v is 0 and the
        // call fails, since nothing lies that far back.
        if (n > 0 && n + v > 0) {
            result = versions[n - 1 + v];
            if (!appendVersion(out, result))
                result = -1;
        }
        xar_free(&versions);
        return result;
    }
    // When alt is given it decides the type and, for a known type, is the name looked up; the
    // version found is still appended to the name in out.
    const int type = kdx_name_type(alt ? alt : out);
    int highest = 0;
    if (type == -1 || type == -2) {
        highest = kdx_get_highest_version(out);
    } else if (alt) {
        wchar16 named[kPath + 1] = {};
        // The array has one element more than is copied and starts zeroed, so a full-length copy
        // still ends in a terminator.
        wcs_ncpy(named, alt, kPath);
        if (!obj_type_is_non_native(type))
            for (wchar16* p = named; *p; ++p)
                *p = wchar_to_lower(*p);
        highest = kdx_get_highest_version_low(named, dir, type);
    } else {
        highest = kdx_get_highest_version_low(out, dir, type);
    }
    if (highest < 1)
        return -1;
    return appendVersion(out, highest) ? highest : -1;
}

// Shorthand for callers with neither a folder nor an alternative name; the meaning of the result
// and of ignore_given is unchanged.
int kdx_versioned_name_simple(const wchar16* name, wchar16* out, int ignore_given) {
    return kdx_versioned_name(name, out, ignore_given, nullptr, nullptr);
}

int kdx_name_version(const wchar16* name) {
    // Only the number is wanted, so the name built along the way goes into a local buffer and is
    // dropped. An explicit version that can't be found gives -1, not the number in the name.
    wchar16 out[kPath] = {};
    return kdx_versioned_name(name, out, 0, nullptr, nullptr);
}

// Returns the type for the extension, or -2 when the name is unfit. Folder and version are cut
// first, then exactly one '.' must remain, and not in front: "lib\a.b.3" is judged as "a.b", while
// "a.b.c" and ".b" give -2.
int kdx_name_type(const wchar16* name) {
    if (!name || !*name || wcs_len(name) >= kPath)
        return -2;
    std::u16string file = name;
    const size_t slash = file.find_last_of(u"\\/");
    if (slash != std::u16string::npos)
        file.erase(0, slash + 1);
    size_t at = 0;
    int v = 0;
    if (versionSuffix(file, &at, &v) && at != std::u16string::npos)
        file.resize(at);
    const size_t dot = file.find(u'.');
    if (file.empty() || dot == 0 || dot == std::u16string::npos ||
        file.find(u'.', dot + 1) != std::u16string::npos ||
        wname_has_invalid_chars(file.substr(0, dot).c_str()))
        return -2;
    const int type = obj_type_find_by_ext_w(file.c_str() + dot + 1);
    return type < 0 ? -2 : type;
}

// Returns 1 when the versioned file was found, with its absolute path in out. Otherwise the result
// is the status of pfa_wide_absolute_name on the name as given, so a caller must tell 1 apart from
// those statuses. out must hold kPath characters on the found path.
int kdx_resolve_versioned_name(const wchar16* name, wchar16* out) {
    if (!name || !out)
        return CT_E_NULL_ARG;
    wchar16 versioned[kPath] = {};
    if (kdx_versioned_name(name, versioned, 0, nullptr, nullptr) > 0) {
        PfaHandle file(pfa_new_from_wide_name(versioned));
        wchar16 full[2 * kPath] = {};
        if (file.get() && pfa_access(file.get(), 0) == 1 &&
            pfa_get_full_wide_name(file.get(), full) == 0 && wcs_len(full) < kPath) {
            // The file part as the folder lists it.
            std::u16string text = full;
            const size_t slash = text.find_last_of(u"\\/");
            if (slash != std::u16string::npos) {
                const std::u16string folder = text.substr(0, slash + 1);
                const std::u16string part = text.substr(slash + 1);
                dirent_record** entries = nullptr;
                const int n = read_dir_entries(folder.c_str(), &entries, nullptr, nullptr, 0, 0);
                for (int i = 0; i < n; ++i) {
                    wchar16 listed[DIRENT_NAME_MAX + 2] = {};
                    dirent_name_to_wide(listed, entries[i]);
                    // The comparison ignores case, so the spelling in the folder replaces the one
                    // typed. If no entry matches, or the folder can't be listed, the path keeps
                    // its earlier spelling.
                    if (wcs_icmp(listed, part.c_str()) == 0) {
                        text = folder + listed;
                        break;
                    }
                }
            }
            wcs_cpy(out, text.c_str());
            // allow(bare-status): 1 answers "found on disk", a result beside the statuses the
            // function passes on
            return 1;
        }
    }
    return pfa_wide_absolute_name(name, out);
}

// ===========================================================================
// 2. Library catalogues
// ===========================================================================

int kdx_catalog_name(char* out, pfa* dir) {
    // Returns 0 with the name in out, or 1 on failure. The name is the last folder of the location
    // with each '.' turned into '_': "C:\lib\std.v2\" gives "std_v2". A drive root such as "C:\"
    // leaves nothing after the ':' and fails.
    if (!out || !dir)
        return 1;
    out[0] = '\0';
    char location[4 * PFA_TEXT_CAP] = "";
    int type = 0;
    if (pfa_get_location_string(dir, location, &type) != 0)
        return 1;
    std::string text = location;
    if (text.empty() || text.back() != '\\')
        return 1;
    text.pop_back();
    const size_t slash = text.find_last_of("\\/:");
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    // The four characters held back match the ".ctg" that kdx_catalog_lookup appends. out must
    // have room for PFA_TEXT_CAP characters.
    if (last.empty() || last.size() >= PFA_TEXT_CAP - 4)
        return 1;
    for (char& c : last)
        if (c == '.')
            c = '_';
    std::memcpy(out, last.c_str(), last.size() + 1);
    return 0;
}

namespace {

// One parsed catalogue line. The text fields are one longer than the widest record, so a single
// word filling the record still fits with its terminator.
struct CatalogRecord {
    int type = 0;
    char name[CATALOG_RECORD_MAX + 1] = "";
    char dir[CATALOG_RECORD_MAX + 1] = "";
};

// Reads record `line` (2..N+1) within its L bytes; false when the file has
// not all of them or the record is no "type name dir".
bool readRecord(pfa* ctg, int line, int L, CatalogRecord* record) {
    const long position = long(line - 2) * (L + 1) + CATALOG_HEADER_SIZE;
    if (line < 2 || position > 0x7fffffff - L || pfa_set_file_position(ctg, int(position)) != 0)
        return false;
    char bytes[CATALOG_RECORD_MAX + 1] = "";
    int got = 0;
    if (pfa_read_file(ctg, L, &got, bytes) != 0 || got != L)
        return false;
    bytes[L] = '\0';
    // The scan widths in the format string are literals, so changing the constant must stop the
    // build until they are changed too.
    static_assert(CATALOG_RECORD_MAX == 260, "the widths below");
    return std::sscanf(bytes, "%d%260s%260s", &record->type, record->name, record->dir) == 3;
}

}  // namespace

// Finds the line number of a record between lo and hi, both inclusive, or returns -1. Records must
// be sorted by type number and then by name in strcmp order, which is case-sensitive. An
// unreadable record ends the search with -1 as well, so the caller can't tell damage from absence.
int kdx_catalog_bsearch(int lo, int hi, int type, const char* name, pfa* catalogue, int L) {
    if (!name || !catalogue || L < 1 || L > CATALOG_RECORD_MAX)
        return -1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        CatalogRecord record;
        if (!readRecord(catalogue, mid, L, &record))
            return -1;
        int order = record.type < type ? -1 : record.type > type ? 1 : 0;
        if (order == 0)
            order = std::strcmp(record.name, name);
        if (order == 0)
            return mid;
        if (order > 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// Returns 1 when the target was found and its location changed, otherwise 0. The catalogue is
// opened here and closed again before returning; its version may have been changed to 0 by the
// fallback below.
int kdx_catalog_search(pfa* catalogue, pfa* target) {
    if (!catalogue || !target)
        return 0;
    // A file without a version suffix is version 1.
    if (pfa_fopen(catalogue, PFA_VERSION_AS_NAMED, "rb") != 0 &&
        (pfa_get_version(catalogue) != 1 || pfa_put_version(catalogue, 0) != 0 ||
         pfa_fopen(catalogue, PFA_VERSION_AS_NAMED, "rb") != 0))
        return 0;
    int found = 0;
    char header[CATALOG_HEADER_SIZE + 1] = "";
    int got = 0;
    int size = 0;
    if (pfa_read_file(catalogue, CATALOG_HEADER_SIZE, &got, header) == 0 && got > 0 &&
        pfa_get_file_size(catalogue, &size) == 0) {
        header[got] = '\0';
        if (char* end = std::strchr(header, '\n'))
            *end = '\0';
        char word[CATALOG_HEADER_SIZE + 1] = "";
        int n = 0;
        int L = 0;
        // The header line must hold a word, a record count and a record length. An unusable length
        // is replaced by the default, but a count of zero or less means no search at all.
        if (std::sscanf(header, "%65s%d%d", word, &n, &L) == 3 && n > 0) {
            if (L < CATALOG_RECORD_MIN || L > CATALOG_RECORD_MAX)
                L = CATALOG_RECORD_DEFAULT;
            // A count past the file's end is cut to the records it holds.
            const int held =
                size > CATALOG_HEADER_SIZE ? (size - CATALOG_HEADER_SIZE) / (L + 1) : 0;
            if (n > held)
                n = held;
            char name[PFA_TEXT_CAP] = "";
            pfa_get_name(target, name);
            const int line =
                kdx_catalog_bsearch(2, n + 1, pfa_get_obj_type(target), name, catalogue, L);
            CatalogRecord record;
            if (line > 0 && readRecord(catalogue, line, L, &record)) {
                char location[4 * PFA_TEXT_CAP] = "";
                int type = 0;
                pfa_get_location_string(catalogue, location, &type);
                std::string text = location;
                if (!text.empty() && text.back() != '\\')
                    text += '\\';
                // record.dir is relative to the catalogue's own folder. It can't be empty, because
                // the scan needs three words, so text.back() is valid below.
                text += record.dir;
                if (text.back() != '\\')
                    text += '\\';
                // A hit whose whole name would not fit is no hit: the target
                // keeps its own location.
                char kept[4 * PFA_TEXT_CAP] = "";
                int keptType = 0;
                pfa_get_location_string(target, kept, &keptType);
                found = text.size() < PFA_TEXT_CAP &&
                        pfa_put_location_string(target, text.c_str(), type) == 0;
                if (found) {
                    char full[4 * PFA_TEXT_CAP] = "";
                    pfa_get_full_name(target, full);
                    // An empty full name after the move means the location and name don't go
                    // together, so the saved location is put back.
                    if (!full[0]) {
                        pfa_put_location_string(target, kept, keptType);
                        found = false;
                    }
                }
            }
        }
    }
    pfa_close(catalogue);
    return found ? 1 : 0;
}

// Returns 0 when the target was located and 1 when it wasn't; 2 is handed on from the library
// search with *found left at 0. Other library answers lead to the catalogue file named after the
// folder, inside that folder.
int kdx_catalog_lookup(pfa* dir, pfa* target, ContentHints* hints, int* found) {
    if (found)
        *found = 0;
    if (!dir || !target)
        return 1;
    const int library = pfa_library_search(dir, target, hints ? hints->flags : 0);
    if (library == 0 || library == 2) {
        if (library == 0 && found)
            *found = 1;
        return library;
    }
    // The folder is opened and closed at once: only whether it can be opened matters here.
    if (pfa_open_dir(dir) != 0)
        return 1;
    pfa_close(dir);
    char name[PFA_TEXT_CAP] = "";
    if (kdx_catalog_name(name, dir) != 0)
        return 1;
    char location[4 * PFA_TEXT_CAP] = "";
    pfa_get_full_name(dir, location);
    std::string text = location;
    if (text.empty() || (text.back() != '\\' && text.back() != '/'))
        text += '\\';
    text += std::string(name) + ".ctg";
    PfaHandle catalogue(text.size() < PFA_TEXT_CAP ? pfa_new_from_name(text.c_str()) : nullptr);
    // Version 1 is set on purpose: kdx_catalog_search retries without a version only when the
    // version is 1, so both "x.ctg.1" and a plain "x.ctg" can be opened.
    if (!catalogue.get() || pfa_put_version(catalogue.get(), 1) != 0)
        return 1;
    const int hit = kdx_catalog_search(catalogue.get(), target);
    if (found)
        *found = hit;
    return hit ? 0 : 1;
}

// ===========================================================================
// 3. The family scan
// ===========================================================================

namespace {

// The whole record is the key (upper-cased by the table) and the payload.
struct FamilyEntry {
    // The table is created with these same key and record sizes, and its entries are cast to this
    // struct. The layout and the keyed_table_create call must change together.
    wchar16 key[FAMILY_KEY_CHARS];
    FamilyRecord record;
};

}  // namespace

// Adds one folder's files to the table. With a null table a new one is made, and returned only if
// a name went in; otherwise it is freed. A table passed in is returned even when nothing was
// added. Null for an unreadable folder leaves the passed table alone, so the caller must keep its
// own pointer.
KeyedTable* kdx_scan_dir_family(const wchar16* dir, const char* pattern, KeyedTable* table) {
    if (!dir || !pattern)
        return nullptr;
    std::u16string folder = dir;
    if (folder.empty() || !isSeparator(folder.back()))
        folder += u'\\';
    PfaHandle listing(pfa_new_dir_from_wide_name(folder.c_str()));
    if (!listing.get() || pfa_open_dir(listing.get()) != 0)
        return nullptr;
    const bool created = table == nullptr;
    if (created)
        table = keyed_table_create(sizeof(FamilyRecord), 32, KT_KEY_WIDE, keyed_table_default_alloc,
                                   FAMILY_KEY_CHARS, 1, 0);
    std::string upper = pattern;
    std::string lower = pattern;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int added = 0;
    PfaHandle entry(nullptr);
    pfa_alloc_kdx_file(entry.address());
    // Errors are counted over the whole listing and not reset by a good entry, so a folder that
    // keeps failing without reporting its end can't loop forever.
    for (int errors = 0; entry.get() && errors < 1000;) {
        const int status = pfa_dir_read_next(listing.get(), entry.get());
        if (status == PFA_E_QUIT)
            break;
        if (status != 0) {
            ++errors;
            continue;
        }
        char text[PFA_TEXT_CAP] = "";
        const int parts = PFA_PART_NAME | PFA_PART_EXT | PFA_PART_VERSION;
        if (pfa_is_dir(entry.get()) || pfa_get_file_name(entry.get(), parts, text) != 0)
            continue;
        // The pattern is tried in upper and in lower case, and either match is enough: "Pump*" is
        // tried as "PUMP*" and "pump*".
        if (!kdx_glob_match(upper.c_str(), text, 0) && !kdx_glob_match(lower.c_str(), text, 0))
            continue;
        wchar16 base[kPath + 1] = {};
        int version = 0;
        split_version_suffix_w(text_wide_of(text).c_str(), &version, base);
        // Versions are stored in 16 bits, so a larger one is skipped rather than wrapped to a
        // small number; a base too long for the key is skipped too.
        if (wcs_len(base) >= FAMILY_KEY_CHARS || version < 0 || version > 0xffff)
            continue;
        auto* found =
            static_cast<FamilyEntry*>(keyed_table_find(table, base, KT_KEY_WIDE, 0, KT_FIND));
        if (!found) {
            found =
                static_cast<FamilyEntry*>(keyed_table_find(table, base, KT_KEY_WIDE, 0, KT_INSERT));
            if (!found)
                continue;
            wcs_cpy(found->record.name, base);
            wcs_ncpy(found->record.dir, folder.c_str(), kPath - 1);
            // Starting at 0 lets the comparison below handle the first file like the later ones; a
            // file with version 0 keeps the folder just stored.
            found->record.version = 0;
            ++added;
        }
        // Only a strictly higher version moves the family. If the first folder has version 3 and
        // the second has 5, the record ends with the second folder and 5; another 5 in a third
        // folder changes nothing.
        if (version > found->record.version) {
            wcs_ncpy(found->record.dir, folder.c_str(), kPath - 1);
            found->record.version = static_cast<uint16_t>(version);
        }
    }
    pfa_close(listing.get());
    if (created && added == 0) {
        keyed_table_free(table);
        return nullptr;
    }
    return table;
}

// dirs ends with a null pointer. The result is an xar array of full paths that passes to the
// caller, or null when no folder gave a table. Their order is that of the table's iteration, not
// of the folders.
wchar16 (*kdx_scan_dirs_for_families(const char* pattern, wchar16** dirs, int* n_out))[260] {
    if (n_out)
        *n_out = 0;
    if (!pattern || !dirs || !dirs[0])
        return nullptr;
    KeyedTable* table = nullptr;
    // A null result must not overwrite table, or the families collected from earlier folders would
    // be lost.
    for (int i = 0; dirs[i]; ++i)
        if (KeyedTable* t = kdx_scan_dir_family(dirs[i], pattern, table))
            table = t;
    if (!table)
        return nullptr;
    using Path = wchar16[kPath];
    Path* paths = static_cast<Path*>(xar_alloc(0, sizeof(Path), 2));
    keyed_table_iter_start(table);
    while (auto* entry = static_cast<FamilyEntry*>(keyed_table_iter_next(table))) {
        Path full = {};
        // A family whose full path can't be built is left out, so the count may be lower than the
        // number of names found.
        if (!kdx_cat_full_path_name(nullptr, nullptr, entry->record.dir, entry->record.name,
                                    entry->record.version, full))
            continue;
        xar_append(&paths, 1, &full);
    }
    keyed_table_free(table);
    if (n_out)
        *n_out = xar_count(paths);
    return paths;
}

// ===========================================================================
// 4. Path patterns
// ===========================================================================

namespace {

// Kept between calls and refilled by each one. Callers don't own it, and matches from one call are
// gone after the next.
wchar16 (*gComponentMatches)[kPath] = nullptr;

}  // namespace

// Returns how many names in dir fit the component. With '*' or '?' the folder is listed and each
// entry tested; a plain name is checked directly and, if it is a directory, added in the spelling
// given.
int kdx_match_dir_component(const wchar16* dir, const wchar16* component,
                            wchar16 (**matches)[260]) {
    using Path = wchar16[kPath];
    if (!gComponentMatches)
        gComponentMatches = static_cast<Path*>(xar_alloc(0, sizeof(Path), 10));
    xar_resize(&gComponentMatches, 0);
    // Set before the argument check so that a call returning 0 still leaves the caller a valid,
    // empty array.
    if (matches)
        *matches = gComponentMatches;
    if (!dir || !component || !*component)
        return 0;
    auto add = [](const wchar16* name) {
        Path entry = {};
        wcs_ncpy(entry, name, kPath - 1);
        xar_append(&gComponentMatches, 1, &entry);
    };
    if (wcs_chr(component, u'*') || wcs_chr(component, u'?')) {
        dirent_record** entries = nullptr;
        const int n = read_dir_entries(dir, &entries, nullptr, nullptr, 0, 0);
        for (int i = 0; i < n; ++i) {
            wchar16 name[DIRENT_NAME_MAX + 2] = {};
            dirent_name_to_wide(name, entries[i]);
            if (folder_entry_matches(dir, name, component))
                add(name);
        }
    } else if (dir_entry_is_directory(dir, component)) {
        add(component);
    }
    // Appending may have moved the array to a new block, so the pointer handed out earlier has to
    // be refreshed.
    if (matches)
        *matches = gComponentMatches;
    return xar_count(gComponentMatches);
}

// Returns 1 with the folder in out, 0 when a component has no match or a limit is hit, or the
// number of matches when a component is ambiguous. out is written only for 1 and must hold kPath
// characters.
int kdx_resolve_path_from(const wchar16* base, wchar16* rest, wchar16* out) {
    if (!base || !*base || !rest || !out || wcs_len(base) >= kPath || wcs_len(rest) >= kPath)
        return 0;
    std::u16string folder = base;
    // The last character is kept even if it is a separator, so the root "\" survives as a base.
    while (folder.size() > 1 && isSeparator(folder.back()))
        folder.pop_back();
    // Either separator ends a component, as elsewhere in the file layer.
    std::u16string components = rest;
    std::replace(components.begin(), components.end(), u'/', u'\\');
    for (const std::u16string& component : text_pieces(components.c_str(), u'\\')) {
        if (component.empty() || component == u".")
            continue;
        if (component == u"..") {
            const size_t cut = folder.rfind(u'\\');
            if (folder == u"\\" || cut == std::u16string::npos)
                return 0;
            // "C:\a\b" is cut at index 4 to "C:\a". For "\a" the cut is at 0, and one character is
            // kept so that the folder becomes the root "\" and not an empty string.
            folder.resize(cut == 0 ? 1 : cut);
            continue;
        }
        wchar16(*matches)[260] = nullptr;
        const int count = kdx_match_dir_component(folder.c_str(), component.c_str(), &matches);
        if (count != 1)
            return count;
        // matches[0] is copied into folder here, before the next round refills the shared array.
        folder = text_joined_path(folder.c_str(), matches[0]);
        if (folder.size() >= static_cast<size_t>(kPath))
            return 0;
    }
    if (!isSeparator(folder.back()))
        folder += u'\\';
    // Checked again because the closing separator can push a folder of 259 characters to 260,
    // leaving no room for the terminator.
    if (folder.size() >= static_cast<size_t>(kPath))
        return 0;
    wcs_cpy(out, folder.c_str());
    return 1;
}

// Resolves path in place, from the root when it begins with a separator and from the current
// directory otherwise. The result can be longer than the input, so path must have room for kPath
// characters. For any result but 1 it stays unchanged.
int kdx_resolve_path(wchar16* path) {
    if (!path || !*path || wcs_len(path) >= kPath)
        return 0;
    wchar16 base[kPath + 1] = {u'\\', 0};
    if (!isSeparator(path[0]) && (!get_current_directory_w(base, 0) || wcs_len(base) >= kPath))
        return 0;
    wchar16 out[kPath] = {};
    const int result = kdx_resolve_path_from(base, path, out);
    if (result == 1)
        wcs_cpy(path, out);
    return result;
}
