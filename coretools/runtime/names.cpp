// File-name grammar: splitting dir\name.type.N and instance<generic> names
// where no file-layer parser is needed, building names back, delimiters and
// small path helpers.
//
// Divisions, in order:
//   1. Helpers and the instance parser
//   2. Parsers
//   3. Builders
//   4. Delimiters and small helpers

#include "coretools/names.h"

#include "coretools/casemap.h"
#include "coretools/ctstatus.h"
#include "coretools/objtype.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/mem.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

// ===========================================================================
// 1. Helpers and the instance parser
// ===========================================================================

namespace {

using wstring = std::u16string;

// Room for NAME_PATH_MAX units and the terminator; put and the length tests of the parsers count
// on this size.
constexpr int kBuffer = NAME_PATH_MAX + 1;

wstring text(const wchar16* s) { return s ? wstring(s) : wstring(); }

// Both slashes count here, whereas filePart and the parsers below look for '\' alone.
bool isDelim(wchar16 c) { return c == u'\\' || c == u'/'; }

void clear(wchar16* out) {
    if (out)
        out[0] = 0;
}

// Copies a text that fits a name buffer.
void put(wchar16* out, const wstring& s) {
    if (!out)
        return;
    // Cutting to NAME_PATH_MAX puts the terminator at the last unit of a kBuffer array at the
    // latest.
    const size_t n = s.size() < static_cast<size_t>(NAME_PATH_MAX) ? s.size() : NAME_PATH_MAX;
    s.copy(out, n);
    out[n] = 0;
}

// A static result: null for an empty part.
const wchar16* staticPart(wchar16* buffer, const wchar16* part) {
    if (!part || !*part)
        return nullptr;
    // Static storage lets the pointer outlive the call, but the next call of the same parser
    // overwrites it, so a caller copies what it wants to keep.
    wcs_cpy(buffer, part);
    return buffer;
}

// Makes each output optional: a caller passes null for a part it does not want.
void set(const wchar16** out, const wchar16* value) {
    if (out)
        *out = value;
}

// The special characters, as a table by character code up to the largest.
struct SpecialTable {
    static constexpr const char* kChars = ".@;/[]\\$<>~!():";
    // '~' has the highest code in kChars. A character above it would need a larger size here,
    // since the constructor indexes the table by character code.
    static constexpr int kSize = '~' + 1;
    bool is[kSize] = {};
    constexpr SpecialTable() {
        for (const char* c = kChars; *c; ++c)
            is[static_cast<unsigned char>(*c)] = true;
    }
};
constexpr SpecialTable kSpecial;

// An optional sign followed only by decimal digits; the empty text too.
bool isNumber(const wstring& s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    for (; i < s.size(); ++i)
        if (s[i] < u'0' || s[i] > u'9')
            return false;
    return true;
}

// Splits off the bracketed group of an instance name: what is left and the
// text between '<' and '>'; the search for '<' starts at `from`. 11 without
// a closing '>', or (strict) when a '>' comes before the group, or (not
// strict) when a '>' is left after cutting the group out.
int cutGroup(const wstring& file, size_t from, bool strict, wstring& rest, wstring& generic,
             bool& found) {
    found = false;
    rest = file;
    generic.clear();
    const size_t open = file.find(u'<', from);
    if (open == wstring::npos)
        return 0;
    const size_t close = file.find(u'>', open + 1);
    if (close == wstring::npos)
        return CT_E_NAME_NOT_BUILT;
    // Searches from the beginning of the text, so a '>' anywhere before the group fails the strict
    // form, even one in the folder.
    if (strict && file.find(u'>') != close)
        return CT_E_NAME_NOT_BUILT;
    // For bolt<screw>.prt the rest becomes bolt.prt and the group screw.
    rest = file.substr(0, open) + file.substr(close + 1);
    generic = file.substr(open + 1, close - open - 1);
    if (!strict && rest.find(u'>') != wstring::npos)
        return CT_E_NAME_NOT_BUILT;
    found = true;
    return 0;
}

// Cuts the bracketed group out, lets parse_filename split what is left and then assigns the
// outputs. For bolt<screw>.prt the instance is bolt and the generic screw. Without a group the
// name goes to the generic output and the instance stays null.
int parseInstance(const wchar16* file, const wchar16** dir_out, const wchar16** instance_out,
                  const wchar16** generic_out, const wchar16** type_out,
                  const wchar16** version_out, bool strict) {
    // The other parts point into the static buffers of parse_filename; the group never passes
    // through it and needs a buffer of its own.
    static wchar16 generic_buffer[kBuffer];
    for (const wchar16** out : {dir_out, instance_out, generic_out, type_out, version_out})
        set(out, nullptr);
    if (!file)
        return CT_E_NULL_ARG;
    // Nothing to split: the caller's own pointer is handed back as the generic, not a static copy,
    // so it lives as long as the argument does.
    if (!filename_has_special_char(file)) {
        set(generic_out, file);
        return 0;
    }
    const wstring whole = file;
    if (whole.size() > static_cast<size_t>(NAME_PATH_MAX))
        return CT_E_NAME_NOT_BUILT;
    size_t from = 0;
    // The lenient form starts behind the last '\', so brackets in a folder name are left alone;
    // the strict form searches the whole path.
    if (!strict) {
        const size_t slash = whole.rfind(u'\\');
        from = slash == wstring::npos ? 0 : slash + 1;
    }
    wstring rest, generic;
    bool found = false;
    if (const int status = cutGroup(whole, from, strict, rest, generic, found))
        return status;
    const wchar16* name = nullptr;
    const int status = parse_filename(rest.c_str(), dir_out, &name, type_out, version_out);
    if (status)
        return status;
    // An empty pair <> ends up here too: it is cut out, and the name counts as the generic.
    if (generic.empty()) {
        set(generic_out, name);
    } else {
        put(generic_buffer, generic);
        set(generic_out, generic_buffer);
        set(instance_out, name);
    }
    return 0;
}

// Returns 1 only when a delimiter was added; 0 covers refusals as well as a text that already ends
// in a slash of either kind. max_len counts the terminator and -1 means no limit: with 5, abc
// takes the delimiter and abcd is refused.
template <typename C>
int addDelim(C* str, int max_len, C delim, int allow_empty) {
    if (!str)
        return 0;
    size_t length = 0;
    while (str[length])
        ++length;
    // Adding to an empty text would turn no folder into the root, so the caller has to ask for it.
    if (!length && !allow_empty)
        return 0;
    if (length && (str[length - 1] == '\\' || str[length - 1] == '/'))
        return 0;
    if (max_len != -1 && static_cast<long>(length) >= static_cast<long>(max_len) - 1) {
        dbg_err_info("add_dir_delim", "max len of %d exceeded", max_len);
        return 0;
    }
    str[length] = delim;
    str[length + 1] = 0;
    return 1;
}

// Takes off one trailing slash of either kind and returns 1 if it did; further slashes before it
// stay.
template <typename C>
int removeDelim(C* str, int keep_root) {
    if (!str || !*str)
        return 0;
    size_t length = 0;
    while (str[length])
        ++length;
    const C last = str[length - 1];
    if (last != '\\' && last != '/')
        return 0;
    if (keep_root) {
        if (length == 1)
            return 0;
        const C before = str[length - 2];
        if (before == '\\' || before == '/' || before == ':')
            return 0;
    }
    str[length - 1] = 0;
    return 1;
}

// Points *out at the last delimiter, or one past it when after is set: for dir\name that is name.
// Without a delimiter *out is the whole text and the result 0, so *out is usable in both cases.
template <typename C>
int findLastDelim(const C* str, const C** out, int colon_too, int after) {
    if (!str || !out)
        return 0;
    const C* found = nullptr;
    for (const C* p = str; *p; ++p)
        if (*p == '/' || *p == '\\' || (colon_too && *p == ':'))
            found = p;
    if (!found) {
        *out = str;
        return 0;
    }
    *out = after ? found + 1 : found;
    return 1;
}

// The start of the file part: after the last '\'.
template <typename C>
C* filePart(C* s) {
    C* start = s;
    for (C* p = s; *p; ++p)
        if (*p == '\\')
            start = p + 1;
    return start;
}

// The shortcut and memmove let the strip functions work in place or between overlapping buffers.
template <typename C>
void copyText(const C* src, C* dst) {
    if (src == dst)
        return;
    size_t n = 0;
    while (src[n])
        ++n;
    std::memmove(dst, src, (n + 1) * sizeof(C));
}

// Cuts at the first '.' of the last component, so a version goes along with the type:
// a.b\bolt.prt.3 becomes a.b\bolt. A leading dot counts as well, so .prt leaves an empty name.
template <typename C>
int stripExtension(const C* src, C* dst) {
    if (!src || !dst)
        return 1;
    copyText(src, dst);
    for (C* p = filePart(dst); *p; ++p)
        if (*p == '.') {
            *p = 0;
            break;
        }
    return 1;
}

// The current folder as a Windows text ("C:\...").
std::string currentFolder() {
    char buffer[1024];
    return btk_getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("C:\\");
}

// Gives an empty text when the conversion fails; the converted copy is released here.
wstring widen(const std::string& narrow) {
    wstring out;
    wchar16* wide = wcs_dup_from_utf8(narrow.c_str());
    if (wide) {
        out = wide;
        rlsmem(wide);
    }
    return out;
}

}  // namespace

