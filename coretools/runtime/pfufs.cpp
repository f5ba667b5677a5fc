// The portable file layer's file system, processes, pipes and sockets.
//
// Divisions, in order:
//   1. paths             the '|' notation, split, join, absolute forms, parents,
//                        the current folder and the single-name calls
//   2. folders           readers, listings and walks
//   3. status            stat, predicates, sizes, times and permissions
//   4. whole files       recursive make and remove, copy, rename, move, the
//                        streaming replacement, host and user names
//   5. processes, pipes  children on argument vectors with the handles given
//   6. sockets           loopback listeners, connects and accepts
//
// A link is never followed by a walk or a recursive remove: it is visited or
// removed itself, so nothing outside the tree is reached.

#include "coretools/pfu.h"

#include "coretools/procs.h"
#include "coretools/report.h"
#include "coretools/strlist.h"
#include "coretools/text.h"
#include "coretools/timing.h"
#include "coretools/xarutil.h"

#include "ctinternal.h"

#include "btk/command.h"
#include "btk/crt.h"
#include "btk/mem.h"
#include "btk/socket.h"
#include "btk/uwin.h"
#include "btk/xar.h"
#include "winshim/fileapi.h"
#include "winshim/sync.h"
#include "winshim/syscall.h"
#include "winshim/winsock.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

using coretools::pfu_detail::copyName;
using coretools::pfu_detail::lastErrorStatus;
using coretools::pfu_detail::toSystemSeparators;

namespace {

// Accepts the internal '|' as well as both system separators, so the splitting and joining code
// works on a name whether or not it has been converted yet.
bool isSeparator(char c) { return c == '|' || c == '\\' || c == '/'; }

// A name in the layer's buffer with the system's separators.
struct SystemName {
    // Fixed at PFU_PATH_MAX like the other name buffers here, so the converted copy lives on the
    // stack and the caller's string stays as it was.
    char text[PFU_PATH_MAX];
    explicit SystemName(const char* name) {
        copyName(name, text);
        toSystemSeparators(text);
    }
};

// Tells a link apart from what it points to. pfu_stat reports a link to a folder as a folder too,
// so code that descends or deletes must choose by this kind instead.
enum class Kind { missing, file, folder, link };

// What the name is, without following a final link.
Kind kindOf(const char* name, struct ::stat* st_out = nullptr) {
    // Uses lstat, so a final link yields Kind::link even when its target is a folder or is gone. A
    // name that can't be converted or examined for whatever reason counts as missing, and st_out
    // is then left untouched, which is why pfu_walk zeroes its struct first.
    SystemName n(name);
    std::string linuxPath;
    struct ::stat st;
    if (!winshim::narrowPathToLinux(n.text, linuxPath) ||
        winshim::sys::lstat(linuxPath.c_str(), &st) != 0)
        return Kind::missing;
    if (st_out)
        *st_out = st;
    if (S_ISLNK(st.st_mode))
        return Kind::link;
    return S_ISDIR(st.st_mode) ? Kind::folder : Kind::file;
}

}  // namespace

// ===========================================================================
// 1. Paths
// ===========================================================================

int pfu_path_to_internal(char* path) {
    // Rewrites the name in place. The first space or tab ends the work with 0: separators before
    // it have already become '|', those after it have not. A caller that needs the original text
    // must therefore pass a copy.
    if (!path)
        return 0;
    char* p = path;
    for (; *p; ++p) {
        if (*p == ' ' || *p == '\t')
            return 0;
        if (*p == '/' || *p == '\\')
            *p = '|';
    }
    // One trailing separator is dropped, so "src/lib/" and "src/lib" both become "src|lib" and can
    // be compared as text.
    if (p > path && p[-1] == '|')
        p[-1] = '\0';
    return 1;
}

// Works in place and touches only '|'; separators already in a system form stay as they are. A
// style other than PFU_STYLE_SLASH gives backslashes.
void pfu_path_from_internal(char* path, int style) {
    if (!path)
        return;
    const char separator = style == PFU_STYLE_SLASH ? '/' : '\\';
    for (char* p = path; *p; ++p)
        if (*p == '|')
            *p = separator;
}

// The result points into the caller's string and lives only as long as it does. "src|main.c" gives
// "main.c", a name ending in a separator gives an empty string, and a null or empty path gives
// nullptr.
const char* pfu_basename(const char* path) {
    if (!path || !path[0])
        return nullptr;
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (isSeparator(*p))
            base = p + 1;
    return base;
}

