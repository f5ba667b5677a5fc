// The standard file-system location's name methods: how a name text is
// claimed into host, device and path, how the location is written back in
// native and neutral form, and the folder, parent and case answers.
//
// Fields: loc1 the host, loc2 the device (a drive letter, or "/" for the
// drives root "pfafs:drives"), loc3 the path with '/' delimiters.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/appmode.h"
#include "coretools/procs.h"

#include "pfainternal.h"

#include <cstring>
#include <string>

namespace {

// Longest host or device text accepted. The "colon - name < 32" test in pfafs_claim_location
// agrees with it, so the two must change together.
constexpr int kShortMax = 31;  // host and device texts

// The end of a host or device text: the next '|' or '/'.
const char* partEnd(const char* p) {
    // Stops at the terminator too, and returns p itself when the part is empty; putPart then
    // refuses the empty span.
    while (*p && *p != '|' && *p != '/')
        ++p;
    return p;
}

bool isDelimiter(char c) { return c == '/' || c == '\\'; }

// Host prefixes that stay with the rest of the name (they name other
// locations, written "prefix://...").
bool keepsPrefix(const char* name, size_t len) {
    static const char* const kPrefixes[] = {"qvpub", "nmb", "svcs", "svws", "qvws", "groove"};
    // Lengths are compared first because name is not terminated at len: without that test "nmbx"
    // would match "nmb".
    for (const char* p : kPrefixes)
        if (std::strlen(p) == len && std::strncmp(name, p, len) == 0)
            return true;
    return false;
}

// Refuses an empty span or one over 31 characters before touching the field, and turns any failure
// of the store into PFA_E_INVALID_INPUT, so callers can return its status directly.
int putPart(pfa* h, int field, const char* start, const char* end) {
    const long len = end - start;
    if (len <= 0 || len > kShortMax)
        return PFA_E_INVALID_INPUT;
    return pfa_put_field_n(h, field, start, static_cast<int>(len), 1) ? PFA_E_INVALID_INPUT : 0;
}

int fsDeviceIdx(pfa*) { return PFA_LOC2; }
int fsHostIdx(pfa*) { return PFA_LOC1; }
int fsPathIdx(pfa*) { return PFA_LOC3; }
int fsCaseSensitive(pfa*) { return 0; }

}  // namespace

int pfa_append_location_text(void* outArg, void* lenArg, int16_t max, const std::string& text) {
    char* out = static_cast<char*>(outArg);
    int16_t* len = static_cast<int16_t*>(lenArg);
    // The insertion works on a copy of the length, so a refused append leaves the caller's *len
    // unchanged.
    short at = *len;
    if (!text_replace_span(text.c_str(), 0, static_cast<int>(text.size()),
                           static_cast<int>(text.size()), out, at, 0, &at, max))
        return PFA_E_INVALID_INPUT;
    *len = at;
    return 0;
}

// Adds the path part of a neutral name. A non-empty path has its ".." steps folded and ends in
// exactly the delimiter a folder needs, so a bare name can follow it directly.
void pfa_append_neutral_path(std::string& text, const std::string& path, bool located) {
    if (path == "/") {
        text += "/";
    } else if (!path.empty()) {
        char folded[PFA_TEXT_CAP];
        std::strcpy(folded, path.c_str());
        pfa_fold_dot_dot(folded);
        text += folded;
        // The empty test must come first, since back() on an empty string is undefined.
        if (text.empty() || text.back() != '/')
            text += '/';
    } else if (located) {
        // With no path, the bar ends the host or device text. In "///C|a.prt" partEnd stops at the
        // bar, so the device reads back as "C" and not "Ca.prt".
        text += "|";
    }
}