// ===========================================================================
// 2. Parsers
// ===========================================================================

int get_model_name(const wchar16* file, wchar16* out) {
    if (!out)
        return CT_E_NULL_ARG;
    wchar16 instance[kBuffer];
    wchar16 generic[kBuffer];
    const int status = parse_model_name(file, nullptr, instance, generic, nullptr, nullptr);
    if (status) {
        out[0] = 0;
        return status;
    }
    // The generic name serves only when no instance came back.
    wcs_cpy(out, instance[0] ? instance : generic);
    return 0;
}

// Hands out the parts found by parse_filename_buffer as pointers into static buffers, null for an
// empty part. The outputs are nulled first, so after a failure the caller holds no stale pointer.
int parse_filename(const wchar16* file, const wchar16** dir_out, const wchar16** name_out,
                   const wchar16** type_out, const wchar16** version_out) {
    static wchar16 dir[kBuffer], name[kBuffer], type[kBuffer], version[kBuffer];
    for (const wchar16** out : {dir_out, name_out, type_out, version_out})
        set(out, nullptr);
    if (file && wcs_len(file) > NAME_PATH_MAX) {
        dbg_err_info("parse_filename", "Filename too long");
        return CT_E_NAME_NOT_BUILT;
    }
    // Parsing into locals first lets file point into the static results of an earlier call, and a
    // failed parse leaves those results intact.
    wchar16 parts[4][kBuffer];
    const int status = parse_filename_buffer(file, parts[0], parts[1], parts[2], parts[3]);
    if (status)
        return status;
    set(dir_out, staticPart(dir, parts[0]));
    set(name_out, staticPart(name, parts[1]));
    set(type_out, staticPart(type, parts[2]));
    set(version_out, staticPart(version, parts[3]));
    return 0;
}

