// Name parsing and name setters: a name text becomes a handle's fields.
//
//   1. expansion of $VAR and ~
//   2. the location claim and the raw parser
//   3. object types from extensions
//   4. setters
//   5. constructors
//
// A name holds at most 259 bytes before and after expansion; host and
// device texts fewer than 32.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/casemap.h"
#include "coretools/match.h"
#include "coretools/objtype.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/crt.h"

#include "pfainternal.h"

#include <cstring>
#include <string>

namespace {

constexpr int kShortCap = 32;  // host and device texts, with the NUL

bool isDelimiter(char c) { return c == '/' || c == '\\'; }

// "instance<generic>" with a non-empty instance part.
bool isInstanceName(const std::string& name) {
    const size_t open = name.find('<');
    // The generic part may be empty: "a<>" passes, because its size 3 exceeds open + 1 = 2, while
    // "a<" and "<g>" fail.
    return open != std::string::npos && open > 0 && name.size() > open + 1 && name.back() == '>';
}

// A name is too long only when it breaks both limits, so 31 bytes or fewer pass whatever the
// type's maximum is. With a maximum of 80, a name of 79 bytes passes and one of 80 does not, since
// the bound is exclusive.
bool nameTooLong(int type, size_t len) {
    return len >= size_t(kShortCap) && int(len) >= obj_type_get_name_max_len(type);
}

// Looks at ASCII letters only; bytes of a multi-byte UTF-8 character never count as upper case.
bool hasUpper(const std::string& s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z')
            return true;
    return false;
}

}  // namespace

// ===========================================================================
// 1. Expansion
// ===========================================================================

int pfa_expand_env_vars(const char* src, char* dst, int dst_size) {
    if (!src || !dst || dst_size <= 0)
        return 0;
    std::string text = src;
    size_t at = 0;
    int ok = 1;
    while ((at = text.find('$', at)) != std::string::npos) {
        // The variable name runs up to a slash, backslash, dot, closing bracket or the end of the
        // text. In "$ROOT.d/x" the variable is therefore ROOT, and ".d/x" is kept behind its
        // value.
        size_t end = at + 1;
        while (end < text.size() && text[end] != '/' && text[end] != '\\' && text[end] != '.' &&
               text[end] != ']')
            ++end;
        const std::string name = text.substr(at + 1, end - at - 1);
        const char* value = name.empty() ? nullptr : btk_getenv(name.c_str());
        if (!value) {
            if (end >= text.size() && !name.empty())
                break;  // an unset variable at the end ends the expansion
            // An unset variable or a bare '$' stays in the text as written; the scan goes on
            // behind it, so later variables are still replaced.
            at = end;
            continue;
        }
        text = text.substr(0, at) + value + text.substr(end);
        // Steps over the inserted value, so a '$' inside it is not expanded again. This also keeps
        // a variable whose value names itself from looping forever.
        at += std::strlen(value);
        // The running length still counts the replaced '$'.
        if (text.size() + 1 >= size_t(dst_size)) {
            text.resize(std::min(text.size(), size_t(dst_size - 1)));
            ok = 0;
            break;
        }
    }
    if (text.size() >= size_t(dst_size)) {
        text.resize(size_t(dst_size - 1));
        ok = 0;
    }
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return ok;
}

// Replaces a leading "~" with the home folder and copies other text unchanged. Returns 0 when the
// result does not fit or the home folder is unknown. Unlike pfa_expand_env_vars it never cuts the
// text, but after a 0 dst may hold the unexpanded source.
int pfa_expand_home(const char* src, char* dst, int dst_size) {
    if (!src || !dst || dst_size <= 0)
        return 0;
    const size_t len = std::strlen(src);
    if (len >= size_t(dst_size))
        return 0;
    std::memcpy(dst, src, len + 1);
    if (src[0] != '~')
        return 1;
    // Only "~" alone or "~" before a delimiter is expanded; a form such as "~bob/x" is refused,
    // not taken as a plain name.
    if (src[1] && !isDelimiter(src[1]))
        return 0;
    pfa home;
    pfa_init_record(&home);
    char homeText[PFA_TEXT_CAP];
    const bool known = pfa_get_home_dir(&home) == 0 && pfa_get_full_name(&home, homeText) == 0;
    pfa_clear(&home);
    if (!known)
        return 0;
    std::string text = homeText;
    if (!text.empty() && !isDelimiter(text.back()))
        text += '\\';
    text += src[1] ? src + 2 : "";
    if (text.size() >= size_t(dst_size))
        return 0;
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return 1;
}