// Splits a name into fields and sets *consumed to the length of its location part; the bare name
// after that is left to the caller. "C:\work\a.prt" puts "C" in loc2, passes "\work\" to
// pfa_put_path and consumes 8. A plain "a.prt" succeeds with 0 consumed. On an error return h may
// already hold a host or device, so its fields must not be relied on.
int pfafs_claim_location(pfa* h, void* textArg, void* colonArg, void* consumedArg) {
    const char* name = static_cast<const char*>(textArg);
    const char* colon = static_cast<const char*>(colonArg);
    int* consumed = static_cast<int*>(consumedArg);
    if (!name || !consumed)
        return PFA_E_INVALID_INPUT;
    const size_t length = std::strlen(name);
    if (colon && colon - name == 5 && std::strcmp(name, "pfafs:drives") == 0) {
        pfa_put_field(h, PFA_LOC2, "/");
        *consumed = static_cast<int>(length);
        return 0;
    }
    const char* p = name;
    int status = 0;
    // Neutral form, as pfafs_get_neutral_location writes it: "/////srv///C/dir/a" gives host
    // "srv", device "C" and path "/dir/", leaving "a". Five slashes are tested before three
    // because a host name also begins with "///".
    if (std::strncmp(name, "///", 3) == 0) {
        bool device = false;
        if (std::strncmp(name, "/////", 5) == 0) {
            const char* end = partEnd(name + 5);
            if ((status = putPart(h, PFA_LOC1, name + 5, end)))
                return status;
            p = end;
            if (std::strncmp(p, "///", 3) == 0) {
                device = true;
                p += 3;
            }
        } else if (name[3] != '/' && name[3] != '\0') {
            device = true;
            p = name + 3;
        } else if (length > 3) {
            // Reached with exactly four leading slashes: "////x" moves p to the fourth, which
            // gives the path "/" and the bare name "x".
            while (p[1] == '/')
                ++p;  // the last of the leading slashes starts the path
        }
        if (device) {
            const char* end = partEnd(p);
            if ((status = putPart(h, PFA_LOC2, p, end)))
                return status;
            p = end;
        }
    } else if (colon && colon - name < 32) {
        const size_t prefix = size_t(colon - name);
        // For a kept prefix the host step below is skipped and p stays at the start of the name.
        const bool keep = std::strncmp(colon, "://", 3) == 0 && keepsPrefix(name, prefix);
        // A drive letter (or nothing) before "::" is a drive followed by a
        // second colon, not a node: such a name names nothing.
        if (colon[1] == ':' && prefix < 2)
            return PFA_E_INVALID_INPUT;
        // A host is "node::" or "node:/" with at least two characters before the colon, so "C:/x"
        // remains a drive. "node::C:/dir/a" gives host "node", then device "C" from the next
        // colon.
        if (!keep && (colon[1] == ':' || (colon[1] == '/' && prefix >= 2))) {
            if ((status = putPart(h, PFA_LOC1, name, colon)))
                return status;
            p = colon + 1;
            if (*p == ':') {
                ++p;
                // "node::" names no place on the node; "node:::" has a
                // colon too many.
                if (*p == '\0' || *p == ':')
                    return PFA_E_INVALID_INPUT;
            }
        }
        // When no host was taken, p is still at the start and this finds the first colon again.
        const char* second = std::strchr(p, ':');
        if (second) {
            if (second - p > kShortMax)
                return PFA_E_INVALID_INPUT;
            // A drive followed by a second colon ("C::x", "node:/::").
            if (second[1] == ':')
                return PFA_E_INVALID_INPUT;
            // An empty text before the colon stores no device; the colon is skipped all the same.
            if (second > p)
                pfa_put_field_n(h, PFA_LOC2, p, static_cast<int>(second - p), 1);
            p = second + 1;
            // A node marker after the drive ("n:/::") is no name either.
            if (std::strstr(p, "::"))
                return PFA_E_INVALID_INPUT;
        } else if (*p == '$' && std::strchr(p, '/')) {
            // Only a name with "node::" gets here, as "node:/" leaves p on a slash. "node::$C/dir"
            // puts "C" in loc2 and returns with 8 consumed, before the path step.
            const char* slash = std::strchr(p, '/');
            if ((status = putPart(h, PFA_LOC2, p + 1, slash)))
                return status;
            *consumed = static_cast<int>(slash - name);
            return 0;
        }
    } else if (!colon && name[0] == '\\' && name[1] == '\\' && name[2] && name[2] != '\\') {
        const char* server = name + 2;
        const char* end = std::strchr(server, '\\');
        if (!end || end - server > kShortMax)
            return PFA_E_INVALID_INPUT;
        const char* share = end + 1;
        // Only a one-letter share followed by "$\" is claimed: "\\srv\C$\dir\a" gives host "srv",
        // device "C" and path text "\dir\". Testing the letter first keeps the later reads inside
        // the string when the share is empty.
        const bool letter = (*share >= 'A' && *share <= 'Z') || (*share >= 'a' && *share <= 'z');
        if (!letter || share[1] != '$' || share[2] != '\\')
            return PFA_E_INVALID_INPUT;
        putPart(h, PFA_LOC1, server, end);
        putPart(h, PFA_LOC2, share, share + 1);
        p = share + 2;
    }

    // The path: everything up to the last delimiter of what remains.
    const char* last = nullptr;
    for (const char* q = p; *q; ++q)
        if (isDelimiter(*q))
            last = q;
    const char* bare = p;
    if (last) {
        const std::string path(p, last + 1);
        if ((status = pfa_put_path(h, path.c_str())))
            return status;
        bare = last + 1;
    }
    // A final "." or ".." is a folder step, not a bare name, so it is consumed as well.
    if (std::strcmp(bare, ".") == 0) {
        ++bare;
    } else if (std::strcmp(bare, "..") == 0) {
        // Reads loc3 back, so it must follow the pfa_put_path call above: "dir/.." has stored
        // "dir/" and becomes "dir/../".
        const std::string path = fieldOf(h, PFA_LOC3) + "../";
        if ((status = pfa_put_field(h, PFA_LOC3, path.c_str())))
            return status;
        bare += 2;
    }
    *consumed = static_cast<int>(bare - name);
    return 0;
}

