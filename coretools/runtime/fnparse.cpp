// The file-name parsers that split through the file layer: directory, name,
// type and version of a wide name, the family-instance notation on top, the
// join of a directory with a name, and the locality of a name's host.

#include "coretools/names.h"

#include "coretools/ctstatus.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Splits wide file names into directory, name, type and version, and joins a directory with a name
// again. Names without special characters are copied directly; the others are narrowed, parsed
// through a temporary file-layer handle into a Parts value, checked for length and then widened
// into the caller's buffers. The buffer parsers clear their outputs first and fill them only after
// all checks, so a failed parse leaves them empty. Null outputs are allowed there and simply
// skipped.
void clear(wchar16* out) {
    if (out)
        out[0] = 0;
}

// A null output counts as success, so callers can pass unwanted parts straight through.
bool putNarrow(wchar16* out, const char* text) {
    if (!out)
        return true;
    return wcs_from_utf8(out, text) != nullptr;
}

// The parts of a wide name as the file layer splits it: 0, or 100 when it
// cannot be parsed (reported under `caller`).
struct Parts {
    char dir[PFA_TEXT_CAP] = "";
    char name[PFA_TEXT_CAP] = "";
    char type[PFA_TEXT_CAP] = "";
    // 0 stands for no version: the text outputs stay empty for it.
    int version = 0;
};

// Once the handle is allocated, every path reaches the free at the end, whether or not the name
// parsed.
int split(const wchar16* file, Parts& parts) {
    char narrow[PFA_TEXT_CAP];
    pfa* h = nullptr;
    if (!pfa_narrow_name(file, narrow) || pfa_alloc_kdx_file(&h) != 0)
        return CT_E_FAILED;
    int status = pfa_parse_name(h, -1, narrow);
    if (status == 0) {
        pfa_get_location_string(h, parts.dir, nullptr);
        pfa_get_field(h, PFA_NAME, parts.name, PFA_TEXT_CAP);
        // A directory gets no type; the field keeps its empty start value.
        if (!pfa_is_dir(h))
            pfa_get_field(h, PFA_EXT, parts.type, PFA_TEXT_CAP);
        parts.version = pfa_get_version(h);
    }
    pfa_free_kdx_file(&h);
    return status == 0 ? 0 : CT_E_FAILED;
}

// "instance<generic>" with the '>' last and a non-empty instance part.
bool familyForm(const char* name, std::string& instance, std::string& generic) {
    // bolt<screw> gives the instance "bolt" and the generic "screw". <screw>, bolt<> and
    // bolt<screw>x are refused, and callers then take the text as a plain name. The outputs may
    // already be filled when a further bracket inside the generic makes the answer false, as in
    // a<b<c>>, so use them only on true.
    const char* open = std::strchr(name, '<');
    const size_t len = std::strlen(name);
    if (!open || open == name || len < 2 || name[len - 1] != '>' || open + 1 >= name + len - 1)
        return false;
    instance.assign(name, open);
    generic.assign(open + 1, name + len - 1);
    return generic.find('<') == std::string::npos && generic.find('>') == std::string::npos;
}

// Length limits count 16-bit units, not UTF-8 bytes: an accented letter of two bytes counts as 1.
// Text that cannot be converted is measured in bytes instead.
int wideLen(const char* text) {
    wchar16 wide[PFA_TEXT_CAP * 4];
    return wcs_from_utf8(wide, text) ? wcs_len(wide) : static_cast<int>(std::strlen(text));
}

// The common first half of the two buffer parsers.
int splitBuffer(const char* caller, const wchar16* file, Parts& parts) {
    if (split(file, parts) != 0) {
        dbg_err_crash(caller, "couldn't parse");
        return CT_E_FAILED;
    }
    if (wideLen(parts.name) > NAME_PART_MAX) {
        dbg_err_info(caller, "name too long");
        return CT_E_FAILED;
    }
    return 0;
}

void putVersionText(wchar16* out, int version) {
    if (!out)
        return;
    // Sixteen bytes hold any 32-bit int: the longest, -2147483648, takes 11 and the NUL.
    char text[16] = "";
    if (version != 0)
        std::snprintf(text, sizeof text, "%d", version);
    putNarrow(out, text);
}