// Cuts at the last separator, working on a copy so that either output may be null. "src|lib|a.c"
// gives "src|lib" and "a.c". Output buffers need room for PFU_PATH_MAX characters.
int pfu_split_path(const char* path, char* dir_out, char* name_out) {
    char text[PFU_PATH_MAX];
    copyName(path, text);
    int last = -1;
    for (int i = 0; text[i]; ++i)
        if (isSeparator(text[i]))
            last = i;
    // A bare name belongs to the current folder, so the folder part is looked up rather than left
    // empty.
    if (last < 0) {
        if (name_out)
            std::strcpy(name_out, text);
        return dir_out ? pfu_getcwd(dir_out) : PFU_SUCCESS;
    }
    // Nothing follows the last separator, so there is no name to split off; neither output has
    // been written at this point.
    if (!text[last + 1])
        return PFU_ROOT_NO_PARENT;
    if (name_out)
        std::strcpy(name_out, text + last + 1);
    if (dir_out) {
        // A root separator stays with its folder: "c:\" and "\".
        const int keep = last == 0 || text[last - 1] == ':' ? last + 1 : last;
        // For "c:|x" the last separator is at index 2 and follows ':', so keep is 3 and the folder
        // is "c:|". For "a|b" it is at index 1, keep is 1 and the folder is "a".
        std::memcpy(dir_out, text, keep);
        dir_out[keep] = '\0';
    }
    return PFU_SUCCESS;
}

constexpr int kCatPathOverflow = 65;

// Joins two parts with exactly one '|' between them. Null parts count as empty, and an empty
// folder gives the name alone with no leading separator. Returns 1, or 0 with out emptied when the
// result would not fit.
int pfu_cat_path(const char* dir, const char* name, char* out) {
    if (!out)
        return 0;
    const char* d = dir ? dir : "";
    const char* n = name ? name : "";
    const std::size_t dl = std::strlen(d);
    // The 1 is for the separator, and the limit leaves the last byte for the terminator. It is
    // counted even when no separator gets added, so the check errs on the short side.
    if (dl + std::strlen(n) + 1 > PFU_PATH_MAX - 1) {
        dbg_err_info("pfu_cat_path", "%d: %s", kCatPathOverflow, "Overflow!");
        out[0] = '\0';
        return 0;
    }
    // Built in a local buffer and copied at the end, so out may be the same buffer as dir or name.
    char joined[PFU_PATH_MAX];
    std::memcpy(joined, d, dl);
    std::size_t at = dl;
    if (dl > 0) {
        // Steps back over an existing separator so that it is overwritten, not doubled: "a/" and
        // "a" joined with "b" both give "a|b".
        if (isSeparator(joined[dl - 1]))
            --at;
        joined[at++] = '|';
    }
    std::strcpy(joined + at, n);
    std::strcpy(out, joined);
    return 1;
}

// Answers whether the name is absolute, and converts it to '|' notation in place whatever the
// answer. "src/a.c" returns 0 but is left as "src|a.c".
int pfu_abs_path(char* path) {
    if (!path)
        return 0;
    pfu_path_to_internal(path);
    if (path[0] == '|')
        return 1;
    if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        // A drive with no separator after it is reported, yet still counts as absolute, so
        // pfu_make_abs_path won't put the current folder in front of it.
        if (path[2] != '|')
            dbg_err_info("pfu_abs_path",
                         "relative paths of the form 'd:rel_path' are not recognized.");
        return 1;
    }
    return 0;
}

// With "c:|work" as the current folder, "src/a.c" becomes "c:|work|src|a.c"; an absolute name is
// only converted. The test runs on a copy because pfu_abs_path rewrites its argument, so path
// itself is unchanged.
int pfu_make_abs_path(const char* path, char* out) {
    if (!out)
        return PFU_INVALID_PTR;
    char text[PFU_PATH_MAX];
    copyName(path, text);
    if (pfu_abs_path(text)) {
        std::strcpy(out, text);
        return PFU_SUCCESS;
    }
    char cwd[PFU_PATH_MAX];
    const int status = pfu_getcwd(cwd);
    if (status != PFU_SUCCESS)
        return status;
    return pfu_cat_path(cwd, text, out) ? PFU_SUCCESS : PFU_NAME_TOO_LONG;
}

// Compares text only and never looks at the disk, so case and links are not resolved. Both
// arguments are converted in place. On a match rest_out receives the part of child below parent,
// empty when the two are equal.
int pfu_is_parent_path(char* child, char* parent, char* rest_out) {
    if (rest_out)
        rest_out[0] = '\0';
    if (!child || !child[0]) {
        dbg_err_info("pfu_is_parent_path", "child path cannot be empty.");
        return 0;
    }
    pfu_path_to_internal(child);
    // An empty parent contains everything; the rest is then the child without its leading
    // separator.
    if (!parent || !parent[0]) {
        if (rest_out)
            std::strcpy(rest_out, child[0] == '|' ? child + 1 : child);
        return 1;
    }
    pfu_path_to_internal(parent);
    const std::size_t pl = std::strlen(parent);
    if (std::strncmp(child, parent, pl) != 0)
        return 0;
    // A matching prefix must end at a component boundary. With parent "a|b", the child "a|b|c" has
    // '|' next and leaves "c", while "a|bc" has 'c' next and is refused.
    const char next = child[pl];
    if (parent[pl - 1] != '|' && next != '\0' && next != '|')
        return 0;
    if (rest_out)
        std::strcpy(rest_out, child + pl + (next == '|' ? 1 : 0));
    return 1;
}

// The buffer must hold PFU_PATH_MAX characters, the size passed on below. On failure it is
// emptied, so no stale folder name is left in it.
int pfu_getcwd(char* out) {
    if (!out)
        return PFU_INVALID_PTR;
    if (!btk_getcwd(out, PFU_PATH_MAX)) {
        out[0] = '\0';
        return pfu_errno_status();
    }
    pfu_path_to_internal(out);
    return PFU_SUCCESS;
}

