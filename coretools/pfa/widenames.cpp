// Wide (UTF-16) forms of the name operations, the split of a wide name into
// its parts, and the copies of names and types between handles.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/casemap.h"
#include "coretools/text.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/xar.h"

#include "pfainternal.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

bool toNarrow(const wchar16* wide, char* out) { return pfa_narrow_name(wide, out) != 0; }

// Runs a narrow getter and converts its text into `out` (emptied on error).
template <class Get>
int wideResult(wchar16* out, Get get) {
    if (!out)
        return PFA_E_INVALID_INPUT;
    char narrow[PFA_TEXT_CAP] = "";
    const int status = get(narrow);
    // A getter's own status wins and skips the conversion; PFA_E_INVALID_INPUT stands for a text
    // that couldn't be converted. No size is passed for out, so callers must give room for the
    // longest answer: PFA_TEXT_CAP units are enough, as UTF-8 text never has more UTF-16 units
    // than bytes.
    if (status != 0 || !wcs_from_utf8(out, narrow)) {
        out[0] = 0;
        return status ? status : PFA_E_INVALID_INPUT;
    }
    return 0;
}

// Copies a narrow text into a wide field of `cap` units; false when it does
// not fit.
bool putWide(wchar16* out, int cap, const char* text) {
    // Converts at full size first, since the field may be far smaller than the text; the strlen
    // test keeps the conversion inside wide. With cap 20, 19 units and the NUL fit, and a text of
    // 20 units leaves the field empty instead of cut.
    wchar16 wide[PFA_TEXT_CAP];
    if (std::strlen(text) >= size_t(PFA_TEXT_CAP) || !wcs_from_utf8(wide, text) ||
        wcs_len(wide) >= cap) {
        out[0] = 0;
        return false;
    }
    wcs_cpy(out, wide);
    return true;
}

}  // namespace

int pfa_get_full_wide_name(const pfa* handle, wchar16* out) {
    return wideResult(out, [&](char* n) { return pfa_get_full_name(handle, n); });
}

int pfa_get_wide_file_name(const pfa* handle, int mask, wchar16* out) {
    return wideResult(out, [&](char* n) { return pfa_get_file_name(handle, mask, n); });
}

int pfa_get_wide_name(const pfa* handle, wchar16* out) {
    return wideResult(out, [&](char* n) { return pfa_get_name(handle, n); });
}

int pfa_get_wide_extension(const pfa* handle, wchar16* out) {
    return wideResult(out, [&](char* n) { return pfa_get_extension(handle, n); });
}

int pfa_get_wide_location_string(const pfa* handle, wchar16* out, int* loc_type) {
    return wideResult(out, [&](char* n) { return pfa_get_location_string(handle, n, loc_type); });
}

int pfa_put_wide_ext(pfa* handle, const wchar16* ext) {
    char narrow[PFA_TEXT_CAP] = "";
    // A null ext leaves narrow empty, so the handle is given an empty extension.
    if (ext && !toNarrow(ext, narrow))
        return PFA_E_INVALID_INPUT;
    return pfa_put_ext(handle, narrow);
}

int pfa_put_wide_location_string(pfa* handle, const wchar16* location, int loc_type) {
    char narrow[PFA_TEXT_CAP];
    if (!toNarrow(location, narrow))
        return PFA_E_INVALID_INPUT;
    return pfa_put_location_string(handle, narrow, loc_type);
}

// Lets a temporary handle parse the name and reads the parts back from it. Each output may be null
// when it isn't wanted, and none is written if the name can't be converted or parsed. The text
// outputs need room for PFA_TEXT_CAP units, the cap handed to putWide.
int pfa_split_wide_name(const wchar16* name, wchar16* loc, int* loc_type, wchar16* base,
                        wchar16* ext, int* version) {
    char narrow[PFA_TEXT_CAP];
    if (!toNarrow(name, narrow))
        return PFA_E_INVALID_INPUT;
    pfa* h = nullptr;
    if (pfa_alloc_kdx_file(&h) != 0)
        return PFA_E_NO_SPACE;
    const int status = pfa_parse_name(h, -1, narrow);
    if (status == 0) {
        char text[PFA_TEXT_CAP] = "";
        if (loc) {
            pfa_get_location_string(h, text, nullptr);
            putWide(loc, PFA_TEXT_CAP, text);
        }
        if (loc_type)
            *loc_type = h->loc_type;
        if (base) {
            pfa_get_field(h, PFA_NAME, text, PFA_TEXT_CAP);
            putWide(base, PFA_TEXT_CAP, text);
        }
        if (ext) {
            // text still holds what the steps above read, so it is cleared; a folder then gets an
            // empty extension.
            text[0] = '\0';
            if (!pfa_is_dir(h))
                pfa_get_field(h, PFA_EXT, text, PFA_TEXT_CAP);
            putWide(ext, PFA_TEXT_CAP, text);
        }
        // A version that can't be resolved is given as 0 and doesn't make the split fail.
        if (version && pfa_resolve_version(h, 0, version) != 0)
            *version = 0;
    }
    pfa_free_kdx_file(&h);
    return status;
}