// A bare name (no special character) goes whole to `out`: 0,
// CT_E_NAME_NOT_BUILT when too long; -1 when the name needs the parser.
int takeBare(const wchar16* file, wchar16* out) {
    // Callers return every answer of 0 or more as final, so -1 is the one value that sends a name
    // on to the parser. The name must not be null, which the callers check first.
    if (filename_has_special_char(file))
        return -1;
    if (wcs_len(file) >= NAME_PATH_MAX)
        return CT_E_NAME_NOT_BUILT;
    if (out)
        wcs_cpy(out, file);
    return 0;
}

}  // namespace

// The outputs are cleared before `file` is read, so `file` must not share a buffer with any of
// them.
int parse_filename_buffer(const wchar16* file, wchar16* dir_out, wchar16* name_out,
                          wchar16* type_out, wchar16* version_out) {
    for (wchar16* out : {dir_out, name_out, type_out, version_out})
        clear(out);
    if (!file)
        return CT_E_NULL_ARG;
    // For a bare name only the name output is filled; directory, type and version stay empty.
    if (const int bare = takeBare(file, name_out); bare >= 0)
        return bare;
    Parts parts;
    const int status = splitBuffer("parse_filename_buffer", file, parts);
    if (status)
        return status;
    putNarrow(dir_out, parts.dir);
    putNarrow(name_out, parts.name);
    putNarrow(type_out, parts.type);
    putVersionText(version_out, parts.version);
    return 0;
}

// Works like parse_filename_buffer, but splits the name part further into instance and generic.
int generic_parse_filename_buffer(const wchar16* file, wchar16* dir_out, wchar16* instance_out,
                                  wchar16* generic_out, wchar16* type_out, wchar16* version_out) {
    for (wchar16* out : {dir_out, instance_out, generic_out, type_out, version_out})
        clear(out);
    if (!file)
        return CT_E_NULL_ARG;
    // A bare name is a generic; the instance stays empty, as it does below for a name without the
    // bracket form.
    if (const int bare = takeBare(file, generic_out); bare >= 0)
        return bare;
    Parts parts;
    const int status = splitBuffer("generic_parse_filename_buffer", file, parts);
    if (status)
        return status;
    std::string instance, generic;
    if (familyForm(parts.name, instance, generic)) {
        putNarrow(instance_out, instance.c_str());
        putNarrow(generic_out, generic.c_str());
    } else {
        putNarrow(generic_out, parts.name);
    }
    putNarrow(dir_out, parts.dir);
    putNarrow(type_out, parts.type);
    putVersionText(version_out, parts.version);
    return 0;
}

// The strictest of the three parsers: it adds limits for model name and type, checks which types
// may have an instance, and delivers the version as a number, 0 for none.
int parse_model_name(const wchar16* file, wchar16* dir_out, wchar16* instance_out,
                     wchar16* generic_out, wchar16* type_out, int* version_out) {
    for (wchar16* out : {dir_out, instance_out, generic_out, type_out})
        clear(out);
    if (version_out)
        *version_out = 0;
    if (!file)
        return CT_E_NULL_ARG;
    if (!filename_has_special_char(file)) {
        if (wcs_len(file) > MODEL_NAME_MAX)
            return CT_E_NAME_TOO_LONG;
        if (generic_out)
            wcs_cpy(generic_out, file);
        return 0;
    }
    Parts parts;
    if (split(file, parts) != 0) {
        dbg_err_crash("parse_model_name", "couldn't parse");
        return CT_E_NAME_NOT_BUILT;
    }
    if (wideLen(parts.name) > NAME_PART_MAX) {
        dbg_err_info("parse_model_name", "name too long");
        return CT_E_NAME_TOO_LONG;
    }
    // A type that is too long is always logged but fails the call only if the caller asked for the
    // type.
    if (wideLen(parts.type) > MODEL_TYPE_MAX) {
        dbg_err_info("parse_model_name", "ext too long");
        if (type_out)
            return CT_E_NAME_TOO_LONG;
    }
    // A name with '<' is accepted only for object types 1 and 2. With no type there is nothing to
    // check and the name passes.
    if (std::strchr(parts.name, '<') && parts.type[0]) {
        const int type = obj_type_find_by_ext(parts.type);
        if (type != 2 && type != 1) {
            dbg_err_crash("parse_model_name", "type can't have family name");
            return CT_E_FAILED;
        }
    }
    std::string instance, generic;
    if (familyForm(parts.name, instance, generic)) {
        // MODEL_NAME_MAX applies to the generic part here; the instance is bounded only through
        // the limit on the whole name above.
        if (wideLen(generic.c_str()) > MODEL_NAME_MAX)
            return CT_E_NAME_TOO_LONG;
        putNarrow(instance_out, instance.c_str());
        putNarrow(generic_out, generic.c_str());
    } else {
        if (wideLen(parts.name) > MODEL_NAME_MAX)
            return CT_E_NAME_TOO_LONG;
        putNarrow(generic_out, parts.name);
    }
    putNarrow(dir_out, parts.dir);
    putNarrow(type_out, parts.type);
    if (version_out)
        *version_out = parts.version;
    return 0;
}

