// Name formatting and name parts: a handle's fields back into text, whole or
// by part mask (1 host, 2 device, 4 path, 8 name, 16 extension, 32 version,
// 64 private part), in the handle's own syntax or the neutral form.
//
// Name and extension of a native model type are written in lower case,
// unless the name came from a listing, which keeps its letter case.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/casemap.h"
#include "coretools/objtype.h"
#include "coretools/report.h"

#include "pfainternal.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Copies text into out (260 bytes); false when it does not fit.
bool store(char* out, const std::string& text) {
    // The terminator needs a byte too, so a text of exactly PFA_TEXT_CAP characters is refused. On
    // refusal out keeps what it held before, and the callers below rely on that.
    if (text.size() >= size_t(PFA_TEXT_CAP))
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Drops the handler's status: the buffer starts empty, so a handler that writes nothing yields an
// empty string, which callers test for.
std::string methodLocationText(const pfa* h, int method) {
    char text[PFA_TEXT_CAP] = "";
    int16_t len = 0;
    pfaloc_call_FPPS(const_cast<pfa*>(h), method, text, &len, PFA_TEXT_CAP);
    return text;
}

}  // namespace

// Edits path in place; folding only removes characters, so the result fits the caller's buffer.
// Each pass removes one component and the ".." after it: "a/b/../c" has its match at 3, the
// component "b" starts at 2, and "a/" plus "c" gives "a/c".
int pfa_fold_dot_dot(char* path) {
    if (!path)
        return 0;
    std::string text = path;
    for (;;) {
        // Starting at 1 leaves a leading "/../" alone, as nothing precedes it to fold, and keeps
        // at - 1 from wrapping below.
        size_t at = text.find("/../", 1);
        bool final = false;
        if (at == std::string::npos) {
            // A closing "/.." has no slash after it for the search above to match. The slash
            // before the removed component stays, so "a/b/.." becomes "a/".
            if (text.size() > 3 && text.compare(text.size() - 3, 3, "/..") == 0) {
                at = text.size() - 3;
                final = true;
            } else {
                break;
            }
        }
        const size_t start = text.rfind('/', at - 1);
        const size_t compStart = start == std::string::npos ? 0 : start + 1;
        const std::string component = text.substr(compStart, at - compStart);
        // A ".." that could not be folded must not be swallowed by the next one: "../../x" stays
        // as it is. An empty component also ends the loop.
        if (component == ".." || component.empty())
            break;
        text = final ? text.substr(0, compStart) : text.substr(0, compStart) + text.substr(at + 4);
    }
    std::strcpy(path, text.c_str());
    return 1;
}

// A null handle counts as lower case; unset, unnamed and non-native types keep their letter case.
int pfa_names_in_lower_case(const pfa* handle) {
    if (!handle)
        return 1;
    const int type = handle->obj_type;
    return type != PFA_TYPE_UNSET && type != PFA_TYPE_UNNAMED && !obj_type_is_non_native(type) ? 1
                                                                                               : 0;
}

// Builds location, name and extension first, then adds either the private part or the version.
// With name "foo", extension "c" and version 3 the tail is "foo.c.3"; with a private part "p" it
// is "foo.c|p".
int pfa_get_full_name_low(const pfa* handle, char* out, int lower, int mask) {
    if (!pfa_is_valid(handle) || !out)
        return PFA_E_NOT_VALID;
    out[0] = '\0';
    std::string text;
    if (mask & 7) {
        // The handler returns the location as one text, so bits 1, 2 and 4 must come all together
        // or not at all. pfa_get_file_name_mixed_case meets this by blanking fields in a copy.
        if ((mask & 7) != 7) {
            dbg_err_crash("pfa_get_full_name_low", "can't split location");
            return PFA_E_INVALID_INPUT;
        }
        text = methodLocationText(handle, PfaGetLocationString);
        if (text.empty() && handle->obj_type == PFA_TYPE_DIR)
            text = ".\\";
    }
    // The listing flag overrides even a caller that asked for lower case.
    if (handle->flags & PFA_F_FROM_LISTING)
        lower = 0;
    const std::string name = fieldOf(handle, PFA_NAME);
    const std::string ext = fieldOf(handle, PFA_EXT);
    if ((mask & 8) && !name.empty())
        text += lower ? lowered(name) : name;
    if ((mask & 16) && !ext.empty() && handle->obj_type != PFA_TYPE_DIR)
        text.append(".").append(lower ? lowered(ext) : ext);
    // Stored before the optional tails, so if one of those does not fit, out still holds the text
    // up to the extension.
    if (!store(out, text))
        return PFA_E_INVALID_INPUT;
    const std::string priv = fieldOf(handle, PFA_PRIVATE);
    // Returns here, so a private part that is written replaces the version.
    if ((mask & 64) && !priv.empty())
        return store(out, text.append("|").append(priv)) ? 0 : PFA_E_INVALID_INPUT;
    if ((mask & 32) && handle->version != 0) {
        char version[16];
        std::snprintf(version, sizeof version, ".%s%d", handle->version < 0 ? "-" : "",
                      handle->version < 0 ? -handle->version : handle->version);
        // A version that does not fit yields 1, not PFA_E_INVALID_INPUT, and out keeps the name
        // without it.
        return store(out, text.append(version)) ? 0 : 1;
    }
    return 0;
}