// Writes the native form: "C:\dir\" for a device alone, "\\srv\C$\dir\" for host and device,
// "node:/dir\" for a host alone.
int pfafs_get_location_string(pfa* h, void* outArg, void* lenArg, int16_t max) {
    const std::string host = fieldOf(h, PFA_LOC1);
    const std::string device = fieldOf(h, PFA_LOC2);
    std::string path = fieldOf(h, PFA_LOC3);
    std::string text;
    if (!host.empty() && device.empty())
        text.append(host).append(":");
    else if (!host.empty())
        text.append("\\\\").append(host).append("\\");
    // Assigns rather than appends, so the drives root drops any host text written so far.
    if (device == "/") {
        text = "pfafs:drives";
    } else {
        if (!device.empty())
            text.append(device).append(host.empty() ? ":" : "$");
        for (char& c : path)
            if (c == '/')
                c = '\\';
        // The first delimiter goes back to '/' because the claim sees a host only in "node:/";
        // "node:\" would be read as a device.
        if (!host.empty() && device.empty() && !path.empty() && path[0] == '\\')
            path[0] = '/';
        text += path;
    }
    return pfa_append_location_text(outArg, lenArg, max, text);
}

int pfafs_get_neutral_location(pfa* h, void* outArg, void* lenArg, int16_t max) {
    const std::string host = fieldOf(h, PFA_LOC1);
    const std::string device = fieldOf(h, PFA_LOC2);
    const std::string path = fieldOf(h, PFA_LOC3);
    std::string text;
    if (device == "/") {
        text = "pfafs:drives";
    } else {
        if (!host.empty())
            text.append("/////").append(host);
        if (!device.empty())
            text.append("///").append(device);
        pfa_append_neutral_path(text, path, !host.empty() || !device.empty());
    }
    return pfa_append_location_text(outArg, lenArg, max, text);
}