int parse_os_filename(const wchar16* file, const wchar16** dir_out, const wchar16** name_out,
                      const wchar16** ext_out, const wchar16** version_out) {
    static wchar16 dir_buf[kBuffer], name_buf[kBuffer], ext_buf[kBuffer], version_buf[kBuffer];
    for (const wchar16** out : {dir_out, name_out, ext_out, version_out})
        set(out, nullptr);
    if (!file)
        return 0;
    if (wcs_len(file) > NAME_PATH_MAX) {
        dbg_err_info("parse_os_filename", "Filename too long");
        return CT_E_NAME_NOT_BUILT;
    }
    const wstring whole = file;
    const size_t slash = whole.rfind(u'\\');
    const size_t start = slash == wstring::npos ? 0 : slash + 1;
    const wstring dir = whole.substr(0, start);
    const wstring part = whole.substr(start);
    wstring name = part, ext, version;
    // A leading dot belongs to the name, so the search starts one further: .rc.txt gives .rc and
    // txt.
    const size_t dot = part.find(u'.', part.empty() || part[0] != u'.' ? 0 : 1);
    if (dot != wstring::npos) {
        name = part.substr(0, dot);
        size_t second = part.find(u'.', dot + 1);
        // A ';' opens the version only when there is no second '.': a.txt;2 gives txt and 2.
        if (second == wstring::npos)
            second = part.find(u';', dot + 1);
        if (second == wstring::npos) {
            ext = part.substr(dot + 1);
        } else {
            ext = part.substr(dot + 1, second - dot - 1);
            version = part.substr(second + 1);
        }
        // A version that is not a number means the dots were part of the name: a.tar.gz comes back
        // undivided. isNumber accepts the empty text, so a name without a version keeps its
        // extension.
        if (!isNumber(version)) {
            name = part;
            ext.clear();
            version.clear();
        }
    }
    set(dir_out, staticPart(dir_buf, dir.c_str()));
    set(name_out, staticPart(name_buf, name.c_str()));
    set(ext_out, staticPart(ext_buf, ext.c_str()));
    set(version_out, staticPart(version_buf, version.c_str()));
    return 0;
}