int pfu_chdir(const char* path) {
    SystemName n(path);
    // The u-prefixed system calls report failure through the last-error value and the btk_ ones
    // through errno. Each wrapper must use the matching translation or it would report an
    // unrelated earlier error.
    return uSetCurrentDirectory(n.text) ? PFU_SUCCESS : lastErrorStatus();
}

int pfu_mkdir(const char* path) {
    SystemName n(path);
    return btk_mkdir(n.text) == 0 ? PFU_SUCCESS : pfu_errno_status();
}

int pfu_rmdir(const char* path) {
    SystemName n(path);
    return btk_rmdir(n.text) == 0 ? PFU_SUCCESS : pfu_errno_status();
}

int pfu_unlink(const char* path) {
    SystemName n(path);
    return btk_unlink(n.text) == 0 ? PFU_SUCCESS : pfu_errno_status();
}

// ===========================================================================
// 2. Folders
// ===========================================================================

struct pfu_dir_reader {
    // Holds the entry most recently found; each further find call overwrites it, which is why
    // pfu_readdir copies the name out.
    WIN32_FIND_DATAA data;
    HANDLE find;
    int pending;  // the first entry is still to be handed out
};

// Starts a search over everything in the folder. On success the caller owns the reader and must
// hand it to pfu_closedir; on failure *reader_out stays null. Whatever stops the search from
// starting is reported as PFU_NOT_EXIST.
int pfu_opendir(const char* path, pfu_dir_reader** reader_out) {
    if (!reader_out)
        return PFU_INVALID_PTR;
    *reader_out = nullptr;
    SystemName n(path);
    // The two extra bytes are for the appended "\*"; the terminator is already counted in
    // PFU_PATH_MAX.
    char pattern[PFU_PATH_MAX + 2];
    std::strcpy(pattern, n.text);
    std::strcat(pattern, "\\*");
    auto* reader = static_cast<pfu_dir_reader*>(getmem(sizeof(pfu_dir_reader)));
    reader->find = uFindFirstFile(pattern, &reader->data);
    if (reader->find == INVALID_HANDLE_VALUE) {
        rlsmem(reader);
        return PFU_NOT_EXIST;
    }
    // The call that opens the search also fetches its first entry. Without this mark pfu_readdir
    // would advance at once and lose that entry.
    reader->pending = 1;
    *reader_out = reader;
    return PFU_SUCCESS;
}

// Hands out one name per call, without its folder, in the order the search delivers them.
// PFU_END_OF_FILE is the normal end, so callers loop while the status is PFU_SUCCESS.
int pfu_readdir(pfu_dir_reader* reader, char* name_out) {
    if (!reader || !name_out)
        return PFU_INVALID_PTR;
    for (;;) {
        if (reader->pending)
            reader->pending = 0;
        else if (!uFindNextFile(reader->find, &reader->data))
            return PFU_END_OF_FILE;
        const char* name = reader->data.cFileName;
        // Dropping these two here is what keeps pfu_walk and pfu_rmdir_recursive from descending
        // into the same folder again or climbing to its parent.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        copyName(name, name_out);
        return PFU_SUCCESS;
    }
}

// Reads on until a name matches, and a null pattern accepts every name. Names that don't match
// pass through name_out too, so its content means something only when the status is PFU_SUCCESS.
int pfu_readdir_match(pfu_dir_reader* reader, const char* pattern, char* name_out) {
    for (;;) {
        const int status = pfu_readdir(reader, name_out);
        if (status != PFU_SUCCESS || !pattern || wildcard_match_simple(name_out, pattern))
            return status;
    }
}

// Takes the address of the pointer so it can be cleared, which makes a second close return
// PFU_NO_CHANGE instead of freeing twice.
int pfu_closedir(pfu_dir_reader** reader_ref) {
    if (!reader_ref || !*reader_ref)
        return PFU_NO_CHANGE;
    FindClose((*reader_ref)->find);
    rlsmem(*reader_ref);
    *reader_ref = nullptr;
    return PFU_SUCCESS;
}

// Collects bare names, unsorted, as separately allocated strings in an xar that the caller owns
// and can release with xar_free_strings. An empty folder gives PFU_SUCCESS and a list without
// entries.
int pfu_list_dir(const char* path, const char* pattern, char*** list_out) {
    if (!list_out)
        return PFU_INVALID_PTR;
    *list_out = nullptr;
    pfu_dir_reader* reader = nullptr;
    int status = pfu_opendir(path, &reader);
    if (status != PFU_SUCCESS)
        return status;
    auto** list = static_cast<char**>(xar_alloc(0, sizeof(char*), 8));
    char name[PFU_PATH_MAX];
    while ((status = pfu_readdir_match(reader, pattern, name)) == PFU_SUCCESS) {
        char* copy = mbs_dup(name);
        xar_append(&list, 1, &copy);
    }
    pfu_closedir(&reader);
    // The loop stops on any status but success; only the end of the folder means the list is
    // complete. Otherwise the partial list is freed and *list_out stays null.
    if (status != PFU_END_OF_FILE) {
        xar_free_strings(&list);
        return status;
    }
    *list_out = list;
    return PFU_SUCCESS;
}