int pfa_get_full_name(const pfa* handle, char* out) {
    return pfa_get_full_name_low(handle, out, pfa_names_in_lower_case(handle), 127);
}

int pfa_get_full_name_case(const pfa* handle, char* out, int lower) {
    return pfa_get_full_name_low(handle, out, lower, 127);
}

// Accepts any mix of location bits. All or none go straight to pfa_get_full_name_low; a partial
// set is served from a temporary copy.
int pfa_get_file_name_mixed_case(const pfa* handle, int mask, char* out, int lower) {
    if (!pfa_is_valid(handle) || !out)
        return PFA_E_NOT_VALID;
    if (handle->flags & PFA_F_FROM_LISTING)
        lower = 0;
    out[0] = '\0';
    // With no name and no path wanted, pfa_get_name supplies the text and the other mask bits are
    // not consulted. For a directory that is its last path component.
    if (!(mask & 4) && pfa_field_length(handle, PFA_NAME) == 0)
        return pfa_get_name(handle, out);
    if ((mask & 7) == 7 || (mask & 7) == 0)
        return pfa_get_full_name_low(handle, out, lower, mask);
    if (handle->loc_type != PfaStdFilesystem) {
        dbg_err_crash("pfa_get_file_name_mixed_case", "can't split non-standard location");
        return PFA_E_INVALID_INPUT;
    }
    // The unwanted parts are blanked in a copy, so the caller's handle stays unchanged. Mask 6,
    // for example, empties PFA_LOC1 only.
    pfa part;
    pfa_init_record(&part);
    pfa_copy(handle, &part);
    if (!(mask & 1))
        pfa_put_field_n(&part, PFA_LOC1, "", 0, 0);
    if (!(mask & 2))
        pfa_put_field_n(&part, PFA_LOC2, "", 0, 0);
    if (!(mask & 4))
        pfa_put_field_n(&part, PFA_LOC3, "", 0, 0);
    // Set after the field edits, so the formatter sees the same listing flag as in the original
    // handle.
    part.flags = handle->flags;
    // Adding 7 satisfies the all-or-none check; the blanked fields now do the selecting.
    const int status = pfa_get_full_name_low(&part, out, lower, mask | 7);
    pfa_clear(&part);
    return status;
}

int pfa_get_file_name(const pfa* handle, int mask, char* out) {
    return pfa_get_file_name_mixed_case(handle, mask, out, pfa_names_in_lower_case(handle));
}

// Takes no mask and leaves out the private part. Case depends on the type alone: everything but
// PFA_TYPE_UNNAMED is lowered.
int pfa_get_neutral_full_name(const pfa* handle, char* out) {
    if (!pfa_is_valid(handle) || handle->obj_type == PFA_TYPE_UNSET || !out)
        return PFA_E_NOT_VALID;
    std::string text = methodLocationText(handle, PfaGetNeutralLocation);
    if (text.empty() && handle->obj_type == PFA_TYPE_DIR)
        text = "./";
    const bool lower = handle->obj_type != PFA_TYPE_UNNAMED;
    const std::string name = fieldOf(handle, PFA_NAME);
    const std::string ext = fieldOf(handle, PFA_EXT);
    text += lower ? lowered(name) : name;
    if (handle->obj_type != PFA_TYPE_DIR && !ext.empty())
        text.append(".").append(lower ? lowered(ext) : ext);
    if (handle->version != 0)
        text.append(".").append(std::to_string(handle->version));
    out[0] = '\0';
    store(out, text);
    return 0;
}

int pfa_get_dir_text(const pfa* handle, char* out) {
    // The host is left out only for the standard filesystem, the one location type that can be
    // split; others need the full 7.
    const int mask = pfa_is_location_type(handle, PfaStdFilesystem) ? 6 : 7;
    return pfa_get_file_name(handle, mask, out);
}

namespace {

// An invalid handle reports location type 0. out may be null when only the type or status is
// wanted; otherwise it needs room for PFA_TEXT_CAP bytes.
int locationString(const pfa* handle, char* out, int* loc_type, int method) {
    if (loc_type)
        *loc_type = 0;
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (loc_type)
        *loc_type = handle->loc_type;
    char text[PFA_TEXT_CAP] = "";
    int16_t len = 0;
    const int status = pfaloc_call_FPPS(const_cast<pfa*>(handle), method, text, &len, PFA_TEXT_CAP);
    if (out)
        std::strcpy(out, text);
    return status;
}

int fieldByIndex(const pfa* handle, int method, char* out) {
    if (!pfa_is_valid(handle) || !out)
        return PFA_E_NOT_VALID;
    out[0] = '\0';
    const int index = pfaloc_call_F(const_cast<pfa*>(handle), method);
    // An index outside the fields up to PFA_LOC3 means there is no such part: out stays empty and
    // the call succeeds.
    if (index < 0 || index > PFA_LOC3)
        return 0;
    // At most 31 characters, so callers need 32 bytes with the terminator.
    const std::string text = fieldOf(handle, index).substr(0, 31);
    std::strcpy(out, text.c_str());
    return 0;
}

}  // namespace