// A folder answers PFA_E_EXIST, not 1. A name that cannot be built answers 0, the same as a name
// that is no folder.
int pfafs_is_folder(pfa* h) {
    char name[PFA_TEXT_CAP];
    // A type that takes this method from the standard file system: full name.
    const bool standard = h->loc_type == 0 || h->loc_type == PfaStdFilesystem;
    if ((standard ? pfa_get_file_name(h, 62, name) : pfa_get_full_name(h, name)) != 0)
        return 0;
    return path_is_directory(name) ? PFA_E_EXIST : 0;
}

// Handles only the step from a drive's top to the drives root: "C:\" gets the parent
// "pfafs:drives". A path longer than one character returns 1 with parent untouched; the drives
// root itself, or the top of a host, returns PFA_E_ROOT_DIR.
int pfafs_make_parent(pfa* h, pfa* parent) {
    const std::string path = fieldOf(h, PFA_LOC3);
    if (path.size() > 1)
        return 1;
    if (fieldOf(h, PFA_LOC2) == "/" || pfa_field_length(h, PFA_LOC1) > 0)
        return PFA_E_ROOT_DIR;
    pfa_recycle_kdx_file(&parent);
    pfa_put_field(parent, PFA_LOC2, "/");
    pfa_put_obj_type(parent, PFA_TYPE_DIR);
    return 0;
}

int pfafs_is_remote_mounted(pfa* h) {
    const std::string device = fieldOf(h, PFA_LOC2);
    // Only a one-character device is looked up; longer or empty devices, and letters without a
    // drive record, answer 0.
    const drive_info* drive = device.size() == 1 ? find_drive_info(device[0]) : nullptr;
    return drive && drive->drive_type != 3 && drive->drive_type != 6 ? 1 : 0;
}

int pfafs_is_drive_relative(const pfa* h) {
    if (!pfa_is_location_type(h, PfaStdFilesystem))
        return 0;
    const std::string device = fieldOf(h, PFA_LOC2);
    const std::string path = fieldOf(h, PFA_LOC3);
    // True for a device whose path is empty or does not start with '/', as with loc2 "C" and loc3
    // "dir/"; the drives root is excluded by its "/" device.
    return !device.empty() && device[0] != '/' && (path.empty() || path[0] != '/') ? 1 : 0;
}

// Gives 1 to 26 in either case, so 'C' and 'c' both give 3, and -1 for anything else.
int pfafs_drive_number(int letter) {
    if (letter >= 'A' && letter <= 'Z')
        return letter - 'A' + 1;
    if (letter >= 'a' && letter <= 'z')
        return letter - 'a' + 1;
    return -1;
}

void pfafs_register_names() {
    const pfa_loc_method_row rows[] = {
        {PfaDeviceIdx, pfaloc_entry_of(fsDeviceIdx)},
        {PfaHostIdx, pfaloc_entry_of(fsHostIdx)},
        {PfaPathIdx, pfaloc_entry_of(fsPathIdx)},
        {PfaClaimLocation, pfaloc_entry_of(pfafs_claim_location)},
        {PfaGetLocationString, pfaloc_entry_of(pfafs_get_location_string)},
        {PfaGetNeutralLocation, pfaloc_entry_of(pfafs_get_neutral_location)},
        {PfaIsFolder, pfaloc_entry_of(pfafs_is_folder)},
        {PfaMakeParent, pfaloc_entry_of(pfafs_make_parent)},
    };
    pfa_loc_methods_register(PfaStdFilesystem, rows);
}

// Adds two more methods to the same type as pfafs_register_names; both calls are needed for the
// full set.
void pfafs_register_case_and_remote() {
    const pfa_loc_method_row rows[] = {
        {PfaCaseSensitiveLoc, pfaloc_entry_of(fsCaseSensitive)},
        {PfaIsRemoteMounted, pfaloc_entry_of(pfafs_is_remote_mounted)},
    };
    pfa_loc_methods_register(PfaStdFilesystem, rows);
}