// Visits a folder before its contents, passing each entry's full name, its pfu_stat status and its
// mode bits. A missing path is still visited, with the failing status and mode 0. Every level
// keeps its own reader open while it descends.
int pfu_walk(const char* path, pfu_walk_fn visit, void* user) {
    if (!path || !visit)
        return PFU_INVALID_PTR;
    struct ::stat st {};
    const Kind kind = kindOf(path, &st);
    // The mask keeps the permission, set-id and sticky bits and drops the file type. The mode
    // comes from lstat, so for a link it is the link's own, while the status comes from pfu_stat.
    visit(user, path, pfu_stat(path, nullptr), static_cast<int>(st.st_mode & 07777));
    // Links stop here as well, so a link that points back up the tree can't send the walk round in
    // circles.
    if (kind != Kind::folder)
        return PFU_SUCCESS;
    pfu_dir_reader* reader = nullptr;
    int status = pfu_opendir(path, &reader);
    if (status != PFU_SUCCESS)
        return status;
    char name[PFU_PATH_MAX];
    char child[PFU_PATH_MAX];
    int result = PFU_SUCCESS;
    while ((status = pfu_readdir(reader, name)) == PFU_SUCCESS) {
        if (!pfu_cat_path(path, name, child))
            continue;
        const int sub = pfu_walk(child, visit, user);
        // A subtree that can't be opened doesn't stop the walk. The first such status is kept for
        // the return value while the siblings are still visited.
        if (sub != PFU_SUCCESS && result == PFU_SUCCESS)
            result = sub;
    }
    pfu_closedir(&reader);
    return result;
}

// ===========================================================================
// 3. Status
// ===========================================================================

namespace {
// Shared by the whole process: pfu_set_default_perms changes what both getters return from then
// on.
int defaultDirPerms = 0755;
int defaultFilePerms = 0644;
}  // namespace

// Examines the name itself first, then its target. is_link describes the name, while is_dir, mtime
// and size describe the target, so a link to a folder reports both is_link and is_dir. With a null
// info_out it serves as a plain existence test.
int pfu_stat(const char* path, pfu_stat_info* info_out) {
    SystemName n(path);
    std::string linuxPath;
    if (!winshim::narrowPathToLinux(n.text, linuxPath))
        return pfu_errno_status();
    struct ::stat link {};
    if (winshim::sys::lstat(linuxPath.c_str(), &link) != 0)
        return pfu_errno_status();
    struct ::stat st = link;
    if (S_ISLNK(link.st_mode) && winshim::sys::stat(linuxPath.c_str(), &st) != 0)
        st = link;  // a link whose target is gone is described by itself
    if (info_out) {
        *info_out = pfu_stat_info{};
        info_out->is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
        // These are set for whatever exists and are not derived from the mode bits.
        info_out->readable = info_out->writable = info_out->executable = 1;
        info_out->is_link = S_ISLNK(link.st_mode) ? 1 : 0;
        info_out->mtime = static_cast<long long>(st.st_mtime);
        info_out->size = static_cast<long long>(st.st_size);
        // Every owner and group id reads as 0 here, so the file is always the user's.
        info_out->owner_class = 6;
    }
    return PFU_SUCCESS;
}

int pfu_is_dir(const char* path) {
    pfu_stat_info info;
    return pfu_stat(path, &info) == PFU_SUCCESS && info.is_dir ? 1 : 0;
}

int pfu_is_link(const char* path) {
    pfu_stat_info info;
    return pfu_stat(path, &info) == PFU_SUCCESS && info.is_link ? 1 : 0;
}

// This and the next two come down to whether pfu_stat succeeds, since it marks every existing
// entry as readable, writable and executable.
int pfu_is_readable(const char* path) { return pfu_stat(path, nullptr) == PFU_SUCCESS ? 1 : 0; }
int pfu_is_writable(const char* path) { return pfu_stat(path, nullptr) == PFU_SUCCESS ? 1 : 0; }
int pfu_is_executable(const char* path) { return pfu_stat(path, nullptr) == PFU_SUCCESS ? 1 : 0; }

// For a link this is the target's size. size_out is left alone on failure, so a caller must check
// the status before using it.
int pfu_file_size(const char* path, long long* size_out) {
    pfu_stat_info info;
    const int status = pfu_stat(path, &info);
    if (status == PFU_SUCCESS && size_out)
        *size_out = info.size;
    return status;
}

int pfu_utime(const char* path, long long time) {
    SystemName n(path);
    // Access time and modification time are both set to the same value.
    const btk_utimbuf_t times{time, time};
    return btk_utime(n.text, &times) == 0 ? PFU_SUCCESS : pfu_errno_status();
}

int pfu_chmod_add(const char* path, int) {
    // No mode is changed: an existing file gives PFU_NO_CHANGE, which a caller should not take for
    // an error, and a missing one gives the pfu_stat status. pfu_chmod_remove answers the same
    // way.
    const int status = pfu_stat(path, nullptr);
    return status == PFU_SUCCESS ? PFU_NO_CHANGE : status;
}