int parse_instance_filename(const wchar16* file, const wchar16** dir_out,
                            const wchar16** instance_out, const wchar16** generic_out,
                            const wchar16** type_out, const wchar16** version_out) {
    return parseInstance(file, dir_out, instance_out, generic_out, type_out, version_out, false);
}

int parse_instance_filename_strict(const wchar16* file, const wchar16** dir_out,
                                   const wchar16** instance_out, const wchar16** generic_out,
                                   const wchar16** type_out, const wchar16** version_out) {
    return parseInstance(file, dir_out, instance_out, generic_out, type_out, version_out, true);
}

int split_instance_brackets(const wchar16* file, wchar16* rest_out, wchar16* generic_out) {
    clear(rest_out);
    clear(generic_out);
    if (!file)
        return CT_E_NULL_ARG;
    const wstring whole = file;
    if (whole.size() > static_cast<size_t>(NAME_PATH_MAX))
        return CT_E_NAME_NOT_BUILT;
    const size_t slash = whole.rfind(u'\\');
    wstring rest, generic;
    bool found = false;
    const int status =
        cutGroup(whole, slash == wstring::npos ? 0 : slash + 1, false, rest, generic, found);
    if (status)
        return status;
    put(rest_out, rest);
    put(generic_out, generic);
    return 0;
}

// Looks for a '<' in the last component with a '>' somewhere behind it; an empty pair counts too.
// Brackets in the folder do not.
int is_instance_filename(const wchar16* file) {
    if (!file)
        return 0;
    const wstring whole = file;
    const size_t slash = whole.rfind(u'\\');
    const size_t open = whole.find(u'<', slash == wstring::npos ? 0 : slash + 1);
    return open != wstring::npos && whole.find(u'>', open + 1) != wstring::npos;
}

// Splits a bare name: bolt<screw> puts screw into first_out and bolt into second_out. The name is
// split only if its single '>' is the last character; otherwise all of it goes to first_out. Each
// output needs room for the whole name.
int split_instance_name(const char* name, char* first_out, char* second_out) {
    if (!name || !first_out || !second_out)
        return CT_E_NULL_ARG;
    const std::string whole = name;
    const size_t open = whole.find('<');
    if (open != std::string::npos && !whole.empty() && whole.back() == '>' &&
        whole.find('>') == whole.size() - 1) {
        // Both parts are copied aside before anything is written, so an output may be the same
        // buffer as name.
        const std::string generic = whole.substr(open + 1, whole.size() - open - 2);
        const std::string instance = whole.substr(0, open);
        std::memcpy(first_out, generic.c_str(), generic.size() + 1);
        std::memcpy(second_out, instance.c_str(), instance.size() + 1);
        return 0;
    }
    std::memmove(first_out, name, whole.size() + 1);
    second_out[0] = '\0';
    return 0;
}

// Cuts at the last '.': bolt.prt.3 gives bolt.prt and 3. The outputs are cleared before name is
// read, so neither may share its buffer.
int split_name_ext(const wchar16* name, wchar16* base_out, wchar16* ext_out) {
    clear(base_out);
    clear(ext_out);
    if (!name)
        return CT_E_NULL_ARG;
    const wstring whole = name;
    const size_t dot = whole.rfind(u'.');
    put(base_out, dot == wstring::npos ? whole : whole.substr(0, dot));
    put(ext_out, dot == wstring::npos ? wstring() : whole.substr(dot + 1));
    return 0;
}