// ===========================================================================
// 2. The location claim and the raw parser
// ===========================================================================

int pfa_claim_location(pfa* handle, const char* text, int* consumed, int loc_type) {
    if (!pfa_is_valid(handle) || !text || !consumed)
        return PFA_E_INVALID_INPUT;
    const char* colon = std::strchr(text, ':');
    const int previous = handle->loc_type;
    int answer = PFA_E_NOT_FOUND;
    for (int type = PFA_LOC_TYPES - 1; type >= 1; --type) {
        if (loc_type != -1 && type != loc_type)
            continue;
        if (!pfa_loc_type_registered(type))
            continue;
        pfaloc_entry entry = nullptr;
        if (!pfaloc_get_func_low(type, PfaClaimLocation, PLM_CALL_FPPP, &entry))
            continue;
        // The type under trial must be in the handle before the call, which is given the handle
        // and the method but no type number.
        handle->loc_type = type;
        *consumed = 0;
        answer = pfaloc_call_FPPP(handle, PfaClaimLocation, const_cast<char*>(text),
                                  const_cast<char*>(colon), consumed);
        if (answer == 0)
            return 0;
        // A refused claim may have filled fields: start the next one clean.
        for (int f = PFA_LOC1; f <= PFA_LOC3; ++f)
            pfa_put_field_n(handle, f, "", 0, 0);
    }
    // A full refusal leaves the type as it was, but not the location fields: once a claim was
    // tried, they are empty.
    handle->loc_type = previous;
    return answer;
}