int pfu_chmod_remove(const char* path, int) {
    const int status = pfu_stat(path, nullptr);
    return status == PFU_SUCCESS ? PFU_NO_CHANGE : status;
}

void pfu_set_default_perms(int dir_perms, int file_perms) {
    defaultDirPerms = dir_perms;
    defaultFilePerms = file_perms;
}

int pfu_default_dir_perms() { return defaultDirPerms; }
int pfu_default_file_perms() { return defaultFilePerms; }

// ===========================================================================
// 4. Whole files
// ===========================================================================

int pfu_mkdir_recursive(const char* path, int parents, int force) {
    pfu_stat_info info;
    // An existing folder is success, and so is a link to one, because pfu_stat follows links.
    // Anything else under that name blocks the call.
    if (pfu_stat(path, &info) == PFU_SUCCESS)
        return info.is_dir ? PFU_SUCCESS : PFU_NOT_DIRECTORY;
    if (parents) {
        char dir[PFU_PATH_MAX];
        char name[PFU_PATH_MAX];
        // Recurses from the deepest name upwards and creates on the way back: "a|b|c" asks for
        // "a|b", which asks for "a". A bare name splits into the current folder, which may be
        // longer than the name; requiring a strictly shorter folder makes sure the recursion ends.
        if (pfu_split_path(path, dir, name) == PFU_SUCCESS && dir[0] &&
            std::strlen(dir) < std::strlen(path)) {
            const int status = pfu_mkdir_recursive(dir, parents, force);
            if (status != PFU_SUCCESS)
                return status;
        }
    }
    const int status = pfu_mkdir(path);
    // Someone else may have created the folder between the check above and this call, and that
    // still counts as success.
    return status == PFU_EXISTS ? PFU_SUCCESS : status;
}

// A file that is already gone counts as removed, so repeated cleanup does not fail.
int pfu_remove_file(const char* path, int) {
    const int status = pfu_unlink(path);
    return status == PFU_NOT_EXIST ? PFU_SUCCESS : status;
}

// Deletes the contents first, because a folder must be empty before pfu_rmdir can remove it.
// Without the recursive flag a folder that still has entries is left to fail there. A missing path
// is success.
int pfu_rmdir_recursive(const char* path, int recursive, int force) {
    const Kind kind = kindOf(path);
    if (kind == Kind::link || kind == Kind::file)
        return pfu_remove_file(path, force);  // the link goes, never what it points to
    if (kind == Kind::missing)
        return PFU_SUCCESS;
    if (recursive) {
        pfu_dir_reader* reader = nullptr;
        int status = pfu_opendir(path, &reader);
        // If the folder can't be opened, control falls through to pfu_rmdir below, whose status
        // then tells the caller what is wrong.
        if (status == PFU_SUCCESS) {
            char name[PFU_PATH_MAX];
            char child[PFU_PATH_MAX];
            while ((status = pfu_readdir(reader, name)) == PFU_SUCCESS) {
                if (!pfu_cat_path(path, name, child)) {
                    status = PFU_NAME_TOO_LONG;
                    break;
                }
                // The kind is tested with lstat, so a link to a folder takes the second branch and
                // only the link is removed.
                status = kindOf(child) == Kind::folder ? pfu_rmdir_recursive(child, 1, force)
                                                       : pfu_remove_file(child, force);
                if (status != PFU_SUCCESS)
                    break;
            }
            pfu_closedir(&reader);
            // Reaching the end of the folder is the one good way out of the loop. Any other status
            // means an entry remains, so the folder itself is not attempted; what was deleted
            // before that stays deleted.
            if (status != PFU_END_OF_FILE)
                return status;
        }
    }
    const int status = pfu_rmdir(path);
    return status == PFU_NOT_EXIST ? PFU_SUCCESS : status;
}

int pfu_copy_file(const char* from, const char* to, int force) {
    pfu_stat_info info;
    // Both names are checked before anything is opened, so a missing source never truncates the
    // target. With force set, a folder on either side is refused here.
    int status = pfu_stat(from, &info);
    if (status != PFU_SUCCESS)
        return status;
    if (force && info.is_dir)
        return PFU_INVALID_ARG;
    status = pfu_stat(to, &info);
    if (status == PFU_SUCCESS && force && info.is_dir)
        return PFU_INVALID_ARG;
    // A target that does not exist yet is the ordinary case; other failures to examine it end the
    // call.
    if (status != PFU_SUCCESS && status != PFU_NOT_EXIST)
        return status;
    PF_File_Ptr in = nullptr;
    PF_File_Ptr out = nullptr;
    status = pfu_fopen(from, PFU_READ, PFU_BINARY, 512, &in);
    if (status != PFU_SUCCESS)
        return status;
    status = pfu_fopen(to, PFU_WRITE_TRUNC, PFU_BINARY, 512, &out);
    if (status != PFU_SUCCESS) {
        pfu_fclose(&in);
        return status;
    }
    status = pfu_fcopy(in, out, -1, nullptr);
    pfu_fclose(&in);
    // Closing the output can still fail while writing out buffered data, so its status becomes the
    // result when the copy itself went well. The output is closed in either case.
    const int closed = pfu_fclose(&out);
    return status == PFU_SUCCESS ? closed : status;
}