int get_generic_file_name(const wchar16* file, wchar16* out) {
    if (!out)
        return CT_E_NULL_ARG;
    wchar16 dir[kBuffer], instance[kBuffer], generic[kBuffer], type[kBuffer], version[kBuffer];
    const int status = generic_parse_filename_buffer(file, dir, instance, generic, type, version);
    // Cleared only after the parse, so out may be the same buffer as file.
    out[0] = 0;
    // Status 11 alone is passed on as an error. After other failures the result is 0 with an empty
    // out, so a caller has to look at out as well.
    if (status == 11)
        return CT_E_NAME_NOT_BUILT;
    if (status)
        return 0;
    const int number = static_cast<int>(wcs_atol(version));
    // Rebuilds the name with the generic in the place of the instance and keeps folder, type and
    // version.
    if (!kdx_cat_full_path_name_ext(nullptr, nullptr, dir, generic, type, number, out))
        out[0] = 0;
    return 0;
}

// ===========================================================================
// 3. Builders
// ===========================================================================

int build_model_file_name(const wchar16* dir, const wchar16* instance, const wchar16* generic,
                          const wchar16* type, const wchar16* version_text, wchar16* out) {
    if (!out)
        return CT_E_NULL_ARG;
    wstring name = text(dir);
    if (!name.empty() && !isDelim(name.back()))
        name += u'\\';
    const wstring inst = text(instance);
    const wstring gen = text(generic);
    // An instance equal to its generic is written once: bolt and screw give bolt<screw>, screw and
    // screw give screw. An instance without a generic gets no brackets.
    if (!inst.empty() && inst != gen) {
        name += inst;
        if (!gen.empty())
            name += u'<' + gen + u'>';
    } else {
        name += gen;
    }
    if (type && *type)
        name += u'.' + wstring(type);
    if (version_text && *version_text)
        name += u'.' + wstring(version_text);
    // Refuses a long name instead of letting put cut it, since a cut name could denote another
    // file. The longest name accepted has NAME_PATH_MAX - 1 units.
    if (name.size() >= static_cast<size_t>(NAME_PATH_MAX)) {
        out[0] = 0;
        return CT_E_NAME_TOO_LONG;
    }
    put(out, name);
    return 0;
}

int build_instance_name(const wchar16* instance, const wchar16* generic, wchar16* out) {
    return build_model_file_name(nullptr, instance, generic, nullptr, nullptr, out);
}

int build_instance_name_with_type(const wchar16* instance, const wchar16* generic, int type_id,
                                  wchar16* out) {
    // The catch-all row (type -1 and unknown types) has no extension.
    char ext[64] = "";
    const char* table_ext = obj_type_get_ext(type_id);
    // An extension too long for the buffer is left out, not cut; build_model_file_name adds no '.'
    // for an empty type.
    if (std::strlen(table_ext) < sizeof ext)
        string_to_lower(table_ext, ext);
    wchar16 wide[64] = {};
    wcs_from_utf8(wide, ext);
    return build_model_file_name(nullptr, instance, generic, wide, nullptr, out);
}

int cat_dir_file_name_no_type(const wchar16* dir, int loc_type, const wchar16* name, int version,
                              wchar16* out) {
    return cat_dir_file_name(dir, loc_type, name, nullptr, version, out);
}