int pfa_get_location_string(const pfa* handle, char* out, int* loc_type) {
    return locationString(handle, out, loc_type, PfaGetLocationString);
}

int pfa_get_neutral_location(const pfa* handle, char* out, int* loc_type) {
    return locationString(handle, out, loc_type, PfaGetNeutralLocation);
}

int pfa_get_host(const pfa* handle, char* out) { return fieldByIndex(handle, PfaHostIdx, out); }

int pfa_get_device(const pfa* handle, char* out) { return fieldByIndex(handle, PfaDeviceIdx, out); }

int pfa_get_path(const pfa* handle, char* out) {
    if (!pfa_is_valid(handle) || !out)
        return PFA_E_NOT_VALID;
    out[0] = '\0';
    const int index = pfaloc_call_F(const_cast<pfa*>(handle), PfaPathIdx);
    if (index < 0 || index > PFA_LOC3)
        return 0;
    std::string path = fieldOf(handle, index);
    const size_t slash = path.rfind('/');
    // Only the text through the last slash is kept: "/a/b/../c" becomes "/a/b/../", folds to "/a/"
    // and comes out as "\a\".
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    char folded[PFA_TEXT_CAP];
    std::strcpy(folded, path.c_str());
    pfa_fold_dot_dot(folded);
    std::string native;
    for (const char* c = folded; *c; ++c) {
        if (*c == '/') {
            // Runs of slashes collapse into one backslash.
            if (native.empty() || native.back() != '\\')
                native += '\\';
        } else {
            native += *c;
        }
    }
    std::strcpy(out, native.c_str());
    return 0;
}

int pfa_get_name(const pfa* handle, char* out) {
    if (!pfa_is_valid(handle) || !out)
        return PFA_E_NOT_VALID;
    out[0] = '\0';
    if (handle->obj_type != PFA_TYPE_DIR)
        return pfa_get_field(handle, PFA_NAME, out, PFA_TEXT_CAP);
    // A directory is named by its location: the last non-empty field other than a bare "/"
    // supplies the component. If there is none, out stays empty.
    for (int f = PFA_LOC3; f >= PFA_LOC1; --f) {
        const std::string field = fieldOf(handle, f);
        if (field.empty() || field == "/")
            continue;
        pfa_field_last_component_copy(handle, f, '/', out);
        return 0;
    }
    return 0;
}

int pfa_get_extension(const pfa* handle, char* out) {
    if (!pfa_is_valid(handle) || !out)
        return PFA_E_NOT_VALID;
    const std::string ext = fieldOf(handle, PFA_EXT);
    // An extension of five or more characters that is also longer than the type's own is refused
    // with out empty. For a type with a three-letter extension, four characters pass and six do
    // not.
    if (ext.size() >= 5 && handle->obj_type != PFA_TYPE_UNNAMED &&
        ext.size() > std::strlen(obj_type_get_ext(handle->obj_type))) {
        out[0] = '\0';
        return PFA_E_NOT_VALID;
    }
    std::strcpy(out, ext.c_str());
    return 0;
}

int pfa_lowercase_name(pfa* handle) {
    if (!pfa_is_valid(handle))
        return PFA_E_INVALID_INPUT;
    // Runs from the start of the name to the end of the extension in the shared text. Lengths do
    // not change, so the bounds stay valid.
    for (int i = handle->bounds[PFA_NAME][0]; i < handle->bounds[PFA_EXT][1]; ++i)
        handle->text[i] =
            static_cast<char>(char_to_lower(static_cast<unsigned char>(handle->text[i])));
    return 0;
}

// Checks host, then device, then path; the first one present decides.
int pfa_is_absolute(const pfa* handle) {
    if (!pfa_is_valid(handle) || handle->loc_type == 0)
        return 0;
    // -1 marks a part as absent and fails the range checks below.
    int host = -1, device = -1, path = -1;
    pfa_get_location_indexes(handle, &host, &device, &path);
    if (host >= 0 && host <= PFA_LOC3 && pfa_field_length(handle, host) > 0)
        return 1;
    if (device >= 0 && device <= PFA_LOC3 && pfa_field_length(handle, device) > 0)
        return pfafs_is_drive_relative(handle) ? 0 : 1;
    // Without a path part there is nothing that could be relative.
    if (path < 0 || path > PFA_LOC3)
        return 1;
    char first = 0;
    return pfa_field_first_char(handle, path, &first) == 0 && first == '/' ? 1 : 0;
}