int pfu_rename(const char* from, const char* to, int) {
    SystemName a(from);
    SystemName b(to);
    // An existing target file is replaced rather than causing a failure.
    return uMoveFileEx(a.text, b.text, MOVEFILE_REPLACE_EXISTING) ? PFU_SUCCESS : lastErrorStatus();
}

int pfu_move(const char* from, const char* to, int style, int force) {
    // Checked before the target is touched, so a mistyped source name does not cost the caller the
    // existing target.
    if (kindOf(from) == Kind::missing)
        return PFU_NOT_EXIST;
    const Kind target = kindOf(to);
    if (target != Kind::missing) {
        // What stands in the way is removed first, a folder with all its contents and a link
        // without its target. If the rename then fails, the old target is already gone.
        const int status =
            target == Kind::folder ? pfu_rmdir_recursive(to, 1, force) : pfu_remove_file(to, force);
        if (status != PFU_SUCCESS)
            return status;
    }
    return pfu_rename(from, to, style);
}

// Serves both as the number of bytes asked for per read and as the longest text that can be
// searched for; the buffer size in pfu_replace_string depends on the two being equal.
constexpr int kReplaceChunk = 511;

// Copies from_path to to_path in chunks, replacing each occurrence of old_text, so the file is
// never held in memory whole. Matching is by bytes, left to right and without overlap: replacing
// "aa" in "aaa" changes the first two and leaves the last 'a'.
int pfu_replace_string(const char* old_text, const char* new_text, const char* from_path,
                       const char* to_path) {
    if (!old_text || !new_text)
        return PFU_INVALID_PTR;
    const int oldLength = static_cast<int>(std::strlen(old_text));
    if (oldLength > kReplaceChunk) {
        log_fatal_error("pfu_replace_string", "string is too long");
        return PFU_TRAP;
    }
    if (oldLength == 0)
        return PFU_INVALID_ARG;  // an empty text occurs everywhere
    const int newLength = static_cast<int>(std::strlen(new_text));
    PF_File_Ptr in = nullptr;
    PF_File_Ptr out = nullptr;
    int status = pfu_fopen(from_path, PFU_READ, PFU_BINARY, 512, &in);
    if (status != PFU_SUCCESS)
        return status;
    status = pfu_fopen(to_path, PFU_WRITE_TRUNC, PFU_BINARY, 512, &out);
    if (status != PFU_SUCCESS) {
        pfu_fclose(&in);
        return status;
    }
    // At most oldLength - 1 bytes, so 510, are carried over, and a read adds up to 511 more. That
    // makes 1021 of the 1022 bytes here.
    char text[2 * kReplaceChunk];
    int kept = 0;
    for (;;) {
        int got = 0;
        const int read = pfu_fread(in, kReplaceChunk, &got, text + kept);
        if (read != PFU_SUCCESS && read != PFU_END_OF_FILE) {
            status = read;
            break;
        }
        // Bytes delivered together with PFU_END_OF_FILE are scanned like any others; the end is
        // acted on only after the search.
        const int total = kept + got;
        int start = 0;
        for (int i = 0; i + oldLength <= total && status == PFU_SUCCESS;) {
            if (std::memcmp(text + i, old_text, oldLength) != 0) {
                ++i;
                continue;
            }
            // Writes the untouched bytes since the last match, then the replacement. start moves
            // past the match, so the replacement text is never searched itself.
            status = pfu_fwrite(out, i - start, text + start);
            if (status == PFU_SUCCESS)
                status = pfu_fwrite(out, newLength, new_text);
            i += oldLength;
            start = i;
        }
        if (status != PFU_SUCCESS)
            break;
        const int rest = total - start;
        if (read == PFU_END_OF_FILE) {
            status = pfu_fwrite(out, rest, text + start);
            break;
        }
        // What could begin an occurrence that the next read completes waits.
        kept = rest < oldLength ? rest : oldLength - 1;
        // Searching for "abc" with "xxab" in the buffer: rest is 4, kept is 2, "xx" is written and
        // "ab" moves to the front. If the next read starts with 'c', the occurrence is found
        // whole.
        status = pfu_fwrite(out, rest - kept, text + start);
        if (status != PFU_SUCCESS)
            break;
        // The ranges may overlap when the kept tail is longer than what precedes it, so memmove is
        // needed.
        std::memmove(text, text + total - kept, kept);
    }
    pfu_fclose(&in);
    const int closed = pfu_fclose(&out);
    return status == PFU_SUCCESS ? closed : status;
}

namespace {
// Returns 1 when the system supplied the name and 0 when the fallback was used, so a caller can
// tell a real name from a placeholder. If even the fallback does not fit, the buffer is left
// empty.
int nameOrFallback(BOOL (*get)(char*, DWORD*), const char* fallback, char* buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    // Goes in as the buffer's capacity and is a local copy, because the call may write a length
    // back through the pointer.
    DWORD length = static_cast<DWORD>(size);
    if (get(buffer, &length))
        return 1;
    if (copy_string_if_fits(fallback, size, buffer) != 0) {
        log_fatal_error("WSTRCOPY_X", "OVERFLOW.");
        buffer[0] = '\0';
    }
    return 0;
}
}  // namespace