// Without host and device the work goes to cat_dir_file_name. Otherwise device c, folder \dir and
// name x give c:\dir\x, and with host h \\h\c$\dir\x. A missing drive or folder is filled in from
// the current folder. A 0 from this second way leaves out unwritten.
int kdx_cat_full_path_name(const wchar16* host, const wchar16* device, const wchar16* dir,
                           const wchar16* name, int version, wchar16* out) {
    if (!host && !device)
        return cat_dir_file_name_no_type(dir, -1, name, version, out);
    if (!out)
        return 0;
    dbg_err_order_debug("kdx_cat_full_path_name", "called with non-NULL device or host");
    const wstring h = text(host), d = text(device), folder = text(dir), n = text(name);
    // Measures the parts as given; the finished text is measured again because the current folder
    // may add to it.
    if (h.size() + d.size() + folder.size() + n.size() >= static_cast<size_t>(NAME_PATH_MAX))
        return 0;
    wstring result;
    // Host or device was given but empty, and there is no folder: the name stands as it is,
    // without the current folder.
    if (h.empty() && d.empty() && folder.empty()) {
        result = n;
    } else {
        wstring drive = d;
        wstring path = folder;
        if (drive.empty()) {
            const std::string cwd = currentFolder();
            drive =
                wstring(1, static_cast<wchar16>(std::tolower(static_cast<unsigned char>(cwd[0]))));
        }
        if (path.empty()) {
            const wstring cwd = widen(currentFolder());
            // Dropping two characters removes the drive and colon: C:\work becomes \work, and the
            // drive is put back on below.
            path = cwd.size() >= 2 ? cwd.substr(2) : wstring();
        } else if (path[0] != u'\\') {
            // A relative folder is made absolute, which needs a narrow copy; the copy is released
            // before the result is tested so that the failing way frees it too.
            char* narrow = mbs_dup_from_wcs(path.c_str());
            char absolute[1024];
            const bool made = narrow && btk_fullpath(absolute, narrow, sizeof absolute);
            rlsmem(narrow);
            if (!made)
                return 0;
            const wstring full = widen(absolute);
            path = full.size() >= 2 ? full.substr(2) : wstring();
            // The absolute path brings its own drive, which replaces the one taken from the
            // current folder; a device the caller gave still wins.
            if (d.empty() && !full.empty())
                drive = full.substr(0, 1);
        }
        const bool ends = !path.empty() && path.back() == u'\\';
        if (!h.empty())
            result = u"\\\\" + h + u'\\' + drive + u'$' + path;
        else
            result = drive + u':' + path;
        if (!ends)
            result += u'\\';
        result += n;
    }
    if (result.size() >= static_cast<size_t>(NAME_PATH_MAX))
        return 0;  // the current folder made it too long
    if (version) {
        const wstring number = wcs_from_int(version);
        // A version that does not fit is left off and the call still returns 1, with the plain
        // name in out.
        if (result.size() + 1 + number.size() < static_cast<size_t>(NAME_PATH_MAX))
            result += u'.' + number;
    }
    put(out, result);
    return 1;
}

int kdx_cat_full_path_name_ext(const wchar16* host, const wchar16* device, const wchar16* dir,
                               const wchar16* name, const wchar16* type, int version,
                               wchar16* out) {
    if (!host && !device)
        return cat_dir_file_name(dir, -1, name, type, version, out);
    // The type is joined to the name first so that the version lands behind it: bolt, prt and 3
    // end as bolt.prt.3.
    wstring joined = text(name);
    if (type && *type)
        joined += u'.' + wstring(type);
    if (joined.size() >= static_cast<size_t>(NAME_PATH_MAX))
        return 0;
    return kdx_cat_full_path_name(host, device, dir, joined.c_str(), version, out);
}

// ===========================================================================
// 4. Delimiters and small helpers
// ===========================================================================

int add_dir_delim(char* str, int max_len, char delim, int allow_empty) {
    return addDelim(str, max_len, delim, allow_empty);
}

int add_dir_delim_w(wchar16* str, int max_len, wchar16 delim, int allow_empty) {
    return addDelim(str, max_len, delim, allow_empty);
}

int remove_dir_delim(char* str, int keep_root) { return removeDelim(str, keep_root); }

int remove_dir_delim_w(wchar16* str, int keep_root) { return removeDelim(str, keep_root); }

int find_last_path_delim(const char* str, const char** out, int colon_too, int after) {
    return findLastDelim(str, out, colon_too, after);
}

int find_last_path_delim_w(const wchar16* str, const wchar16** out, int colon_too, int after) {
    return findLastDelim(str, out, colon_too, after);
}

// Slashes and the colon count as invalid, so this is for a bare name; a path with a folder gives
// 1.
int has_invalid_filename_char(const char* str) {
    return str && std::strpbrk(str, "\\/:*?\"<>|") != nullptr;
}

int filename_has_special_char(const wchar16* str) {
    for (; str && *str; ++str)
        if (is_filename_special_char(*str))
            return 1;
    return 0;
}

int is_filename_special_char(int ch) {
    // The range is tested before the table is read; codes above '~' are never special.
    return ch >= 0 && ch < SpecialTable::kSize && kSpecial.is[ch];
}