// Resets the handle and fills it from text: first the location claim, then name, extension,
// version and private part from what remains. loc_type 0 skips the claim, so the whole text is a
// name. No file is looked up here; the type comes from the text alone. A doubtful name is still
// stored, just typed PFA_TYPE_UNNAMED.
int pfa_parse_name_low(pfa* handle, int loc_type, const char* text, int dir_hint, int check_case) {
    if (!handle || !text)
        return PFA_E_INVALID_INPUT;
    // Location type, encoding, stream and the open and substitute flags outlive the reset; other
    // flags, such as PFA_F_INSTANCE, must be earned again by the new name. They are read first
    // because the clear and init below wipe the record.
    const int location = handle->loc_type;
    const int encoding = handle->encoding;
    pfa_stream* stream = handle->stream;
    const int flags = handle->flags & (PFA_F_OPEN | PFA_F_SUBSTITUTE);
    if (pfa_is_valid(handle))
        pfa_clear(handle);
    pfa_init_record(handle);
    handle->loc_type = location;
    handle->encoding = encoding;
    handle->stream = stream;
    handle->flags = flags;
    // Checked after the reset, so a text that is too long leaves an empty record and not the
    // former name.
    if (std::strlen(text) >= size_t(PFA_TEXT_CAP))
        return PFA_E_INVALID_INPUT;
    const std::string copy = text;

    size_t at = 0;
    if (loc_type != 0) {
        int consumed = 0;
        const int claim = pfa_claim_location(handle, copy.c_str(), &consumed, loc_type);
        if (claim != 0)
            return claim;
        at = size_t(consumed);
    }
    const std::string rest = at < copy.size() ? copy.substr(at) : std::string();
    // The location took the whole text, as with a path that ends in a delimiter: the handle is a
    // folder without a name.
    if (rest.empty())
        return pfa_put_obj_type(handle, PFA_TYPE_DIR);

    std::string name = rest, ext, priv;
    int version = 0;
    int type = PFA_TYPE_UNNAMED;
    bool extFound = false;
    // A name with a leading dot, or one the caller declares a folder, is kept whole: ".setup.cfg"
    // gets no extension and no version.
    if (rest[0] != '.' && dir_hint != 1) {
        size_t bar = std::string::npos, last = std::string::npos, before = std::string::npos;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '|') {
                if (bar != std::string::npos)
                    dbg_err_crash("pfa_parse_PRIVATE_in_ctpfa", "not expecting two");
                bar = i;
            } else if (rest[i] == '.' && bar == std::string::npos) {
                // Keeps the last two dots, since the last one may turn out to introduce a version;
                // the dot before it then starts the extension.
                before = last;
                last = i;
            }
        }
        size_t nameEnd = rest.size();
        // A '|' with nothing behind it does not separate anything and stays in the text. When
        // there is a private part, the text before it is not searched for a version.
        if (bar != std::string::npos && bar + 1 < rest.size()) {
            priv = rest.substr(bar + 1);
            nameEnd = bar;
            // The dots were counted before the first '|' only; with a later
            // '|' the dots between do not count.
        } else if (last != std::string::npos) {
            // With "part.prt.3" the dots are at 4 and 8. The suffix 3 moves nameEnd to 8 and last
            // to 4, which leaves extension "prt" and name "part". A result of 0 means the suffix
            // is no version and belongs to the extension.
            const int v = pfa_parse_version_suffix(rest.c_str() + last + 1);
            if (v != 0) {
                version = v;
                nameEnd = last;
                last = before;
            }
        }
        // A dot at the very end yields no extension and stays in the name, as in "part.".
        if (last != std::string::npos && last + 1 < nameEnd) {
            ext = rest.substr(last + 1, nameEnd - last - 1);
            nameEnd = last;
            type = obj_type_find_by_ext(ext.c_str());
            // Results below -1 mean that the extension is unknown. The type then becomes unnamed,
            // yet the extension text is still stored in its own field.
            extFound = type >= -1;
        }
        name = rest.substr(0, nameEnd);
        if (!extFound || name.empty()) {
            type = PFA_TYPE_UNNAMED;
        } else if (obj_type_allows_instances(type) && isInstanceName(name)) {
            // An instance name skips the length, case and character checks below.
            handle->flags |= PFA_F_INSTANCE;
        } else if (obj_type_allows_any_name_chars(type)) {
            // Types that allow any characters are held only to the length rule; the rest must also
            // pass the character check and, if check_case is set and the type is native, be free
            // of upper case in name and extension.
            if (nameTooLong(type, name.size()))
                type = PFA_TYPE_UNNAMED;
        } else if ((check_case && !obj_type_is_non_native(type) &&
                    (hasUpper(name) || hasUpper(ext))) ||
                   nameTooLong(type, name.size()) || name_has_invalid_chars(name.c_str())) {
            type = PFA_TYPE_UNNAMED;
        }
    }
    int status = pfa_put_field(handle, PFA_NAME, name.c_str());
    if (!status && !ext.empty())
        status = pfa_put_field(handle, PFA_EXT, ext.c_str());
    if (!status && !priv.empty())
        status = pfa_put_field(handle, PFA_PRIVATE, priv.c_str());
    if (status)
        return status;
    handle->version = static_cast<int16_t>(version);
    handle->obj_type = type;
    return 0;
}

int pfa_parse_name(pfa* handle, int loc_type, const char* name) {
    return pfa_parse_name_low(handle, loc_type, name, 0, 0);
}

int pfa_parse_name_ex(pfa* handle, int loc_type, const char* name, int dir_hint, int check_case) {
    return pfa_parse_name_low(handle, loc_type, name, dir_hint, check_case);
}