int pfu_get_host_name(char* buffer, int size) {
    return nameOrFallback(uGetComputerName, "UnknownComputer", buffer, size);
}

int pfu_get_user_name(char* buffer, int size) {
    return nameOrFallback(uGetUserName, "UnknownUser", buffer, size);
}

// ===========================================================================
// 5. Processes and pipes
// ===========================================================================

int pfu_create_process(const char* command, HANDLE in, HANDLE out, HANDLE err,
                       subproc** process_out, int flags) {
    if (process_out)
        *process_out = nullptr;
    if (!command)
        return PFU_INVALID_PTR;
    while (*command == ' ')
        ++command;
    // A private copy is needed because the create call takes a writable command line and the
    // caller's text is const.
    std::string line(command, std::strcspn(command, "\n"));
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (line.empty())
        return PFU_INVALID_ARG;
    STARTUPINFOA start{};
    start.cb = sizeof start;
    // Null handles leave the child on this process's own standard streams.
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    if (flags & PFU_CREATE_HIDDEN) {
        start.dwFlags |= STARTF_USESHOWWINDOW;
        start.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION info{};
    // The child gets its three standard handles and nothing else of ours.
    if (!uCreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE,
                        (flags & PFU_CREATE_HIDDEN) ? 0 : DETACHED_PROCESS, nullptr, nullptr,
                        &start, &info))
        return lastErrorStatus();
    // The thread handle is not used here. The process handle passes to the subproc when the caller
    // asked for one and is closed otherwise; closing it does not end the child.
    CloseHandle(info.hThread);
    if (process_out)
        *process_out =
            make_subproc(SUBPROC_PROCESS, static_cast<int>(info.dwProcessId), info.hProcess);
    else
        CloseHandle(info.hProcess);
    return PFU_SUCCESS;
}

// Only borrows the streams' handles: the streams stay open and remain the caller's. A null stream
// leaves the child on this process's own standard stream.
int pfu_spawn(const char* command, PF_File_Ptr in, PF_File_Ptr out, PF_File_Ptr err,
              subproc** process_out) {
    return pfu_create_process(command, in ? in->handle : nullptr, out ? out->handle : nullptr,
                              err ? err->handle : nullptr, process_out, 1);
}

// Runs a child with a pipe for each direction the caller asks for by passing a non-null stream
// pointer. A direction not asked for gets no pipe, and the child shares this process's stream
// there.
int pfu_popen(const char* command, int, int to_child_buffer, int from_child_buffer,
              PF_File_Ptr* to_child_out, PF_File_Ptr* from_child_out, subproc** process_out) {
    if (to_child_out)
        *to_child_out = nullptr;
    if (from_child_out)
        *from_child_out = nullptr;
    // Null marks an end that was never created, so closeAll can run after a failure at whichever
    // step.
    HANDLE toChildRead = nullptr, toChildWrite = nullptr;
    HANDLE fromChildRead = nullptr, fromChildWrite = nullptr;
    auto closeAll = [&] {
        for (HANDLE h : {toChildRead, toChildWrite, fromChildRead, fromChildWrite})
            if (h)
                CloseHandle(h);
    };
    // Not inheritable: the child receives its ends as its standard handles only.
    if (to_child_out && !CreatePipe(&toChildRead, &toChildWrite, nullptr, 0)) {
        const int status = lastErrorStatus();
        closeAll();
        return status;
    }
    if (from_child_out && !CreatePipe(&fromChildRead, &fromChildWrite, nullptr, 0)) {
        const int status = lastErrorStatus();
        closeAll();
        return status;
    }
    const int status =
        pfu_create_process(command, toChildRead, fromChildWrite, fromChildWrite, process_out, 1);
    if (status != PFU_SUCCESS) {
        closeAll();
        return status;
    }
    // This process must let go of the child's ends. While it held the write end of the output
    // pipe, reading from the child would never reach end of file, and the child's input works the
    // same way.
    if (toChildRead)
        CloseHandle(toChildRead);
    if (fromChildWrite)
        CloseHandle(fromChildWrite);
    if (to_child_out)
        pfu_fdopen(toChildWrite, PF_NULL_Descriptor, nullptr, PFU_WRITE, PFU_PIPE, PFU_TEXT,
                   to_child_buffer, to_child_out);
    if (from_child_out)
        pfu_fdopen(fromChildRead, PF_NULL_Descriptor, nullptr, PFU_READ, PFU_PIPE, PFU_TEXT,
                   from_child_buffer, from_child_out);
    return PFU_SUCCESS;
}

int pfu_run(const char* command, subproc** process_out) {
    return pfu_create_process(command, nullptr, nullptr, nullptr, process_out, 1);
}