// Gives what is left of path below dir, without leading '\'. Everything up to the first ':' is
// ignored on both sides, so c:\a\b\x under d:\a\b gives x. Case matters. An empty or null dir
// gives the whole path after the colon.
int path_relative_to_dir(const char* dir, const char* path, char* out) {
    if (!path || !out)
        return 0;
    if (const char* colon = std::strchr(path, ':'))
        path = colon + 1;
    if (dir)
        if (const char* colon = std::strchr(dir, ':'))
            dir = colon + 1;
    if (!*path)
        return 0;
    if (!dir || !*dir) {
        std::memmove(out, path, std::strlen(path) + 1);
        return 1;
    }
    const size_t length = std::strlen(dir);
    // The prefix has to end at a component, or \ab would count as lying under \a. For the same
    // reason dir must come without a trailing '\', or the character after it is not the delimiter.
    if (std::strncmp(path, dir, length) != 0 || (path[length] != '\\' && path[length] != '\0'))
        return 0;
    const char* rest = path + length;
    while (*rest == '\\')
        ++rest;
    std::memmove(out, rest, std::strlen(rest) + 1);
    return 1;
}

int join_paths_trimmed(const char* a, const char* b, char* out) {
    if (!a || !b || !out)
        return 0;
    while (*a == ' ')
        ++a;
    while (*b == ' ')
        ++b;
    std::string first = a;
    std::string second = b;
    std::string joined;
    if (first.empty()) {
        joined = second;
    } else if (second.empty()) {
        joined = first;
    } else {
        if (first.back() == '\\')
            first.pop_back();
        if (second.front() == '\\')
            second.erase(0, 1);
        joined = first + '\\' + second;
    }
    std::memcpy(out, joined.c_str(), joined.size() + 1);
    return 1;
}

// An empty dir still gets its delimiter, so the name x becomes \x, unlike in join_paths_trimmed.
int join_dir_and_name(const char* dir, const char* name, char* out) {
    if (!dir || !name || !out)
        return 0;
    std::string joined = dir;
    if (joined.empty() || joined.back() != '\\')
        joined += '\\';
    joined += name;
    std::memcpy(out, joined.c_str(), joined.size() + 1);
    return 1;
}

int strip_version_w(const wchar16* src, wchar16* dst) {
    if (!src || !dst)
        return 1;
    copyText(src, dst);
    wchar16* part = filePart(dst);
    int dots = 0;
    for (wchar16* p = part; *p; ++p)
        if (*p == u'.' && p != part && ++dots == 2) {
            *p = 0;
            break;
        }
    return 1;
}

int strip_extension(const char* src, char* dst) { return stripExtension(src, dst); }

int strip_extension_w(const wchar16* src, wchar16* dst) { return stripExtension(src, dst); }

// Takes a numeric ending off and returns it: bolt.prt.12 gives bolt.prt and 12. A result of 0 does
// not prove that nothing was cut, since an ending of .0 is removed too.
int strip_version_suffix(const char* src, char* dst) {
    if (!src || !dst)
        return 0;
    copyText(src, dst);
    const size_t length = std::strlen(dst);
    // A path ending in '\' has no file part; it loses that delimiter and gives 0.
    if (length && dst[length - 1] == '\\') {
        dst[length - 1] = '\0';
        return 0;
    }
    // Searches the file part only, so a dot in a folder name is not taken for a version.
    char* dot = std::strrchr(filePart(dst), '.');
    if (!dot)
        return 0;
    long number = 0;
    for (const char* p = dot + 1; *p; ++p) {
        // The digits are checked to the end before the '.' is overwritten, so bolt.12a stays
        // whole.
        if (*p < '0' || *p > '9')
            return 0;
        number = number < INT_MAX ? number * 10 + (*p - '0') : INT_MAX;
    }
    *dot = '\0';
    return number < INT_MAX ? static_cast<int>(number) : INT_MAX;
}

// Style 3 writes '/' and style 4 writes '\'; any other style leaves the text alone. A '|' is
// turned as well: a|b\c in style 3 becomes a/b/c. The length does not change, so it works in
// place.
void convert_path_delims(char* path, int style) {
    if (!path || (style != 3 && style != 4))
        return;
    const char to = style == 3 ? '/' : '\\';
    const char other = style == 3 ? '\\' : '/';
    for (char* p = path; *p; ++p)
        if (*p == other || *p == '|')
            *p = to;
}