// Sets the handle from user text in a fixed order: variables, home folder, parsing, joining with
// base, then the type. "~" comes after the variables, so a value that starts with "~" is expanded
// too. Joining must precede the type step, because the folder question there is put to the
// complete location. The shared current-directory record is refused, so it cannot be overwritten
// through this path.
int pfa_put_full_name_low(pfa* handle, const pfa* base, const char* name, int dir_hint) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!name || handle == pfa_cur_dir_record() || std::strlen(name) >= size_t(PFA_TEXT_CAP))
        return PFA_E_INVALID_INPUT;
    char expanded[PFA_TEXT_CAP];
    // A cut expansion could name another object (a folder for its file).
    if (!pfa_expand_env_vars(name, expanded, PFA_TEXT_CAP))
        return PFA_E_INVALID_INPUT;
    char text[PFA_TEXT_CAP];
    if (!pfa_expand_home(expanded, text, PFA_TEXT_CAP))
        return PFA_E_INVALID_INPUT;
    int status = pfa_parse_name_low(handle, -1, text, dir_hint, 0);
    if (status)
        return status;
    // The base applies only to a relative name, and only if it has a location itself; otherwise
    // the name stays as parsed.
    if (base && !pfa_is_absolute(handle) && !pfafs_is_drive_relative(handle) &&
        pfa_is_valid(base) && pfa_has_location(base, nullptr)) {
        status = pfa_join_base(base, handle);
        if (status)
            return status;
    }
    if (handle->obj_type == PFA_TYPE_DIR && pfa_field_length(handle, PFA_NAME) == 0)
        return 0;
    // pfa_derive_obj_type_low refuses a handle whose type is already set, so the parser's verdict
    // is taken out and passed along as an argument.
    const int parsed = handle->obj_type;
    handle->obj_type = PFA_TYPE_UNSET;
    return pfa_derive_obj_type_low(handle, dir_hint, parsed);
}

int pfa_put_full_name(pfa* handle, const char* name) {
    return pfa_put_full_name_low(handle, nullptr, name, -1);
}

int pfa_put_full_name_rel(pfa* handle, const pfa* base, const char* name) {
    return pfa_put_full_name_low(handle, base, name, -1);
}

// ===========================================================================
// 3. Object types from extensions
// ===========================================================================

int pfa_dir_to_file_name(pfa* handle, int new_type) {
    if (!pfa_is_dir(handle) || pfa_field_length(handle, PFA_NAME) != 0 ||
        pfa_field_length(handle, PFA_LOC3) == 0)
        return 0;
    short start = 0, end = 0;
    if (!pfa_field_last_component(handle, PFA_LOC3, '/', &start, &end))
        return 0;
    // A component of 32 bytes or more is moved only for an unnamed or unset target type; for
    // others the folder stays as it is.
    const int len = end - start;
    if (len >= kShortCap && new_type != PFA_TYPE_UNNAMED && new_type != PFA_TYPE_UNSET)
        return 0;
    // Both pieces are copied before either field is rewritten, as the offsets point into
    // handle->text. They count from the start of that buffer, not of the field: with the field at
    // 10 and the component at 14, the first 4 bytes remain as path.
    const std::string component(handle->text + start, handle->text + end);
    const std::string path =
        fieldOf(handle, PFA_LOC3).substr(0, size_t(start - handle->bounds[PFA_LOC3][0]));
    pfa_put_field_n(handle, PFA_LOC3, path.c_str(), static_cast<int>(path.size()), 0);
    pfa_put_field_n(handle, PFA_NAME, component.c_str(), len, 0);
    return 0;
}

// Sets obj_type from the stored extension. strict demands a type that allows any name characters;
// a name that fails this or the length rule makes the type unnamed, unless the handle is flagged
// as an instance.
int pfa_derive_type_from_ext(pfa* handle, int name_length, int strict) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    const std::string ext = fieldOf(handle, PFA_EXT);
    int type = obj_type_find_by_ext(ext.c_str());
    // A lookup answer of -1 is accepted for extensions of up to three bytes; longer ones become
    // unnamed.
    if (!ext.empty() && ((ext.size() > 3 && type == -1) || type == OBJ_TYPE_NOT_FOUND))
        type = PFA_TYPE_UNNAMED;
    const bool fits = name_length < kShortCap || name_length < obj_type_get_name_max_len(type);
    if ((handle->flags & PFA_F_INSTANCE) ||
        (fits && (!strict || obj_type_allows_any_name_chars(type)))) {
        // An empty extension passes the filter above untouched, so a folder or not-found answer
        // for it is turned into unnamed here.
        if (type == PFA_TYPE_DIR || type == OBJ_TYPE_NOT_FOUND) {
            type = PFA_TYPE_UNNAMED;
        } else if (type != PFA_TYPE_UNNAMED) {
            pfa_dir_to_file_name(handle, type);
        }
    } else {
        type = PFA_TYPE_UNNAMED;
    }
    handle->obj_type = type;
    return 0;
}