// Both ends stay in this process, each as its own stream with its own mode and buffer size. The
// caller closes the two separately, and the reader sees end of file only once the writer is
// closed.
int pfu_pipe(int write_mode, int read_mode, int write_buffer, int read_buffer,
             PF_File_Ptr* writer_out, PF_File_Ptr* reader_out) {
    if (!writer_out || !reader_out)
        return PFU_INVALID_PTR;
    *writer_out = *reader_out = nullptr;
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0))
        return lastErrorStatus();
    pfu_fdopen(writeEnd, PF_NULL_Descriptor, nullptr, PFU_WRITE, PFU_PIPE, write_mode, write_buffer,
               writer_out);
    pfu_fdopen(readEnd, PF_NULL_Descriptor, nullptr, PFU_READ, PFU_PIPE, read_mode, read_buffer,
               reader_out);
    return PFU_SUCCESS;
}

// ===========================================================================
// 6. Sockets
// ===========================================================================

namespace {
bool isLoopback(const sockaddr_in& address) {
    return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}
}  // namespace

int pfu_default_port(int* out) {
    if (out)
        *out = PFU_DEFAULT_PORT;
    return PFU_SUCCESS;
}

// Port 0 asks the system to pick a free port, and the number actually bound is written back
// through port_inout. On failure port_inout keeps its value and *listener_out is null.
int pfu_listen(int backlog, int* port_inout, pfu_listener** listener_out) {
    if (!port_inout || !listener_out)
        return PFU_INVALID_PTR;
    *listener_out = nullptr;
    if (*port_inout < 0 || *port_inout > 65535)
        return PFU_INVALID_ARG;
    // Bound to the loopback address: no peer beyond this machine reaches it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(*port_inout));
    const int fd = winshim::sys::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return pfu_errno_status();
    const int on = 1;
    // Lets a restarted program bind its port again while old connections on it are still in
    // TIME_WAIT.
    winshim::sys::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof address;
    if (winshim::sys::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        winshim::sys::listen(fd, backlog) != 0 ||
        winshim::sys::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Read before closesocket, which could change errno and hide the real cause.
        const int status = pfu_errno_status();
        closesocket(fd);
        return status;
    }
    *port_inout = ntohs(address.sin_port);
    auto* listener = static_cast<pfu_listener*>(getmem(sizeof(pfu_listener)));
    listener->socket = fd;
    static_assert(sizeof listener->address == sizeof address);
    std::memcpy(listener->address, &address, sizeof address);
    *listener_out = listener;
    return PFU_SUCCESS;
}

// Streams already accepted have sockets of their own and stay open. The pointer is cleared, so
// closing again gives PFU_NO_CHANGE.
int pfu_close_listener(pfu_listener** listener_ref) {
    if (!listener_ref || !*listener_ref)
        return PFU_NO_CHANGE;
    closesocket((*listener_ref)->socket);
    rlsmem(*listener_ref);
    *listener_ref = nullptr;
    return PFU_SUCCESS;
}

int pfu_connect(const char* host, int port, int access, int mode, int buffer_size,
                PF_File_Ptr* stream_out) {
    if (!stream_out)
        return PFU_INVALID_PTR;
    *stream_out = nullptr;
    // Unlike pfu_listen, 0 is refused, since it names no port that could be reached.
    if (port < 1 || port > 65535)
        return PFU_INVALID_ARG;
    // Only this machine's names and loopback addresses resolve.
    sockaddr_in address{};
    if (!host || !InitInternetAddrByName(address, host, port))
        return PFU_NOT_EXIST;
    const int fd = winshim::sys::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return pfu_errno_status();
    int rc;
    do {
        rc = winshim::sys::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int status = pfu_errno_status();
        closesocket(fd);
        return status;
    }
    // Here the descriptor slot is filled and the handle slot is null, the reverse of the pipe
    // calls. From here on the socket is reached through the stream.
    pfu_fdopen(PF_NULL_Handle, fd, nullptr, access, PFU_INET_Socket, mode, buffer_size, stream_out);
    return PFU_SUCCESS;
}

// Waits for one connection and returns it as a stream. The listener stays open whatever the
// outcome, so the caller can call again for the next peer.
int pfu_accept(pfu_listener* listener, int access, int mode, int buffer_size,
               PF_File_Ptr* stream_out) {
    if (!listener || !stream_out)
        return PFU_INVALID_PTR;
    *stream_out = nullptr;
    for (;;) {
        sockaddr_in peer{};
        // Set afresh on each pass, because accept4 reads it as the room available and overwrites
        // it with the length used.
        socklen_t length = sizeof peer;
        const int fd = winshim::sys::accept4(listener->socket, reinterpret_cast<sockaddr*>(&peer),
                                             &length, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal that interrupts the wait is not a failure; the wait simply starts over.
            if (errno == EINTR)
                continue;
            return pfu_errno_status();
        }
        // Checks the peer as well as relying on the listener's loopback binding. A refused
        // connection is closed at once, and the caller gets PFU_ACCESS_DENIED with *stream_out
        // null.
        if (peer.sin_family != AF_INET || !isLoopback(peer)) {
            closesocket(fd);
            return PFU_ACCESS_DENIED;
        }
        pfu_fdopen(PF_NULL_Handle, fd, nullptr, access, PFU_INET_Socket, mode, buffer_size,
                   stream_out);
        return PFU_SUCCESS;
    }
}