// Answers 1 when `out` was built, otherwise 0. `dir` and `name` may be the same buffer as `out`,
// since both are copied before it is written; `type` may not, because it is read after `out` has
// been cleared.
int cat_dir_file_name(const wchar16* dir, int loc_type, const wchar16* name, const wchar16* type,
                      int version, wchar16* out) {
    if (!out)
        return 0;
    wchar16 own_name[NAME_PATH_MAX + 1] = {};
    if (name == out && name) {
        if (wcs_len(name) > NAME_PATH_MAX)
            return 0;
        wcs_cpy(own_name, name);
        name = own_name;
    }
    const int dir_len = dir ? wcs_len(dir) : 0;
    const int name_len = name ? wcs_len(name) : 0;
    // The extra 1 is for the dot before the type.
    const int type_len = type && *type ? wcs_len(type) + 1 : 0;
    // Returning here leaves `out` unchanged, while a folder that cannot be read further down
    // clears it.
    if (dir_len + name_len + type_len >= NAME_PATH_MAX)
        return 0;
    wchar16 folder[NAME_PATH_MAX + 1] = {};
    if (dir_len) {
        // A directory that already ends in a separator is copied as it is, and `loc_type` has no
        // effect on it.
        if (dir[dir_len - 1] == u'\\' || dir[dir_len - 1] == u'/') {
            wcs_cpy(folder, dir);
        } else {
            // The folder as the file layer reads it. The delimiter goes on
            // first, or the last folder level would be taken for a file
            // name and lost; the device stays with the path.
            char narrow[PFA_TEXT_CAP * 4];
            char text[PFA_TEXT_CAP] = "";
            pfa* h = nullptr;
            // The tests run in order, so the handle is allocated only for text that fits. Length +
            // 1 below the capacity leaves room for the added delimiter and the NUL.
            const bool ok = wcs_to_utf8(narrow, dir) &&
                            std::strlen(narrow) + 1 < size_t(PFA_TEXT_CAP) &&
                            pfa_alloc_kdx_file(&h) == 0;
            if (ok) {
                std::strcat(narrow, "\\");
                if (pfa_put_location_string(h, narrow, loc_type) == 0) {
                    pfa_put_obj_type(h, PFA_TYPE_DIR);
                    pfa_get_dir_text(h, text);
                }
            }
            pfa_free_kdx_file(&h);
            // `text` stays empty if any step above failed, so one test covers them all. The length
            // is checked again because the file layer may return a longer folder than it was
            // given.
            if (!text[0] || !wcs_from_utf8(folder, text) ||
                wcs_len(folder) + name_len + type_len >= NAME_PATH_MAX) {
                out[0] = 0;
                return 0;
            }
        }
    }
    out[0] = 0;
    wcs_cpy(out, folder);
    if (name)
        wcs_cat(out, name);
    if (type_len) {
        wcs_cat(out, u".");
        wcs_cat(out, type);
    }
    // The number is optional: 0 adds none, and one that does not fit is left off while the call
    // still answers 1.
    if (version) {
        const wchar16* number = wcs_from_int(version);
        if (wcs_len(out) + 1 + wcs_len(number) < NAME_PATH_MAX) {
            wcs_cat(out, u".");
            wcs_cat(out, number);
        }
    }
    return 1;
}

// A name that cannot be narrowed or parsed gives 0, the same answer as for a host that is not
// local.
int filename_host_is_local(const wchar16* name) {
    if (!name)
        return 0;
    char narrow[PFA_TEXT_CAP];
    pfa* h = nullptr;
    if (!pfa_narrow_name(name, narrow) || pfa_alloc_kdx_file(&h) != 0)
        return 0;
    const int local = pfa_parse_name(h, -1, narrow) == 0 && pfa_host_is_local(h) == 1 ? 1 : 0;
    pfa_free_kdx_file(&h);
    return local;
}