int pfa_wide_name_is_relative(const wchar16* name) {
    char narrow[PFA_TEXT_CAP];
    if (!toNarrow(name, narrow))
        return 0;
    pfa* h = pfa_new_from_name(narrow);
    // A name that can't be turned into a handle counts as not relative, so 0 doesn't prove that
    // the name is absolute.
    const int relative = h && !pfa_is_absolute(h) ? 1 : 0;
    pfa_free_kdx_file(&h);
    return relative;
}

int pfa_lowercase_wide_name(const wchar16* in, wchar16* out) {
    if (!in || !out)
        return PFA_E_INVALID_INPUT;
    // A name longer than the answer's room is refused: neither copied past
    // it nor cut, which could name another file.
    if (wcs_len(in) >= PFA_TEXT_CAP) {
        // When in and out are one buffer, emptying out would destroy the caller's input.
        if (out != in)
            out[0] = 0;
        return PFA_E_INVALID_INPUT;
    }
    char narrow[PFA_TEXT_CAP];
    pfa* h = toNarrow(in, narrow) ? pfa_new_from_name(narrow) : nullptr;
    int status = 1;
    if (h && pfa_lowercase_name(h) == 0 && pfa_get_full_name_case(h, narrow, 0) == 0 &&
        wcs_len(in) < PFA_TEXT_CAP && putWide(out, PFA_TEXT_CAP, narrow))
        status = 0;
    pfa_free_kdx_file(&h);
    // On failure a separate out gets the input as given, so the caller still has a name to use
    // while the status tells that it was not lowercased.
    if (status != 0 && out != in)
        wcs_cpy(out, in);
    return status;
}

int pfa_to_wide_name_parts(const pfa* handle, pfa_wide_name_parts* parts) {
    if (!pfa_is_valid(handle) || !parts)
        return PFA_E_NOT_VALID;
    // Fields not written below, such as host and device for other location types, must read as
    // empty: pfa_from_wide_name_parts chooses its branch by them.
    std::memset(parts, 0, sizeof *parts);
    char text[PFA_TEXT_CAP] = "";
    int status = 0;
    // Remembers that some text didn't fit but lets the remaining fields be filled.
    const auto keep = [&](bool ok) {
        if (!ok && status == 0)
            status = PFA_E_INVALID_INPUT;
    };
    if (handle->loc_type == PfaStdFilesystem) {
        pfa_get_host(handle, text);
        keep(putWide(parts->host, 80, text));
        pfa_get_device(handle, text);
        keep(putWide(parts->device, 20, text));
        pfa_get_path(handle, text);
        keep(putWide(parts->path, 260, text));
    } else {
        pfa_get_location_string(handle, text, nullptr);
        keep(putWide(parts->path, 260, text));
    }
    pfa_get_field(handle, PFA_NAME, text, PFA_TEXT_CAP);
    keep(putWide(parts->name, 80, text));
    pfa_get_field(handle, PFA_EXT, text, PFA_TEXT_CAP);
    keep(putWide(parts->extension, 10, text));
    const int resolved = pfa_resolve_version(handle, 0, &parts->version);
    return status ? status : resolved;
}

int pfa_from_wide_name_parts(const pfa_wide_name_parts* parts, pfa* handle) {
    if (!pfa_is_valid(handle) || !parts)
        return PFA_E_NOT_VALID;
    char text[PFA_TEXT_CAP];
    int status = 0;
    // Keeps the first error, yet the later parts are still put, so the handle may be partly
    // changed when an error is returned.
    const auto step = [&](int result) {
        if (status == 0)
            status = result;
    };
    // All conversions share text, so each result must be used up before the next one; null means
    // the wide text couldn't be converted.
    const auto narrow = [&](const wchar16* wide) { return toNarrow(wide, text) ? text : nullptr; };
    // Mirrors pfa_to_wide_name_parts: with a host or device, path is only the folder part; with
    // both empty, path holds a whole location string.
    if (parts->host[0] || parts->device[0]) {
        step(pfa_put_host(handle, narrow(parts->host)));
        step(pfa_put_device(handle, narrow(parts->device)));
        step(pfa_put_path(handle, narrow(parts->path)));
    } else {
        const char* location = narrow(parts->path);
        step(location ? pfa_put_location_string(handle, location, -1) : PFA_E_INVALID_INPUT);
    }
    step(pfa_put_name(handle, narrow(parts->name)));
    step(pfa_put_ext(handle, narrow(parts->extension)));
    step(pfa_put_version(handle, parts->version));
    return status;
}