// Works only on a handle whose type is unset. The extension proposes a type, a set parsed_type
// overrules it, and a folder finding overrules both. dir_hint 1 means folder, -1 asks the
// location, and other values skip the question.
int pfa_derive_obj_type_low(pfa* handle, int dir_hint, int parsed_type) {
    if (!pfa_is_valid(handle) || handle->obj_type != PFA_TYPE_UNSET)
        return PFA_E_NOT_VALID;
    const std::string name = fieldOf(handle, PFA_NAME);
    const bool strict = (!name.empty() && name[0] == '.') || name_has_invalid_chars(name.c_str());
    pfa_derive_type_from_ext(handle, static_cast<int>(name.size()), strict ? 1 : 0);
    if (parsed_type != PFA_TYPE_UNSET && parsed_type != handle->obj_type)
        handle->obj_type = parsed_type;
    // The host test comes first so that the location is not queried for a handle that is not
    // local.
    if (pfa_host_is_local(handle) == 1 &&
        (dir_hint == 1 || (dir_hint == -1 && pfaloc_call_F(handle, PfaIsFolder) == PFA_E_EXIST)))
        return pfa_put_obj_type(handle, PFA_TYPE_DIR);
    return 0;
}

int pfa_derive_obj_type(pfa* handle) { return pfa_derive_obj_type_low(handle, -1, PFA_TYPE_UNSET); }

// Changes the type and reshapes the fields to match: a file becomes a folder by moving its name
// into the path, and a folder becomes a file by the reverse. lower writes the type's extension in
// lower case.
int pfa_put_obj_type_low(pfa* handle, int type, int lower) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (handle->loc_type == 0)
        handle->loc_type = PfaStdFilesystem;
    // Also keeps a folder from being folded into its path a second time.
    if (type == handle->obj_type)
        return 0;
    // Unnamed says nothing about the extension, so the text fields stay as they are.
    if (type == PFA_TYPE_UNNAMED ||
        (type == PFA_TYPE_UNSET && handle->obj_type == PFA_TYPE_UNNAMED)) {
        handle->obj_type = type;
        return 0;
    }
    if (type == PFA_TYPE_DIR) {
        // The file name has to be read before name, extension and version are cleared. Path "a/",
        // name "b" and extension "c" give path "a/b.c/".
        char tail[PFA_TEXT_CAP];
        pfa_get_file_name_mixed_case(handle, 56, tail, 0);
        pfa_put_field_n(handle, PFA_NAME, "", 0, 1);
        pfa_put_field_n(handle, PFA_EXT, "", 0, 1);
        handle->version = 0;
        handle->obj_type = PFA_TYPE_DIR;
        if (tail[0]) {
            std::string path = fieldOf(handle, PFA_LOC3);
            if (!path.empty() && path.back() != '/')
                path += '/';
            path += std::string(tail) + "/";
            if (pfa_put_field(handle, PFA_LOC3, path.c_str()))
                return PFA_E_INVALID_INPUT;
        }
        return pfa_put_field(handle, PFA_EXT, obj_type_get_ext(PFA_TYPE_DIR));
    }
    if (handle->obj_type == PFA_TYPE_DIR)
        pfa_dir_to_file_name(handle, type);
    std::string ext = obj_type_get_ext(type);
    // A type without an extension cannot be expressed in the name, so it is refused; the one
    // exception is unsetting a folder's type, which writes an empty extension.
    if (ext.empty() && !(type == PFA_TYPE_UNSET && handle->obj_type == PFA_TYPE_DIR))
        return PFA_E_INVALID_INPUT;
    if (lower)
        for (char& c : ext)
            c = static_cast<char>(char_to_lower(static_cast<unsigned char>(c)));
    const int status = pfa_put_field(handle, PFA_EXT, ext.c_str());
    if (status)
        return status;
    handle->obj_type = type;
    return 0;
}

int pfa_put_obj_type(pfa* handle, int type) { return pfa_put_obj_type_low(handle, type, 1); }

