// The file-name parsers that split through the file layer, before the layer
// builds them: what needs no parser works (a bare name is taken whole, a
// directory ending in '\' or '/' is joined unchanged); anything the layer
// would have to split answers the parse failure, without a report.

#include "coretools/names.h"

#include "coretools/text.h"

#include <initializer_list>

namespace {

// A bare name within the limit of a whole name.
bool bareName(const wchar16* file) {
    return file && !filename_has_special_char(file) && wcs_len(file) <= NAME_PATH_MAX;
}

void clear(wchar16* out) {
    if (out)
        out[0] = 0;
}

void put(wchar16* out, const wchar16* text) {
    if (out)
        wcs_cpy(out, text);
}

}  // namespace

int parse_filename_buffer(const wchar16* file, wchar16* dir_out, wchar16* name_out,
                          wchar16* type_out, wchar16* version_out) {
    for (wchar16* out : {dir_out, name_out, type_out, version_out})
        clear(out);
    if (!bareName(file))
        return 100;
    put(name_out, file);
    return 0;
}

int generic_parse_filename_buffer(const wchar16* file, wchar16* dir_out, wchar16* instance_out,
                                  wchar16* generic_out, wchar16* type_out, wchar16* version_out) {
    for (wchar16* out : {dir_out, instance_out, generic_out, type_out, version_out})
        clear(out);
    if (!bareName(file))
        return 100;
    put(generic_out, file);
    return 0;
}

int parse_model_name(const wchar16* file, wchar16* dir_out, wchar16* instance_out,
                     wchar16* generic_out, wchar16* type_out, int* version_out) {
    for (wchar16* out : {dir_out, instance_out, generic_out, type_out})
        clear(out);
    if (version_out)
        *version_out = 0;
    if (!file)
        return 92;
    if (filename_has_special_char(file))
        return 11;
    if (wcs_len(file) > MODEL_NAME_MAX)
        return 1;
    put(generic_out, file);
    return 0;
}

int cat_dir_file_name(const wchar16* dir, int, const wchar16* name, const wchar16* type,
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
    const int type_len = type && *type ? wcs_len(type) + 1 : 0;
    if (dir_len + name_len + type_len >= NAME_PATH_MAX)
        return 0;
    out[0] = 0;
    if (dir_len) {
        if (dir[dir_len - 1] != u'\\' && dir[dir_len - 1] != u'/')
            return 0;  // the file layer would normalise it
        wcs_cpy(out, dir);
    }
    if (name)
        wcs_cat(out, name);
    if (type_len) {
        wcs_cat(out, u".");
        wcs_cat(out, type);
    }
    if (version) {
        const wchar16* number = wcs_from_int(version);
        if (wcs_len(out) + 1 + wcs_len(number) < NAME_PATH_MAX) {
            wcs_cat(out, u".");
            wcs_cat(out, number);
        }
    }
    return 1;
}

int filename_host_is_local(const wchar16*) { return 0; }