int pfa_copy_name_and_type(const pfa* src, pfa* dst, int version_sel) {
    if (!pfa_is_valid(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    pfa_copy_field(src, dst, PFA_NAME);
    pfa_copy_field(src, dst, PFA_EXT);
    dst->obj_type = src->obj_type;
    // Selector 0 takes over the source's stored version unchanged. Other selectors are worked out
    // on dst, after its name, extension and type are set.
    if (version_sel == 0) {
        dst->version = src->version;
        return 0;
    }
    int version = 0;
    return pfa_put_version_sel(dst, version_sel, &version);
}

// Returns 1 only when the expansion changed the text and the result fits in size units. narrow
// gets 3 bytes per unit, the most UTF-8 needs for one (a surrogate pair takes 4 for two), so 5
// units get 16 bytes with the NUL.
int pfa_expand_name_w(const wchar16* in, wchar16* out, int size) {
    if (!in || !out || size <= 0)
        return 0;
    // Each call has its own buffers, so no lock is needed around them.
    std::string narrow(size_t(wcs_len(in)) * 3 + 1, '\0');
    int expanded = 0;
    if (wcs_to_utf8(narrow.data(), in)) {
        narrow.resize(std::strlen(narrow.c_str()));
        // Room for any result that could fit out: size 10 and a 4-byte input give 4 + 30 + 1 = 35
        // bytes, while 9 units need at most 27 and a NUL.
        const int cap = static_cast<int>(narrow.size()) + size * 3 + 1;
        std::vector<char> vars(static_cast<size_t>(cap)), home(static_cast<size_t>(cap));
        // Variables go first, so the home step sees their values too. Unchanged text counts as not
        // expanded.
        if (pfa_expand_env_vars(narrow.c_str(), vars.data(), cap) &&
            pfa_expand_home(vars.data(), home.data(), cap) && narrow != home.data()) {
            std::vector<wchar16> wide(std::strlen(home.data()) + 1);
            if (wcs_from_utf8(wide.data(), home.data()) && wcs_len(wide.data()) < size) {
                wcs_cpy(out, wide.data());
                expanded = 1;
            }
        }
    }
    // in and out may be one buffer; it then still holds the input, as out is written above only by
    // an expansion that fits.
    if (!expanded && out != in) {
        if (wcs_len(in) < size) {
            wcs_cpy(out, in);
        } else {
            out[0] = 0;
        }
    }
    return expanded;
}

int pfa_needs_type_ext(const pfa* handle) {
    return pfa_is_valid(handle) && pfa_names_in_lower_case(handle) ? 1 : 0;
}

// Appends a new copy of each file name to the caller's array, whose strings the caller must free
// in the end, and returns how many this call added.
int pfa_list_dir_names_w(const wchar16* dir, const char* filter, int mask, wchar16*** names) {
    if (!dir || !names)
        return 0;
    // A filter longer than its room lists nothing: neither written past it
    // nor cut, which could let other names through.
    if (filter && std::strlen(filter) >= size_t(PFA_TEXT_CAP))
        return 0;
    pfa* folder = pfa_new_dir_from_wide_name(dir);
    if (!folder)
        return 0;
    wchar16 wideFilter[PFA_TEXT_CAP] = {};
    if (filter && !wcs_from_utf8(wideFilter, filter))
        wideFilter[0] = 0;
    int count = 0;
    pfa** list = nullptr;
    int added = 0;
    if (pfa_scandir_filtered(folder, 2, wideFilter, &count, &list, 0) == 0) {
        for (int i = 0; i < count; ++i) {
            wchar16 text[PFA_TEXT_CAP];
            if (pfa_get_wide_file_name(list[i], mask, text) != 0)
                continue;
            wchar16* copy = wcs_dup(text);
            if (copy && xar_alloc_or_append(names, 1, &copy, sizeof copy, 8))
                ++added;
            else
                rlsmem(copy);
        }
        // The entries and the array stay the thread's until its next scan.
    }
    pfa_free_kdx_file(&folder);
    return added;
}