// Changes the type number without touching the text. If both types have an extension, the two must
// be equal, or the stored text would contradict the new type; an empty one on either side is
// accepted.
int pfa_put_obj_type_keep_ext(pfa* handle, int type) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    const std::string was = obj_type_get_ext(handle->obj_type);
    const std::string now = obj_type_get_ext(type);
    if (!was.empty() && !now.empty() && was != now) {
        dbg_err_crash("pfa_put_obj_type_keep_ext", "extension mismatch");
        return 1;
    }
    handle->obj_type = type;
    return 0;
}

// ===========================================================================
// 4. Setters
// ===========================================================================

namespace {

// Checks the handle; type 0 reads as the standard file system.
bool settable(pfa* handle) {
    if (!pfa_is_valid(handle))
        return false;
    if (handle->loc_type == 0)
        handle->loc_type = PfaStdFilesystem;
    return true;
}

// Asks the location type which field holds the host or device, since the layout differs between
// types. An index outside the fields up to PFA_LOC3 means that the value cannot be set for this
// type.
int putByIndex(pfa* handle, int method, const char* text) {
    if (!settable(handle))
        return PFA_E_NOT_VALID;
    const int index = pfaloc_call_F(handle, method);
    if (index < 0 || index > PFA_LOC3)
        return PFA_E_NOT_VALID;
    if (!text || std::strlen(text) >= size_t(kShortCap))
        return PFA_E_INVALID_INPUT;
    return pfa_put_field(handle, index, text);
}

}  // namespace

// Stores the text whole, without splitting off an extension or version. A name that its type does
// not permit is still stored, but the type drops to unnamed.
int pfa_put_name(pfa* handle, const char* name) {
    if (!settable(handle))
        return PFA_E_NOT_VALID;
    if (!name)
        return PFA_E_INVALID_INPUT;
    const int type = handle->obj_type;
    if ((std::strlen(name) > 31 && int(std::strlen(name)) >= obj_type_get_name_max_len(type)) ||
        (!obj_type_allows_any_name_chars(type) && name_has_invalid_chars(name)))
        handle->obj_type = PFA_TYPE_UNNAMED;
    return pfa_put_field(handle, PFA_NAME, name);
}

int pfa_put_ext(pfa* handle, const char* ext) {
    if (!settable(handle))
        return PFA_E_NOT_VALID;
    const int status = pfa_put_field(handle, PFA_EXT, ext ? ext : "");
    if (status)
        return status;
    // Length 0 and strict 0 keep the current name out of the decision; only the extension counts.
    // A null extension clears the field.
    return pfa_derive_type_from_ext(handle, 0, 0);
}

int pfa_put_version(pfa* handle, int version) {
    if (!settable(handle))
        return PFA_E_NOT_VALID;
    handle->version = static_cast<int16_t>(version);
    // A version set by hand no longer stems from a listing, so the mark goes. The field has 16
    // bits, so values belong in the range up to 32767.
    handle->flags &= ~PFA_F_FROM_LISTING;
    return 0;
}

// Replaces the location and leaves name and extension alone. Text beyond the claimed part is
// ignored, as consumed is not passed on. If no type accepts the text, the old location is already
// gone.
int pfa_put_location_string(pfa* handle, const char* location, int loc_type) {
    if (!settable(handle))
        return PFA_E_NOT_VALID;
    if (!location)
        return PFA_E_INVALID_INPUT;
    for (int f = PFA_LOC1; f <= PFA_LOC3; ++f)
        pfa_put_field_n(handle, f, "", 0, 1);
    int consumed = 0;
    return pfa_claim_location(handle, location, &consumed, loc_type);
}

// Switches the type only; the location fields keep their text and are not parsed again.
int pfa_put_location_type(pfa* handle, int type) {
    if (!settable(handle))
        return PFA_E_NOT_VALID;
    if (!pfa_loc_type_registered(type))
        return PFA_E_INVALID_INPUT;
    handle->loc_type = type;
    return 0;
}

int pfa_put_host(pfa* handle, const char* host) { return putByIndex(handle, PfaHostIdx, host); }

