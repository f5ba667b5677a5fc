// Relative names: joins of a relative name to a base directory, parent
// directories, the relative path between two names, and comparisons of two
// handles' locations.
//
//   1. joins and rebasing
//   2. directories of a handle
//   3. relative paths
//   4. comparisons

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/casemap.h"
#include "coretools/report.h"

#include "btk/crt.h"

#include "pfainternal.h"

#include <cstring>
#include <string>

namespace {

// Rejects the -1 that callers preset for host, device and path, so a location type that leaves one
// of them unset is never used to index bounds.
bool indexOk(int index) { return index >= 0 && index <= PFA_LOC3; }

// A location compares with case unless it says its names ignore case.
bool caseSensitive(const pfa* h) { return pfa_case_sensitive_loc(h) != 0; }

// The location text of `dir` without its path, and its path.
void splitLocation(const pfa* dir, std::string& prefix, std::string& path) {
    int host = -1, device = -1, pathIdx = -1;
    pfa_get_location_indexes(dir, &host, &device, &pathIdx);
    char text[PFA_TEXT_CAP] = "";
    // With no path field to separate, the whole neutral text becomes the prefix and the path stays
    // empty.
    if (!indexOk(pathIdx)) {
        pfa_get_neutral_location(dir, text, nullptr);
        prefix = text;
        path.clear();
        return;
    }
    path = fieldOf(dir, pathIdx);
    // The path is blanked in a scratch copy because dir is const; the neutral text of that copy
    // then carries only what comes before the path.
    pfa bare;
    pfa_init_record(&bare);
    pfa_copy_location(dir, &bare);
    pfa_put_field_n(&bare, pathIdx, "", 0, 0);
    pfa_get_neutral_location(&bare, text, nullptr);
    pfa_clear(&bare);
    prefix = text;
    // A location whose path is empty is written with a closing '|'. It has to go, because the
    // caller appends a path straight after the prefix.
    if (!prefix.empty() && prefix.back() == '|')
        prefix.pop_back();
}

}  // namespace

// ===========================================================================
// 1. Joins and rebasing
// ===========================================================================

int pfa_join_location(const pfa* dir, pfa* out, const char* relative) {
    // Puts dir's location, extended by relative, into out. The text is built completely before out
    // is written, except in the branch for a standard location without a path. An empty or null
    // relative yields dir's own location.
    if (!pfa_is_valid(dir) || !pfa_is_valid(out))
        return PFA_E_NOT_VALID;
    if (!pfa_is_dir(dir))
        return PFA_E_INVALID_INPUT;
    if (!relative || !*relative)
        return pfa_copy_location(dir, out);
    // A loc_type of 0 is handled like the standard file system. With no directory path to extend,
    // the first two location fields are carried over and relative goes in as the path unchanged,
    // without the slash conversion and length check below.
    const bool standard = dir->loc_type == PfaStdFilesystem || dir->loc_type == 0;
    if (standard && pfa_field_length(dir, PFA_LOC3) == 0) {
        pfa_copy_field(dir, out, PFA_LOC1);
        pfa_copy_field(dir, out, PFA_LOC2);
        out->loc_type = PfaStdFilesystem;
        return pfa_put_path(out, relative);
    }
    std::string prefix, path;
    splitLocation(dir, prefix, path);
    // The separator is added only after a non-empty path; an empty one must not turn relative into
    // a name that starts at the root.
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += relative;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // Folding happens only when relative itself starts with a parent step: "/a/b/" joined with
    // "../c" gives "/a/b/../c", which folds to "/a/c". A ".." further inside relative, as in
    // "x/../y", is passed on as written.
    if (std::strncmp(relative, "../", 3) == 0 || std::strncmp(relative, "..\\", 3) == 0) {
        char folded[PFA_TEXT_CAP * 2];
        // The size must stay below the buffer's, since strcpy also writes the terminator.
        if (path.size() >= sizeof folded)
            return PFA_E_INVALID_NAME;
        std::strcpy(folded, path.c_str());
        pfa_fold_dot_dot(folded);
        path = folded;
        // What could not be folded climbs above the top of the location.
        if (path.find("/../") != std::string::npos || path.rfind("../", 0) == 0 ||
            path.rfind("/..", 0) == 0)
            return PFA_E_ROOT_DIR;
    }
    const std::string text = prefix + path;
    // The limit covers prefix and path together, not the path alone.
    if (text.size() > 259)
        return PFA_E_INVALID_NAME;
    return pfa_put_location_string(out, text.c_str(), dir->loc_type);
}