int pfa_put_device(pfa* handle, const char* device) {
    return putByIndex(handle, PfaDeviceIdx, device);
}

// Stores the path with forward slashes, without "./" steps and with a closing slash: ".\a/./b"
// becomes "a/b/". "../" is kept, and an empty path stays empty.
int pfa_put_path(pfa* handle, const char* path) {
    if (!settable(handle))
        return PFA_E_NOT_VALID;
    const int index = pfaloc_call_F(handle, PfaPathIdx);
    if (index < 0 || index > PFA_LOC3)
        return PFA_E_NOT_VALID;
    if (!path || std::strlen(path) > 259)
        return PFA_E_INVALID_INPUT;
    std::string out;
    for (size_t i = 0; path[i];) {
        // Looks at the input, not at out, so several "./" in a row are all dropped. Reading path[i
        // + 1] stays in bounds, since it is at most the NUL.
        const bool atStart = i == 0 || isDelimiter(path[i - 1]);
        if (atStart && path[i] == '.' && isDelimiter(path[i + 1])) {
            i += 2;  // "./" adds nothing
            continue;
        }
        out += path[i] == '\\' ? '/' : path[i];
        ++i;
    }
    if (!out.empty() && out.back() != '/')
        out += '/';
    return pfa_put_field(handle, index, out.c_str());
}

int pfa_put_wide_name(pfa* handle, const wchar16* name) {
    char narrow[PFA_TEXT_CAP];
    if (!pfa_narrow_name(name, narrow))
        return PFA_E_INVALID_INPUT;
    return pfa_put_name(handle, narrow);
}

// ===========================================================================
// 5. Constructors
// ===========================================================================

int pfa_narrow_name(const wchar16* name, char* out) {
    if (!name || wcs_len(name) >= PFA_TEXT_CAP)
        return 0;
    // Even at four bytes for each of 259 units, plus the NUL, the result needs 1037 of the 1040
    // bytes. The limit is then checked again in bytes: 100 characters of three bytes each pass the
    // first test and fail the second.
    char narrow[PFA_TEXT_CAP * 4];
    if (!wcs_to_utf8(narrow, name) || std::strlen(narrow) >= size_t(PFA_TEXT_CAP))
        return 0;
    std::strcpy(out, narrow);
    return 1;
}

// The caller owns the result. Null means that allocation or parsing failed; the second case relies
// on pfa_free_kdx_file resetting the pointer it is given.
pfa* pfa_new_from_name_rel(const pfa* base, const char* name) {
    pfa* handle = nullptr;
    if (pfa_alloc_kdx_file(&handle) != 0)
        return nullptr;
    if (pfa_put_full_name_low(handle, base, name, -1) != 0)
        pfa_free_kdx_file(&handle);
    return handle;
}

pfa* pfa_new_from_name(const char* name) { return pfa_new_from_name_rel(nullptr, name); }

pfa* pfa_new_from_wide_name(const wchar16* name) {
    char narrow[PFA_TEXT_CAP];
    return pfa_narrow_name(name, narrow) ? pfa_new_from_name(narrow) : nullptr;
}

pfa* pfa_new_from_wide_name_rel(const pfa* base, const wchar16* name) {
    char narrow[PFA_TEXT_CAP];
    return pfa_narrow_name(name, narrow) ? pfa_new_from_name_rel(base, narrow) : nullptr;
}

pfa* pfa_new_dir_from_wide_name(const wchar16* path) {
    char narrow[PFA_TEXT_CAP];
    return pfa_narrow_name(path, narrow) ? pfa_new_dir_from_name(narrow) : nullptr;
}

// The added slash makes the last component part of the path. Without it, "a/b" would be read as a
// name "b" and become a folder only if the location reports one. The slash counts toward the
// limit, so 259 bytes without a closing delimiter are refused.
pfa* pfa_new_dir_from_name(const char* path) {
    if (!path)
        return nullptr;
    std::string text = path;
    if (!text.empty() && !isDelimiter(text.back()))
        text += '/';
    if (text.size() >= size_t(PFA_TEXT_CAP))
        return nullptr;
    return pfa_new_from_name(text.c_str());
}