// Moves h's own relative location under dir, in place. An h that is already absolute is refused
// with PFA_E_ROOT_DIR, unless h and dir are the same handle.
int pfa_rebase_location(const pfa* dir, pfa* h) {
    if (!pfa_is_valid(dir) || !pfa_is_valid(h))
        return PFA_E_NOT_VALID;
    if (!pfa_has_location(dir, nullptr))
        return PFA_E_INVALID_NAME;
    if (h != dir && pfa_is_absolute(h))
        return PFA_E_ROOT_DIR;
    // h is both the source of the relative text and the target of the join, so its text is saved
    // here before the join overwrites it.
    char relative[PFA_TEXT_CAP] = "";
    pfa_get_neutral_location(h, relative, nullptr);
    return pfa_join_location(dir, h, relative);
}

// Works on dst after copying src into it, so src stays unchanged unless both are one handle.
// Unlike pfa_resolve_relative, an absolute src is not accepted as already resolved: the rebase
// answers PFA_E_ROOT_DIR, with dst already overwritten.
int pfa_resolve_relative_dir(const pfa* base, const pfa* src, pfa* dst) {
    if (!pfa_is_dir(base) || !pfa_is_dir(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    if (src != dst && pfa_copy(src, dst) != 0)
        return PFA_E_NOT_VALID;
    return pfa_rebase_location(base, dst);
}

int pfa_resolve_relative(const pfa* base, const pfa* src, pfa* dst) {
    if (!pfa_is_valid(base) || !pfa_is_valid(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    if (base->text[0] && !pfa_is_dir(base))
        return PFA_E_NOT_VALID;
    if (src != dst && pfa_copy(src, dst) != 0)
        return PFA_E_NOT_VALID;
    // An empty base or an absolute src needs no join, and dst is then simply the copy of src.
    if (!base->text[0] || pfa_is_absolute(src))
        return 0;
    return pfa_rebase_location(base, dst);
}

int pfa_join_base(const pfa* base, pfa* handle) {
    if (pfa_is_dir(base))
        return pfa_resolve_relative(base, handle, handle);
    // The scratch parent is cleared whether or not finding the folder succeeded, and a failure
    // there is returned without touching handle.
    pfa parent;
    pfa_init_record(&parent);
    int status = pfa_get_parent_dir(base, &parent);
    if (status == 0)
        status = pfa_resolve_relative(&parent, handle, handle);
    pfa_clear(&parent);
    return status;
}

// The copy gives out dir's remaining fields as well; the join then replaces the location. If the
// join fails, out has already lost its former contents.
int pfa_dir_join(const pfa* dir, const char* relative, pfa* out) {
    if (!pfa_is_dir(dir) || !pfa_is_valid(out))
        return PFA_E_NOT_VALID;
    if (dir != out && pfa_copy(dir, out) != 0)
        return PFA_E_NOT_VALID;
    return pfa_join_location(dir, out, relative);
}

// ===========================================================================
// 2. Directories of a handle
// ===========================================================================

int pfa_get_dir_of(const pfa* h, pfa* dir) {
    if (!pfa_is_valid(h) || !pfa_is_valid(dir))
        return PFA_E_INVALID_INPUT;
    // Skipped when h and dir are one handle, because the location is still to be read from h.
    if (h != dir)
        pfa_recycle_kdx_file(&dir);
    pfa_copy_location(h, dir);
    // Blanking the name fields matters most when h and dir are the same handle, where they still
    // hold the file's name.
    for (int f = PFA_NAME; f <= PFA_PRIVATE; ++f)
        pfa_put_field_n(dir, f, "", 0, 1);
    dir->version = 0;
    dir->obj_type = PFA_TYPE_UNSET;
    return pfa_put_obj_type(dir, PFA_TYPE_DIR);
}

// The caller owns the handle returned. Answering null after a failure depends on pfa_free_kdx_file
// resetting dir through its address.
pfa* pfa_new_dir_of(const pfa* h) {
    pfa* dir = nullptr;
    if (pfa_alloc_kdx_file(&dir) != 0)
        return nullptr;
    if (pfa_get_dir_of(h, dir) != 0)
        pfa_free_kdx_file(&dir);
    return dir;
}

// A directory is duplicated rather than returned itself, so the caller has a separate handle to
// free in both cases.
pfa* pfa_new_containing_dir(const pfa* h) {
    if (pfa_is_dir(h))
        return pfa_dup(h);
    return pfa_new_dir_of(h);
}

pfa* pfa_new_parent_dir(const pfa* h) {
    pfa* dir = nullptr;
    if (pfa_alloc_kdx_file(&dir) != 0)
        return nullptr;
    if (pfa_get_parent_dir(h, dir) != 0)
        pfa_free_kdx_file(&dir);
    return dir;
}

// For a file the parent is its own location without the name; for a directory the last path
// component is cut off. A user-interface manager is asked first about directories, and src and dst
// may be the same handle.
int pfa_get_parent_dir(const pfa* src, pfa* dst) {
    if (!pfa_is_valid(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    const bool directory = pfa_is_dir(src);
    if (directory) {
        const int hook = pfa_ui_mgr_parent(src, dst);
        // Done and top-of-tree are final answers; any other value falls through to the rules
        // below.
        if (hook == 0 || hook == PFA_E_ROOT_DIR)
            return hook;
    }
    int host = -1, device = -1, path = -1;
    pfa_get_location_indexes(src, &host, &device, &path);
    if (directory) {
        // A standard directory without a location stands for the current directory, so that one's
        // parent is taken. The cur != src test keeps the current directory's own handle from
        // recursing into itself.
        if (!pfa_has_location(src, nullptr)) {
            if (src->loc_type != PfaStdFilesystem)
                return PFA_E_ROOT_DIR;
            pfa* cur = pfa_get_cur_dir();
            return cur && cur != src ? pfa_get_parent_dir(cur, dst) : PFA_E_ROOT_DIR;
        }
        // With no path, an empty path or just "/", there is no component to cut, so the location
        // type's own method decides, and any non-zero answer from it is reported as the top.
        if (!indexOk(path) || pfa_field_length(src, path) == 0 ||
            pfa_field_compare(src, path, "/", 1) == 0)
            return pfaloc_call_FF(const_cast<pfa*>(src), PfaMakeParent, dst) ? PFA_E_ROOT_DIR : 0;
    }
    if (src != dst && pfa_copy(src, dst) != 0)
        return PFA_E_NOT_VALID;
    // The path is completed before it is cut, since a relative one may not contain the parent's
    // name.
    pfa_make_absolute(dst);
    if (directory && indexOk(path)) {
        short start = 0, end = 0;
        pfa_field_last_component(dst, path, '/', &start, &end);
        // start counts from the beginning of the handle's text, not of the field. If the path
        // begins at offset 10 and its last component at 13, the first 3 characters are kept.
        const int keep = start - dst->bounds[path][0];
        const std::string kept = fieldOf(dst, path).substr(0, size_t(keep));
        pfa_put_field_n(dst, path, kept.c_str(), keep, 1);
        for (int f = path + 1; f < PFA_FIELDS; ++f)
            if (f != PFA_EXT)
                pfa_put_field_n(dst, f, "", 0, 1);
        return 0;
    }
    for (int f : {PFA_NAME, PFA_EXT, PFA_PRIVATE})
        pfa_put_field_n(dst, f, "", 0, 1);
    dst->obj_type = PFA_TYPE_DIR;
    dst->version = 0;
    return 0;
}

// Answers 0 with the remainder in out when inner lies in or below outer, and 1 when it does not.
// outer is not const because its path may gain a final '/', which the caller's handle keeps.
int pfa_subdir_relative(pfa* outer, const pfa* inner, pfa* out) {
    if (!pfa_is_dir(outer) || !pfa_is_dir(inner) || !pfa_is_valid(out) ||
        outer->loc_type != inner->loc_type)
        return PFA_E_NOT_VALID;
    int host = -1, device = -1, path = -1;
    pfa_get_location_indexes(outer, &host, &device, &path);
    pfa_recycle_kdx_file(&out);
    out->loc_type = outer->loc_type;
    // Hosts, then devices: two present must agree; one alone must be ours.
    for (int index : {host, device}) {
        if (!indexOk(index))
            continue;
        const std::string a = fieldOf(outer, index), b = fieldOf(inner, index);
        if (!a.empty() && !b.empty()) {
            if (btk_strcasecmp(a.c_str(), b.c_str()) != 0)
                return 1;
        } else if (!a.empty() || !b.empty()) {
            // When only one side names a host, it matches only if that is this computer; a lone
            // device must be the current directory's. Without a current directory own stays empty
            // and the lone device fails.
            const std::string& one = a.empty() ? b : a;
            char own[PFA_TEXT_CAP] = "";
            if (index == host) {
                // own starts zeroed, so copying at most 31 characters always leaves a terminator.
                std::strncpy(own, pfa_this_computer_name(), 31);
            } else if (pfa* cur = pfa_get_cur_dir()) {
                pfa_get_device(cur, own);
            }
            if (btk_strcasecmp(one.c_str(), own) != 0)
                return 1;
        }
    }
    if (!indexOk(path))
        return 1;
    // The final slash makes the prefix test respect component borders: "/a/b" must not count as
    // containing "/a/bc".
    if (pfa_field_length(outer, path) == 0 || fieldOf(outer, path).back() != '/')
        pfa_field_append_char(outer, path, '/');
    if (!pfa_field_is_prefix(outer, inner, path))
        return 1;
    // For outer "/a/" and inner "/a/b/c/" the remainder is "b/c/"; it is empty when both are the
    // same directory.
    const std::string rest = fieldOf(inner, path).substr(size_t(pfa_field_length(outer, path)));
    pfa_put_field(out, path, rest.c_str());
    return pfa_put_obj_type(out, PFA_TYPE_DIR);
}

// ===========================================================================
// 3. Relative paths
// ===========================================================================

int pfa_generate_relative_path(const pfa* from_dir, const pfa* to, char* out) {
    // Both names must be absolute, and out needs room for PFA_TEXT_CAP bytes. It is emptied first,
    // so most failures leave an empty string there.
    if (!out)
        return PFA_E_INVALID_INPUT;
    out[0] = '\0';
    if (!pfa_is_dir(from_dir) || !pfa_is_valid(to) || !pfa_is_absolute(from_dir) ||
        !pfa_is_absolute(to))
        return PFA_E_INVALID_INPUT;
    int host = -1, device = -1, pathIdx = -1;
    pfa_get_location_indexes(from_dir, &host, &device, &pathIdx);
    const bool sensitive = caseSensitive(from_dir);
    // A relative path exists only within one location type with equal first two location fields; a
    // standard from_dir must also have a path.
    bool related =
        from_dir->loc_type == to->loc_type &&
        (pfa_field_length(from_dir, PFA_LOC3) > 0 || from_dir->loc_type != PfaStdFilesystem);
    for (int f : {PFA_LOC1, PFA_LOC2})
        if (related)
            related = (sensitive ? pfa_field_compare_pfa(from_dir, to, f)
                                 : pfa_field_compare_pfa_nocase(from_dir, to, f)) == 0;
    // Unrelated names still report an error, but out then holds the full name of the target if it
    // could be had, so a caller can fall back on it.
    if (!related) {
        char full[PFA_TEXT_CAP] = "";
        if (pfa_get_full_name(to, full) == 0)
            std::strcpy(out, full);
        return PFA_E_INVALID_NAME;
    }
    if (!indexOk(pathIdx))
        return PFA_E_INVALID_NAME;
    const std::string fromPath = fieldOf(from_dir, pathIdx);
    const std::string toPath = fieldOf(to, pathIdx);
    // Lowering works byte by byte and keeps the length, so positions found in these copies also
    // fit toPath, from which the output is taken in its original case.
    const std::string a = sensitive ? fromPath : lowered(fromPath);
    const std::string b = sensitive ? toPath : lowered(toPath);
    size_t common = 0;
    long lastSlash = -1;
    // The last shared slash is remembered because a match may stop inside a component: "/a/bc/"
    // and "/a/bd/" share "/a/b", but only "/a/" is common ground.
    while (common < a.size() && common < b.size() && a[common] == b[common]) {
        if (a[common] == '/')
            lastSlash = static_cast<long>(common);
        ++common;
    }
    std::string result;
    if (common < a.size()) {
        // Each remaining level of the source costs one "../", and a run of slashes counts once.
        // From "/a/b/c/" to "/a/d/" the rest "b/c/" gives "../../", and the result is "../../d/".
        for (size_t i = size_t(lastSlash + 1); i < a.size(); ++i)
            if (a[i] == '/' && (i + 1 >= a.size() || a[i + 1] != '/'))
                result += "../";
    } else {
        // The source path was matched to its end, so the target is at or below it: "/a/" to
        // "/a/b/" gives "./b/".
        result = "./";
    }
    result += toPath.substr(size_t(lastSlash + 1));
    if (result.empty() || result.back() != '/') {
        dbg_err_info("pfa_generate_relative_path", "no trailing slash");
        result += '/';
    }
    if (!pfa_is_dir(to)) {
        char name[PFA_TEXT_CAP] = "";
        if (pfa_get_file_name(to, 120, name) != 0)
            return PFA_E_INVALID_NAME;
        result += name;
    }
    // A result of exactly PFA_TEXT_CAP characters is refused too, as the terminator would not fit.
    if (result.size() >= size_t(PFA_TEXT_CAP))
        return PFA_E_NO_SPACE;
    std::strcpy(out, result.c_str());
    return 0;
}

// ===========================================================================
// 4. Comparisons
// ===========================================================================

int pfa_same_location(const pfa* a, const pfa* b) {
    if (!pfa_is_valid(a) || !pfa_is_valid(b) || a->loc_type != b->loc_type)
        return 0;
    // The case rule is taken from a alone and used for all three fields.
    const bool sensitive = caseSensitive(a);
    const auto differs = [&](int f) {
        return (sensitive ? pfa_field_compare_pfa(a, b, f)
                          : pfa_field_compare_pfa_nocase(a, b, f)) != 0;
    };
    // Path and device must match in every case; only a difference in host can still be excused
    // below.
    if (differs(PFA_LOC3) || differs(PFA_LOC2))
        return 0;
    if (!differs(PFA_LOC1))
        return 1;
    if (a->loc_type != PfaStdFilesystem)
        return 0;
    // On the standard file system an empty host and this computer's own name mean the same place.
    // Two different hosts are equal only if both pass this test, so a remote one never matches a
    // local one.
    const auto ours = [](const std::string& host) {
        return host.empty() || btk_strcasecmp(host.c_str(), pfa_this_computer_name()) == 0;
    };
    return ours(fieldOf(a, PFA_LOC1)) && ours(fieldOf(b, PFA_LOC1)) ? 1 : 0;
}

// An ordering rather than a yes or no: null sorts before any handle, then location type, text and
// version decide in turn. The text is compared with case, whatever the location's own case rule.
int pfa_compare(const pfa* a, const pfa* b) {
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    if (a->loc_type != b->loc_type)
        return a->loc_type - b->loc_type;
    const int text = std::strcmp(a->text, b->text);
    if (text != 0)
        return text;
    const int versioning = pfa_loc_get_versioning(a);
    // -1 has to be excluded first, because all its bits are set and it would pass the mask test.
    if (versioning != -1 && (versioning & 2))
        return a->version - b->version;
    return 0;
}
