// The model file's header: written with its meta lines, read back line by
// line, parsed in its three formats, checked and applied to an input handle.
//
// Divisions: 1. auxiliary numbers, magics and the provider's operations;
// 2. meta lines; 3. building and writing the header; 4. reading the lines;
// 5. parsing; 6. applying the header.
//
// Every scan into a fixed field has a width; a header our writer makes stays
// below the 1,024 bytes its reader accepts, so every written header reads
// back.

#include "coretools/ugcfile.h"

#include "coretools/binding.h"
#include "coretools/dbmsop.h"
#include "coretools/filetype.h"
#include "coretools/lang.h"
#include "coretools/message.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"
#include "coretools/text.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctoc.h"
#include "coretools/ugcvalue.h"

#include "ugcinternal.h"

#include "btk/mem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns a model file's identity into header text and back. On output, make_file_header_lines
// builds the text and ugc_put_header_through_toc writes it, followed by the caller's post-header
// call, the banner and the first table of contents. On input, ugc_get_header reads the lines,
// parses them and applies them to the handle step by step; a step that fails closes the input and
// the result is 0. The three numbers here are process-wide defaults for headers built without
// their own. Built texts live in thread-local buffers, so a returned pointer holds until the next
// such call on that thread.
int sAux[3] = {0, 0, 0};

// UTF-8 into at most units - 1 wide units.
void toWide(wchar16* dst, int units, const char* src) {
    // Set first, so an empty source or a failed conversion leaves an empty text and not old
    // contents.
    dst[0] = 0;
    if (!src || !*src)
        return;
    wchar16* all = wcs_dup_from_utf8(src);
    if (!all)
        return;
    // The last unit is set to zero separately, so the text ends even when the source was cut.
    wcs_ncpy(dst, all, units - 1);
    dst[units - 1] = 0;
    rlsmem(all);
}

std::string toUtf8(const wchar16* src) {
    if (!src || !*src)
        return {};
    // One 16-bit unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
    // units. Ten units thus get 31 bytes with the terminator; the resize below drops what was not
    // used.
    std::string out(static_cast<size_t>(wcs_len(src)) * 3 + 1, '\0');
    wcs_to_utf8(out.data(), src);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The longest prefix of at most max bytes that does not cut a character.
size_t utf8Cut(const std::string& s, size_t max) {
    if (s.size() <= max)
        return s.size();
    // s[n] is the first byte to be dropped. While it is a continuation byte (10xxxxxx), the cut
    // would fall inside a character, so it moves back. With the bytes 61 C3 A9 and max 2, s[2] is
    // A9, n becomes 1, s[1] is a lead byte, and only 61 is kept.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

}  // namespace

// ===========================================================================
// 1. Auxiliary numbers, magics and the provider's operations
// ===========================================================================

void ugc_set_header_aux(int a, int b, int c) {
    sAux[0] = a;
    sAux[1] = b;
    sAux[2] = c;
}

// Each pointer may be null when the caller does not want that number.
void ugc_get_header_aux_defaults(int* a, int* b, int* c) {
    if (a)
        *a = sAux[0];
    if (b)
        *b = sAux[1];
    if (c)
        *c = sAux[2];
}

// A header_aux below 1 counts as not set and gives way to the process default, as does an invalid
// handle.
int ugc_header_aux_first(const ugc_file* h) {
    if (ugc_is_valid(h) && h->header_aux >= 1)
        return h->header_aux;
    return sAux[0];
}

int ugc_is_header_magic(const char* word) {
    if (!word)
        return 0;
    // The comparison is exact, so a word such as "#UGC:2" fails until ugc_cut_header_format has
    // removed the format number.
    for (const char* m : {"#UGC", "#=BINARY", "#*BINARY", "#*PROJECT"})
        if (std::strcmp(word, m) == 0)
            return 1;
    return 0;
}

// ===========================================================================
// 2. Meta lines
// ===========================================================================

namespace {

// The defaults are what the header carries when there is no pmeta or no provider to unload one.
struct MetaValues {
    int number = 0;
    int iteration = 0;
    wchar16 location[UGC_META_LOCATION_UNITS] = {};
    wchar16 revision[UGC_META_TEXT_UNITS] = {};
    wchar16 release[UGC_META_TEXT_UNITS] = {};
    int uobjid[3] = {0, 0, 0};
    wchar16 machine[UGC_META_TEXT_UNITS] = {};
    wchar16 comment[UGC_HEADER_COMMENT_MAX + 1] = {};
};

// The provider's values of a pmeta; zeros and empty texts without one.
void unloadMeta(void* pmeta, MetaValues& v) {
    if (!pmeta)
        return;
    auto unload = kdx_bound_as<ugc_unload_pmeta_fn>(kdx_bound("unload_pmeta"));
    if (!unload)
        return;
    unload(pmeta, &v.number, &v.iteration, v.location, v.revision, v.release, nullptr, v.uobjid,
           v.machine, v.comment);
    // The provider fills these arrays through bare pointers and is told no sizes, so the last unit
    // of each is forced to zero before the texts are measured or converted.
    v.location[UGC_META_LOCATION_UNITS - 1] = 0;
    v.revision[UGC_META_TEXT_UNITS - 1] = 0;
    v.release[UGC_META_TEXT_UNITS - 1] = 0;
    v.machine[UGC_META_TEXT_UNITS - 1] = 0;
    v.comment[UGC_HEADER_COMMENT_MAX] = 0;
}

// Splits "host:name" at its first ":" (the older PDM product's name is a
// name, whole); each part at most 31 units.
void splitLocation(const wchar16* location, std::string& host, std::string& name) {
    wchar16 h[32];
    wchar16 n[32];
    // The name buffer comes before the host buffer in this call, the reverse of splitLocation's
    // own parameters.
    ugc_split_host_name(location, n, h, 32);
    host = toUtf8(h);
    name = toUtf8(n);
}

// One meta line: the text padded with blanks to 69 columns and cut there,
// then "\\" and a newline.
void appendMeta(std::string& out, const std::string& text) {
    std::string line = text.substr(0, UGC_HEADER_META_WIDTH);
    line.resize(UGC_HEADER_META_WIDTH, ' ');
    out += line;
    out += "\\\n";
}

// The padded text plus the backslash and the newline: 69 + 2 = 71 bytes. The room left for the
// comment is counted in these lines.
constexpr int kMetaLineBytes = UGC_HEADER_META_WIDTH + 2;
constexpr char kEndLine[] = "#-END_OF_UGC_HEADER\n";

}  // namespace

// ===========================================================================
// 3. Building and writing the header
// ===========================================================================

const char* make_file_header_lines(const char* magic, int header_format, const char* type_name,
                                   int version, int long_term, int language, int exact_doubles,
                                   int field_mode, int body_offset, void* pmeta, const int* aux,
                                   int* length) {
    // The returned pointer refers to this buffer and is overwritten by the next call on the same
    // thread.
    thread_local std::string text;
    if (length)
        *length = 0;
    if (!magic || !type_name)
        return nullptr;
    // Any format but 2 is written as a single line in format 1, which has no meta lines and no
    // auxiliary numbers, so aux is not used.
    if (header_format != 2) {
        const char* line = ugc_make_header_line_v1(magic, type_name, version, long_term, language,
                                                   exact_doubles, field_mode, body_offset, pmeta);
        if (!line)
            return nullptr;
        text = line;
        if (length)
            *length = static_cast<int>(text.size());
        return text.c_str();
    }
    std::string name = type_name;
    if (pmeta) {
        if (auto sub = kdx_bound_as<ugc_pmeta_subclass_fn>(kdx_bound("pmeta_get_sub_class"))) {
            int subclass = 0;
            sub(pmeta, &subclass);
            const char* subName = pfa_subtype_name(subclass);
            // A subclass already in the name is replaced and not added to: "A/B" with the subclass
            // name C becomes "A/C". An empty subclass name leaves the given name as it is.
            if (subName && *subName)
                name = name.substr(0, name.find('/')) + "/" + subName;
        } else {
            dbg_err_order_debug("make_file_header_lines",
                                "data_type_name must have any subclasses pre-appended");
        }
    }
    // The readers scan the type name into 64 bytes with %63s; a longer name would be split there
    // and shift the fields after it.
    if (name.size() >= 64) {
        log_fatal_error("WSTRCOPY_X", "OVERFLOW.");
        return nullptr;
    }
    const int* a = aux ? aux : sAux;
    char first[UGC_HEADER_LINE_MAX + 64];
    // From version 960 the body offset follows as eight hex digits with leading zeros, so the line
    // has the same length whatever the offset: 4660 is written as 00001234. ugc_parse_header looks
    // for it from the same version on.
    if (version >= 960)
        std::snprintf(first, sizeof first, "%s:%d %s %d %d %d %d %d %d %d %d %08x \\", magic,
                      header_format, name.c_str(), version, long_term, language, exact_doubles,
                      field_mode, a[0], a[1], a[2], static_cast<unsigned>(body_offset));
    else
        std::snprintf(first, sizeof first, "%s:%d %s %d %d %d %d %d %d %d %d \\", magic,
                      header_format, name.c_str(), version, long_term, language, exact_doubles,
                      field_mode, a[0], a[1], a[2]);
    text = first;
    text += '\n';

    MetaValues v;
    unloadMeta(pmeta, v);
    std::string host, dbid;
    splitLocation(v.location, host, dbid);
    // Without a database name the number and iteration have nothing to refer to and are written as
    // zeros.
    if (dbid.empty())
        v.number = v.iteration = 0;
    char line[256];
    std::snprintf(line, sizeof line, "#- VERS %d %d", v.number, v.iteration);
    appendMeta(text, line);
    appendMeta(text, "#- HOST " + host);
    appendMeta(text, "#- LINK ");
    appendMeta(text, "#- DBID " + dbid);
    // These two texts carry their byte count, which lets the reader keep blanks inside the text
    // and drop the padding after it: "A 1" is written as "3,A 1".
    for (const auto& [key, value] :
         {std::pair<const char*, const wchar16*>{"REVS", v.revision}, {"RELL", v.release}}) {
        std::string utf = toUtf8(value);
        utf.resize(utf8Cut(utf, 31 * 3));
        std::snprintf(line, sizeof line, "#- %s %d,%s", key, static_cast<int>(utf.size()),
                      utf.c_str());
        appendMeta(text, line);
    }
    std::snprintf(line, sizeof line, "#- UOBJ_ID %d %d %d", v.uobjid[0], v.uobjid[1], v.uobjid[2]);
    appendMeta(text, line);
    appendMeta(text, "#- MACH " + toUtf8(v.machine));
    // The comment goes in chunks while the header stays below the reader's
    // limit with its end line.
    std::string comment = toUtf8(v.comment);
    comment.resize(utf8Cut(comment, UGC_HEADER_COMMENT_MAX));
    const size_t endBytes = sizeof kEndLine - 1;
    // The reader refuses a header whose length reaches the limit, so the text may grow to 1,023
    // bytes, of which the end line takes 20. That leaves 1,003 for the first line and all meta
    // lines.
    const size_t room = UGC_HEADER_LIMIT - 1 - endBytes;
    // The eight meta lines above take 568 bytes. With a first line of 80 bytes, newline included,
    // the text stands at 648; 1,003 - 648 = 355 leaves five more lines of 71 bytes. The comparison
    // avoids an unsigned underflow when nothing is left.
    const size_t lines = text.size() > room ? 0 : (room - text.size()) / kMetaLineBytes;
    // The 8 stands for the meta lines already written, which count against the number of lines the
    // parser splits. It must change when a fixed line is added or removed above.
    const size_t metaLeft =
        static_cast<size_t>(UGC_HEADER_META_LINES) - 8 < lines ? UGC_HEADER_META_LINES - 8 : lines;
    // Whatever does not fit in the remaining lines is dropped here, at a character boundary.
    comment.resize(utf8Cut(comment, metaLeft * UGC_HEADER_CMNM_CHUNK));
    // A chunk may end inside a UTF-8 character. That does no harm, because matchRow joins the
    // bytes of all chunks before they are converted.
    for (size_t at = 0; at < comment.size();) {
        size_t n = std::min<size_t>(UGC_HEADER_CMNM_CHUNK, comment.size() - at);
        // The length goes as three hex digits directly before the text, with no separator: a chunk
        // of 26 bytes begins with 01a.
        std::snprintf(line, sizeof line, "#- CMNM %03x", static_cast<unsigned>(n));
        appendMeta(text, line + comment.substr(at, n));
        at += n;
    }
    text += kEndLine;
    if (length)
        *length = static_cast<int>(text.size());
    return text.c_str();
}

const char* ugc_make_header_line_v1(const char* magic, const char* type_name, int version,
                                    int long_term, int language, int exact_doubles, int field_mode,
                                    int body_offset, void* pmeta) {
    // The line is returned without a newline, which ugc_write_header_text adds. Like the other
    // header text, it lasts until the next call on this thread.
    thread_local char line[512];
    if (!magic || !type_name || std::strlen(type_name) >= 64)
        return nullptr;
    MetaValues v;
    unloadMeta(pmeta, v);
    std::string host, dbid;
    splitLocation(v.location, host, dbid);
    char tail[256];
    // Number and iteration are left-aligned in five columns each, then comes the location: 12, 3,
    // host "h" and name "db" give "12   3    h:db". Without a host the colon is left out as well.
    std::snprintf(tail, sizeof tail, "%-5d%-5d%s%s%s", v.number, v.iteration, host.c_str(),
                  host.empty() ? "" : ":", dbid.c_str());
    std::string t = tail;
    if (t.size() > 135) {
        dbg_err_order_debug("make_header_tail", "data is too long, truncated");
        t.resize(utf8Cut(t, 135));
    }
    // The tail always has 135 bytes, cut above or padded here, so its length does not depend on
    // the location.
    t.resize(135, ' ');
    if (version >= 960)
        std::snprintf(line, sizeof line, "%s:%d %s %d %d %d %d %d %08lx @%s", magic, 1, type_name,
                      version, long_term, language, exact_doubles, field_mode,
                      static_cast<unsigned long>(static_cast<unsigned>(body_offset)), t.c_str());
    else
        std::snprintf(line, sizeof line, "%s:%d %s %d %d %d %d %d @%s", magic, 1, type_name,
                      version, long_term, language, exact_doubles, field_mode, t.c_str());
    return line;
}

// Accepts text with or without a final newline and makes sure that one is written. The result is 0
// once the text has been handed over, and -1 for an invalid handle or no text.
int ugc_write_header_text(ugc_file* h, const char* text) {
    if (!ugc_is_valid(h) || !text)
        return -1;
    const int n = static_cast<int>(std::strlen(text));
    ugc_append_bytes(h, text, n);
    if (n == 0 || text[n - 1] != '\n')
        ugc_append_bytes(h, "\n", 1);
    // With tag control on, the bytes stay in the buffer here.
    if (!(h->flags & UGC_TAG_CONTROL))
        ugc_flush(h, 0);
    return 0;
}

// Writes everything up to the first table of contents. It answers 1 on success; on a failure after
// the handle check the output is abandoned and the answer is 0. The caller must have set
// toc_offset, hex_doubles and data_format beforehand, since they go into the header's first line.
int ugc_put_header_through_toc(ugc_file* h, int type_code, int version, intptr_t value, void* pmeta,
                               ugc_post_header_out_fn post) {
    if (!ugc_is_valid(h))
        return 0;
    pfa_set_unbuffered(h->pfa);
    const char* typeName = ugc_type_name(type_code);
    if (!typeName) {
        ugc_abandon_output(h);
        return 0;
    }
    // A preset language wins over the current one; if neither gives a usable number, 0 is written.
    int language = lang_get_preset();
    if (language <= 0)
        language = lang_get_current();
    if (language < 0)
        language = 0;
    h->version = version;
    const int unicode = ugc_write_unicode(h);
    ugc_setup_transcoding(h, language, unicode, 1);
    // Added only after the transcoding was set up with the plain language, because the sum exists
    // only as the number in the file. applyLanguage subtracts it again and takes it as the Unicode
    // mark.
    if (unicode)
        language += UGC_HEADER_UNICODE_LANG;
    int length = 0;
    const char* text = make_file_header_lines(
        UGC_RECORD_BANNER, 2, typeName, version, get_long_term_comp_num_out(type_code, version),
        language, h->hex_doubles, h->data_format, h->toc_offset, pmeta, nullptr, &length);
    if (!text) {
        ugc_abandon_output(h);
        return 0;
    }
    ugc_write_header_text(h, text);
    const char* nl = std::strchr(text, '\n');
    // The handle keeps the first line alone, without its newline. If the allocation fails,
    // header_line is simply left without a text and writing goes on.
    const size_t firstLen = nl ? static_cast<size_t>(nl - text) : std::strlen(text);
    relmem(&h->header_line);
    h->header_line = static_cast<char*>(memmgr_getmem(h->pool, static_cast<int>(firstLen) + 1));
    if (h->header_line) {
        std::memcpy(h->header_line, text, firstLen);
        h->header_line[firstLen] = '\0';
    }
    // Assumed right for now; the check after the post-header call withdraws it when the body turns
    // out to start elsewhere.
    h->flags |= UGC_HEADER_OFFSET_OK;
    auto setUobjid = kdx_bound_as<ugc_set_uobjid_fn>(kdx_bound("ugc_set_uobjid"));
    if (setUobjid && pmeta)
        setUobjid(h, pmeta);
    else
        h->uobjid = 0;
    // Files below version 708 carry the title as a plain line after the header. readTitle expects
    // it there for the same four types.
    if (version < 708 && (type_code == 1 || type_code == 2 || type_code == 50 || type_code == 51)) {
        const std::string product = toUtf8(h->title_text) + "\n";
        ugc_append_bytes(h, product.c_str(), static_cast<int>(product.size()));
    }
    ugc_fetch_mod_value_hook(h);
    // The hook is active during the post-header call, switched off for the banner and the table of
    // contents, and put back after them. The early return in between leaves it off, but the output
    // is abandoned by then.
    const kdx_func savedHook = h->mod_value_hook;
    if (post)
        post(h, value);
    h->mod_value_hook = nullptr;
    if (!ugc_type_has_no_toc(type_code) && h->data_format != 2) {
        // The offset in the header was written before the body's real position was known. If
        // toc_offset was 0 and writing has reached byte 700, the two differ and the flag is
        // cleared. A position of 0 also counts as wrong.
        int pos = 0;
        ugc_tell(h, &pos);
        if (pos != h->toc_offset || pos == 0)
            h->flags &= ~UGC_HEADER_OFFSET_OK;
    }
    ugc_write_banner_text(h);
    ugc_flush(h, 0);
    // Data compressed as a whole follow the banner line directly, where the
    // reader looks for them; such a file keeps no table of contents.
    if (!pfa_get_compress_flag() && ugc_toc_wanted(type_code, version, h->data_format) &&
        ugc_write_initial_toc(h) != UGC_OK) {
        ugc_abandon_output(h);
        return 0;
    }
    h->mod_value_hook = savedHook;
    // When this flag is set, the post-header call runs a second time, now with the table of
    // contents in place and the hook restored. The flag is cleared afterwards, so the repeat
    // happens once.
    if (post && (h->flags & UGC_RERUN_POST_HEADER)) {
        post(h, value);
        h->flags &= ~UGC_RERUN_POST_HEADER;
    }
    return 1;
}

// ===========================================================================
// 4. Reading the lines
// ===========================================================================

int ugc_header_first_word(const char* line, char* word, int* header_format) {
    if (header_format)
        *header_format = 0;
    // word must hold 64 bytes, the 63 scanned and the terminator.
    if (!line || !word || std::sscanf(line, "%63s", word) != 1)
        return 0;
    const int format = ugc_cut_header_format(word);
    if (header_format)
        *header_format = format;
    return 1;
}

// Splits the word in place: "#UGC:2" becomes "#UGC" and the answer is 2. Without a colon the word
// stays unchanged and the answer is 0, which the parser treats as the oldest layout.
int ugc_cut_header_format(char* word) {
    if (!word)
        return 0;
    char* colon = std::strchr(word, ':');
    if (!colon)
        return 0;
    const int format = std::atoi(colon + 1);
    *colon = '\0';
    return format;
}

int ugc_header_first_fields_raw(const char* line, char* word, char* type_name, int* version) {
    if (!line || !word || !type_name || !version)
        return 0;
    const int n = std::sscanf(line, "%63s %63s %d", word, type_name, version);
    // sscanf answers a negative number for an empty line; callers compare field counts, so that
    // becomes 0.
    return n < 0 ? 0 : n;
}

int ugc_header_first_fields(const char* line, char* word, char* type_name, int* version) {
    const int n = ugc_header_first_fields_raw(line, word, type_name, version);
    if (n >= 1)
        ugc_cut_header_format(word);
    return n;
}

namespace {

// buffer may be null, but otherwise needs 512 bytes. The format may use the file name once or not
// at all.
void message(char* buffer, const char* format, const wchar16* name) {
    if (!buffer)
        return;
    std::snprintf(buffer, 512, format, toUtf8(name).c_str());
}

// One line of at most UGC_HEADER_LINE_MAX bytes; false at the end or on
// failure. A longer line is read to its end and cut.
bool readLine(pfa* stream, char* out) {
    out[0] = '\0';
    int got = 0;
    // The size includes the terminator, so out needs UGC_HEADER_LINE_MAX + 1 bytes.
    if (pfa_fgets(stream, UGC_HEADER_LINE_MAX + 1, &got, out) != 0 || got <= 0)
        return false;
    // The count may be larger than what was stored when the line was cut, so it is limited before
    // it is used as an index.
    out[std::min(got, UGC_HEADER_LINE_MAX)] = '\0';
    return true;
}

}  // namespace

// Answers the number of header bytes collected, 0 on failure, or -1 when the file is a link to
// another file. header_text must hold limit bytes, or UGC_HEADER_LIMIT when limit is zero,
// negative or larger than that.
int ugc_read_header_lines(const wchar16* file_name, pfa* stream, int limit, char* header_text,
                          char* first_word, int* header_format, wchar16* link_name, int* version,
                          char* msg, const char* already_read, int* ends_cr) {
    if (!header_text || !first_word || !header_format || !version)
        return 0;
    limit = limit <= 0 || limit > UGC_HEADER_LIMIT ? UGC_HEADER_LIMIT : limit;
    header_text[0] = '\0';
    first_word[0] = '\0';
    *header_format = 0;
    if (ends_cr)
        *ends_cr = 0;
    if (link_name)
        link_name[0] = 0;
    char line[UGC_HEADER_LINE_MAX + 1];
    char first[2 * UGC_HEADER_LINE_MAX + 2];
    const size_t pre =
        already_read ? std::min<size_t>(std::strlen(already_read), UGC_HEADER_LINE_MAX) : 0;
    std::memcpy(first, already_read ? already_read : "", pre);
    first[pre] = '\0';
    // Text taken over from the caller counts as the whole first line only when it ends in a
    // newline. Otherwise the rest of the line is read from the stream and appended.
    if (pre == 0 || first[pre - 1] != '\n') {
        // A failed read is an error only when nothing was taken over. Otherwise readLine has left
        // line empty and the text at hand is used as it is.
        if (!readLine(stream, line) && pre == 0) {
            message(msg, "%s  : can not open for reading\n", file_name);
            return 0;
        }
        std::strncat(first, line, UGC_HEADER_LINE_MAX);
    }
    // Two pieces of up to one line's length each fit in first; the joined line is then cut to the
    // length every later step expects.
    first[UGC_HEADER_LINE_MAX] = '\0';
    size_t len = std::strlen(first);
    // A line can end in CR LF, or in a CR alone when no newline followed it.
    const bool cr = (len >= 2 && first[len - 1] == '\n' && first[len - 2] == '\r') ||
                    (len >= 1 && first[len - 1] == '\r');
    if (ends_cr)
        *ends_cr = cr;
    char word[64];
    int format = 0;
    // Another first word ends the call without a message: the file is not of this kind, which is
    // not the same as a damaged header.
    if (!ugc_header_first_word(first, word, &format) || std::strcmp(word, UGC_RECORD_BANNER) != 0)
        return 0;
    char magicWord[64], typeName[64];
    int ver = 0;
    if (ugc_header_first_fields(first, magicWord, typeName, &ver) < 3) {
        message(msg, "%s  : can not open for reading, bad magic number\n", file_name);
        return 0;
    }
    std::strcpy(header_text, first);
    size_t total = len;
    // Only format 2 has further lines. They are collected up to and including the end line; a
    // missing end line shows as a failed read or a line without "#".
    if (format == 2) {
        for (;;) {
            if (!readLine(stream, line) || line[0] != '#') {
                message(msg, "Error in header_file\n", file_name);
                return 0;
            }
            // Other lines starting with "#" are skipped, and they do not count towards the limit.
            if (std::strncmp(line, "#-", 2) != 0)
                continue;
            const size_t n = std::strlen(line);
            // The terminator needs a byte too: with a limit of 1,024 and 1,000 bytes collected, a
            // line of 23 bytes fits and one of 24 is refused.
            if (total + n >= static_cast<size_t>(limit)) {
                message(msg, "Error in header_file\n", file_name);
                return 0;
            }
            std::memcpy(header_text + total, line, n + 1);
            total += n;
            if (std::strncmp(line, "#-END_OF_UGC_HEADER", 19) == 0)
                break;
        }
    }
    std::strcpy(first_word, word);
    *header_format = format;
    *version = ver;
    // These two versions mark a link. For -1 the target is the fourth word of the first line, for
    // -2 the first word of the next line.
    if (ver == -1 || ver == -2) {
        char target[UGC_FILE_NAME_UNITS] = "";
        if (ver == -1)
            std::sscanf(first, "%*s %*s %*d %259s", target);
        else if (readLine(stream, line))
            std::sscanf(line, "%259s", target);
        // Without a target the name stays empty, which ugc_get_header treats as a failure.
        if (link_name)
            toWide(link_name, UGC_FILE_NAME_UNITS, target);
        return -1;
    }
    return static_cast<int>(total);
}

// ===========================================================================
// 5. Parsing
// ===========================================================================

namespace {

struct MetaKey {
    const char* prefix;  // "#- VERS "
    int kind;            // 10 text, 1 integers, 11 counted, 3 hex chunk
    int conversions;
};

// A row's position is its identity: metaText and matchRow choose the destination by row number,
// and kCmnmRow names the last one. A row inserted in the middle shifts all of these. The order
// also follows the order in which the writer puts out its lines, which keeps the search short.
const MetaKey kMetaKeys[] = {
    {"#- PROD ", 10, 1}, {"#- VERS ", 1, 2},  {"#- HOST ", 10, 1}, {"#- LINK ", 10, 1},
    {"#- DBID ", 10, 1}, {"#- REVS ", 11, 1}, {"#- RELL ", 11, 1}, {"#- UOBJ_ID ", 1, 3},
    {"#- MACH ", 10, 1}, {"#- CMNM ", 3, 1},
};
constexpr int kMetaKeyCount = sizeof kMetaKeys / sizeof kMetaKeys[0];
constexpr int kCmnmRow = 9;

// Must follow the row order of kMetaKeys; null is for the rows that hold numbers or the comment.
wchar16* metaText(ugc_header_meta* m, int row) {
    switch (row) {
        case 0:
            return m->product;
        case 2:
            return m->host;
        case 3:
            return m->link;
        case 4:
            return m->dbid;
        case 5:
            return m->revision;
        case 6:
            return m->release;
        case 8:
            return m->machine;
        default:
            return nullptr;
    }
}

// Tests one line against one row and stores its value. The answer is true only when both the
// prefix and the value could be read.
bool matchRow(const char* line, int row, ugc_header_meta* m) {
    const MetaKey& key = kMetaKeys[row];
    const size_t plen = std::strlen(key.prefix);
    if (std::strncmp(line, key.prefix, plen) != 0)
        return false;
    const char* rest = line + plen;
    switch (key.kind) {
        case 10: {
            char word[64];
            // Only the first word is taken, which also drops the padding. A line with nothing but
            // blanks after its key, as the writer makes for LINK, does not match and leaves the
            // field empty.
            if (std::sscanf(rest, "%63s", word) != 1)
                return false;
            toWide(metaText(m, row), UGC_META_TEXT_UNITS, word);
            return true;
        }
        case 1:
            // Row 1 is VERS with two numbers; the other row of this kind is UOBJ_ID with three.
            if (row == 1)
                return std::sscanf(rest, "%d %d", &m->number, &m->iteration) == 2;
            return std::sscanf(rest, "%d %d %d", &m->uobjid[0], &m->uobjid[1], &m->uobjid[2]) == 3;
        case 11: {
            int count = 0, at = 0;
            // sscanf does not count %n in its result, so a missing comma shows only in at staying
            // 0. For "3,A 1" followed by padding, count is 3 and at is 2, and the text taken is "A
            // 1".
            if (std::sscanf(rest, "%d,%n", &count, &at) != 1 || at == 0)
                return false;
            const char* text = rest + at;
            const int avail = static_cast<int>(std::strlen(text));
            // The count comes from the file, so it is held between 0 and the bytes really present
            // in the line.
            const int n = std::clamp(count, 0, std::min(avail, 255));
            std::string value(text, static_cast<size_t>(n));
            toWide(metaText(m, row), UGC_META_TEXT_UNITS, value.c_str());
            return true;
        }
        case 3: {
            unsigned count = 0;
            int at = 0;
            // The width of 3 keeps the scan out of the text, which follows without a separator: in
            // "005beta1" the count is 5 and the text "beta1", although b, e and a are hex digits
            // too.
            if (std::sscanf(rest, "%3x%n", &count, &at) != 1 || at == 0)
                return false;
            const char* text = rest + at;
            const int avail = static_cast<int>(std::strlen(text));
            // What earlier chunks left of the comment buffer, less one byte for the terminator.
            // Once it is full, further chunks add nothing.
            const int room = UGC_HEADER_COMMENT_MAX - 1 - m->comment_fill;
            const int n = std::max(0, std::min({static_cast<int>(count), avail, room}));
            std::memcpy(m->comment + m->comment_fill, text, static_cast<size_t>(n));
            m->comment_fill += n;
            m->comment[m->comment_fill] = '\0';
            return true;
        }
        default:
            return false;
    }
}

// Splits text into at most 48 lines of 255 bytes, a final "\\" (before a
// final CR too) becoming a blank.
int splitLines(const char* text, char lines[][UGC_HEADER_LINE_MAX + 1], int max) {
    int count = 0;
    const char* p = text;
    // Lines beyond max are ignored, not reported.
    while (*p && count < max) {
        const char* nl = std::strchr(p, '\n');
        const size_t n = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
        const size_t keep = std::min<size_t>(n, UGC_HEADER_LINE_MAX);
        std::memcpy(lines[count], p, keep);
        lines[count][keep] = '\0';
        size_t end = keep;
        // Steps over the CR only to find the backslash before it; the CR itself stays in the line.
        if (end > 0 && lines[count][end - 1] == '\r')
            --end;
        if (end > 0 && lines[count][end - 1] == '\\')
            lines[count][end - 1] = ' ';
        ++count;
        p = nl ? nl + 1 : p + n;
    }
    return count;
}

}  // namespace

int ugc_parse_header_meta_lines(const char* text, ugc_header_meta* m) {
    if (!m)
        return 0;
    std::memset(m, 0, sizeof *m);
    // Stays -1 when the header has no UOBJ_ID line, so that a missing number differs from a
    // written 0.
    m->uobjid[0] = m->uobjid[1] = m->uobjid[2] = -1;
    if (!text)
        return 1;
    // One buffer per thread, 48 lines of 256 bytes or 12,288 bytes, overwritten by each call.
    static thread_local char lines[UGC_HEADER_META_LINES][UGC_HEADER_LINE_MAX + 1];
    const int count = splitLines(text, lines, UGC_HEADER_META_LINES);
    int start = 0;
    for (int i = 0; i < count; ++i) {
        // The search begins at the row after the last match and wraps around, so lines in table
        // order match at the first try, while lines out of order are still found. After VERS (row
        // 1) it begins at HOST (row 2). A line that matches no row is skipped and leaves the start
        // where it was.
        for (int k = 0; k < kMetaKeyCount; ++k) {
            const int row = (start + k) % kMetaKeyCount;
            if (matchRow(lines[i], row, m)) {
                // A comment takes several CMNM lines in a row, so after one of them the search
                // stays on that row.
                start = row == kCmnmRow ? row : (row + 1) % kMetaKeyCount;
                break;
            }
        }
    }
    m->next_row = start;
    return 1;
}

// Answers how many fields the first line gave, which callers use to tell an absent number from a
// written 0. type_name needs 64 bytes; the other output pointers apart from version may be null.
int ugc_parse_header(const char* text, int header_format, char* type_name, int* version,
                     int* long_term, int* language, int* exact_doubles, int* field_mode,
                     int* body_offset, void** pmeta, int* aux, int* uobjid, int subclass) {
    if (!text || !type_name || !version)
        return 0;
    char first[UGC_HEADER_LINE_MAX + 1];
    const char* nl = std::strchr(text, '\n');
    const size_t n = std::min<size_t>(nl ? static_cast<size_t>(nl - text) : std::strlen(text),
                                      UGC_HEADER_LINE_MAX);
    std::memcpy(first, text, n);
    first[n] = '\0';
    char magic[64];
    int fields = std::sscanf(first, "%63s %63s %d", magic, type_name, version);
    // Without magic, name and version nothing else is parsed, and the optional outputs keep what
    // they held.
    if (fields < 3)
        return fields < 0 ? 0 : fields;
    // In order: long-term number, language, number form, field mode and the three auxiliary
    // numbers. Those the line does not have stay 0.
    int ints[7] = {0, 0, 0, 0, 0, 0, 0};
    unsigned offset = 0;
    if (header_format == 1 || header_format == 2) {
        // Both formats share the first four integers; format 2 adds the three auxiliary ones.
        const int want = header_format == 2 ? 7 : 4;
        int at = 0, got = 0;
        // Integers one by one so that the count read is known.
        const char* p = first;
        // Finds where the third word ends. The suppressed conversions store nothing, and %n gives
        // the distance to step over.
        std::sscanf(p, "%*s %*s %*d%n", &at);
        p += at;
        for (; got < want; ++got) {
            at = 0;
            if (std::sscanf(p, " %d%n", &ints[got], &at) != 1 || at == 0)
                break;
            p += at;
        }
        // A complete format 2 line of version 960 gives 3 + 7 + 1 = 11 fields and one of version
        // 959 gives 10; format 1 gives 8 and 7.
        fields += got;
        // The offset is looked for only after all integers were found; otherwise a word from
        // elsewhere in a short line could be taken for it.
        if (got == want && *version >= 960) {
            at = 0;
            if (std::sscanf(p, " %8x%n", &offset, &at) == 1 && at > 0) {
                ++fields;
                p += at;
            }
        }
    } else {
        char word1[64], word2[64];
        // In this layout two words stand between the version and the integers. A full line
        // converts 6 items here, and 3 + 6 - 2 = 7 is the count a format 1 line without an offset
        // gives, so the tests on the count hold for both.
        const int got = std::sscanf(first, "%*s %*s %*d %63s %63s %d %d %d %d", word1, word2,
                                    &ints[0], &ints[1], &ints[2], &ints[3]);
        // The two words count as one field with the magic, name and version.
        fields += got > 2 ? got - 2 : 0;
    }
    if (long_term)
        *long_term = ints[0];
    if (language)
        *language = ints[1];
    if (exact_doubles)
        *exact_doubles = ints[2];
    if (field_mode)
        *field_mode = ints[3];
    if (aux) {
        aux[0] = ints[4];
        aux[1] = ints[5];
        aux[2] = ints[6];
    }
    if (body_offset)
        *body_offset = static_cast<int>(offset);
    ugc_header_meta meta;
    // Only format 2 has meta lines; for the others the null text gives zeros, empty texts and
    // object numbers of -1.
    ugc_parse_header_meta_lines(header_format == 2 && nl ? nl + 1 : nullptr, &meta);
    if (uobjid)
        *uobjid = meta.uobjid[1];
    // Runs only when the caller wants a pmeta and a provider is bound; without a provider *pmeta
    // is left as it was.
    if (pmeta) {
        if (auto load = kdx_bound_as<ugc_alloc_pmeta_fn>(kdx_bound("alloc_and_load_pmeta"))) {
            wchar16 comment[UGC_HEADER_COMMENT_MAX + 1];
            toWide(comment, UGC_HEADER_COMMENT_MAX + 1, meta.comment);
            std::u16string host(meta.host);
            // The host is cut at its first "!", or else loses a final ":", because the location is
            // joined with its own colon: "srv!x" and "db" give "srv:db". Without a host the
            // location is the name alone.
            const size_t bang = host.find(u'!');
            if (bang != std::u16string::npos)
                host.resize(bang);
            else if (!host.empty() && host.back() == u':')
                host.pop_back();
            std::u16string location =
                host.empty() ? std::u16string(meta.dbid) : host + u":" + std::u16string(meta.dbid);
            load(pmeta, meta.number, meta.iteration, location.c_str(), meta.revision, meta.release,
                 subclass, meta.uobjid, meta.machine, comment);
        }
    }
    return fields;
}

// ===========================================================================
// 6. Applying the header
// ===========================================================================

namespace {

// The numbers of a header's first line, as ugc_parse_header gives them.
struct HeaderFields {
    char typeName[64] = "";
    int version = 0;
    int longTerm = 0, lang = 0, exact = 0, fieldMode = 0, offset = 0, uobjid = 0;
    int aux[3] = {0, 0, 0};
    // -2 stands for no subclass or an unknown one.
    int sub = -2;
    int count = 0;  // how many fields were read
};

// The part of the first line the buffer already holds (continue_from_buffer)
// is taken as pending text and the stream goes back to just after it; the
// buffer is emptied. False when the line is too long (the handle was
// closed).
bool takeBufferedLine(ugc_file* h, int continue_from_buffer, char* pending) {
    if (continue_from_buffer && h->buf && h->buf_len > h->buf_pos) {
        const int n = h->buf_len - h->buf_pos;
        if (n > UGC_HEADER_LIMIT - 1) {
            dbg_err_crash("ugc_get_header", "line too long");
            ugc_close_input(h);
            return false;
        }
        std::memcpy(pending, h->buf + h->buf_pos, static_cast<size_t>(n));
        pending[n] = '\0';
        if (char* nl = std::strchr(pending, '\n'))
            nl[1] = '\0';  // the first line only; the rest is read again
    }
    // pending is empty when nothing was to be taken over, and the stream then stays where it is.
    // With the buffer starting at byte 100, buf_pos 20 and a line of 30 bytes, the stream goes to
    // 150.
    if (h->buf && pending[0]) {
        // The stream goes back to just after the bytes taken.
        const int pos = h->buf_file_pos + h->buf_pos + static_cast<int>(std::strlen(pending));
        pfa_set_file_position(h->pfa, pos);
    }
    // The header lines are read from the pfa directly, past this buffer, so old contents would no
    // longer match the stream.
    ugc_reset_buffer(h);
    return true;
}

// The buffer continues where the header ended; the line buffer holds the
// header's first line.
void continueAfterHeader(ugc_file* h, const char* text) {
    // ugc_read_header_lines moved the stream without touching the buffer, so the position is
    // fetched anew. The buffer starts empty there and the next buffered read follows the header.
    int pos = 0;
    pfa_get_file_position(h->pfa, &pos);
    h->buf_file_pos = pos;
    h->buf_len = h->buf_pos = 0;
    const char* nl = std::strchr(text, '\n');
    const size_t n = std::min<size_t>(nl ? static_cast<size_t>(nl - text) : std::strlen(text),
                                      UGC_LINE_BUF_SIZE - 1);
    std::memcpy(h->line_buf, text, n);
    h->line_buf[n] = '\0';
}

// The parsed numbers into the handle and the caller's aux, the subclass
// from the type name. False when the body would start past the file's end
// (the handle was closed).
bool applyFields(ugc_file* h, HeaderFields& f, int* aux, int* subclass) {
    // Zero means that the header named no offset, and toc_offset then keeps its value.
    if (f.offset > 0) {
        // A body that starts past the file's end is no model file of ours.
        int size = 0;
        // An offset equal to the size is still accepted. If the size cannot be found out, the
        // offset is taken unchecked.
        if (pfa_get_file_size(h->pfa, &size) == 0 && f.offset > size) {
            ugc_close_input(h);
            return false;
        }
        h->toc_offset = f.offset;
    }
    h->flags |= UGC_HEADER_OFFSET_OK;
    h->uobjid = f.uobjid;
    h->header_aux = f.aux[0];
    if (aux) {
        aux[0] = f.aux[0];
        aux[1] = f.aux[1];
        aux[2] = f.aux[2];
    }
    // Three fields are magic, name and version, so fewer than four means that there was no
    // long-term number. The -1 makes checkType use the one that belongs to the type and the
    // current version.
    if (f.count < 4)
        f.longTerm = -1;
    if (const char* slash = std::strchr(f.typeName, '/')) {
        // The text after the slash names the subclass; a name that is not known counts as none.
        f.sub = pfa_subtype_from_name(slash + 1);
        if (f.sub < 0)
            f.sub = -2;
    }
    if (subclass)
        *subclass = f.sub;
    return true;
}

// Line ends: the location knows them for a file whose tags it controls; the
// others are looked at.
bool endsInCrlf(ugc_file* h, int cr) {
    // Here the CR seen on the first line decides.
    if (pfaloc_ugc_tag_control(h->pfa, nullptr, 0) > 0)
        return cr != 0;
    return ugc_file_is_dossed(h) != 0;
}

// Type: the type named must be the one expected (56 takes any name) and its
// long-term number one this program reads; *code the type's code. False when
// not (the handle was closed).
bool checkType(ugc_file* h, int expected, const HeaderFields& f, int* code) {
    // The subclass after the slash is no part of the type, so the comparison uses the name without
    // it.
    char base[64];
    std::snprintf(base, sizeof base, "%s", f.typeName);
    if (char* slash = std::strchr(base, '/'))
        *slash = '\0';
    *code = expected == 56 ? 56 : ugc_type_code_by_name(base);
    if (*code != expected) {
        dbg_err_info("ugc_get_header", "file %d != expected %d", *code, expected);
        ugc_close_input(h);
        return false;
    }
    const int own =
        f.longTerm >= 0 ? f.longTerm : get_long_term_comp_num_out(*code, UGC_CURRENT_VERSION);
    // The status is set before the input is closed, so the caller can tell a file that is too new
    // from other failures that also give 0.
    if (own > get_long_term_comp_num_in(*code)) {
        h->status = UGC_E_TOO_NEW;
        DbmsOp_Info* retr = nullptr;
        if (h->op_info)
            dbmsop_info_find_action(h->op_info, 9, &retr);
        // The message is left out when the retrieve operation accepts files that are too new or
        // suppresses the message. The header is refused either way.
        if (!retr ||
            (!dbmsop_retr_can_retr_too_new(retr) && !dbmsop_retr_suppressing_too_new_msg(retr)))
            msg_display_key(UGC_MSG_TOO_NEW, h->file_name ? h->file_name : u"");
        ugc_close_input(h);
        return false;
    }
    return true;
}

// Language: the file's language, or the preset or current one when it names
// none this program knows, sets the transcoding up; the number form and the
// field mode follow when the header has them.
void applyLanguage(ugc_file* h, const HeaderFields& f, int* language) {
    int lang = f.lang;
    int unicode = 0;
    // The count tells which numbers were in the line: after magic, name and version, the fourth is
    // the long-term number, the fifth the language, the sixth the number form and the seventh the
    // field mode.
    if (f.count >= 5) {
        if (lang >= UGC_HEADER_UNICODE_LANG) {
            lang -= UGC_HEADER_UNICODE_LANG;
            unicode = 1;
        }
        if (lang == CT_LANG_GENERIC_SB)
            dbg_err_info("ugc_get_header", "generic_SB; file saved with bad $LANG or $KDX_LANG");
    }
    int result_lang = -1;
    if (f.count >= 5 && lang_is_known(lang))
        result_lang = lang;
    // The caller learns only what the file itself names: -1 for none or an unknown one, even
    // though a fallback language is used for the transcoding below.
    if (language)
        *language = result_lang;
    int useLang = result_lang;
    if (useLang < 0) {
        useLang = lang_get_preset();
        if (useLang <= 0)
            useLang = lang_get_current();
    }
    ugc_setup_transcoding(h, useLang, unicode, 0);
    h->hex_doubles = f.count >= 6 ? f.exact : 0;
    // A header without a field mode leaves the handle's data_format as it was.
    if (f.count >= 7)
        h->data_format = f.fieldMode;
}

// The version the post-header call gets: the pmeta's number and iteration.
void versionIdOf(void** pmeta, ugc_version_id* vid) {
    // Stays zero without a pmeta. Otherwise the values are read back from the pmeta, so the call
    // sees what the provider holds.
    ugc_verid_init_zero(vid);
    if (pmeta && *pmeta) {
        MetaValues v;
        unloadMeta(*pmeta, v);
        vid->number = v.number;
        vid->iteration = v.iteration;
    }
}

// The caller's post-header call; false when it set a status (the handle was
// closed).
bool runPost(ugc_file* h, ugc_post_header_in_fn post, const ugc_version_id* vid, void* meta) {
    post(h, vid, h->version, meta);
    // Any status other than 0 counts as a failure, including one set before the call, so the
    // handle must come in with status 0.
    if (h->status != 0) {
        dbg_err_info("ugc_get_header", "error in post_func");
        ugc_close_input(h);
        return false;
    }
    return true;
}

// The title of parts and assemblies (types 1, 2, 50, 51): "NULL" outside
// versions 165..707, else the first line after the header's comment lines.
void readTitle(ugc_file* h, int type) {
    if (type != 1 && type != 2 && type != 50 && type != 51)
        return;
    // From version 708 on the writer puts out no title line; reading one would swallow the first
    // line of the body.
    if (h->version > 707 || h->version < 165) {
        std::memcpy(h->title_text, u"NULL", 5 * sizeof(wchar16));
        return;
    }
    char line[UGC_HEADER_LINE_MAX + 1];
    int n = 0;
    // Skips comment lines and stops with the first other line in the buffer. At the end of the
    // file n is 0, and the cut below makes the title empty.
    while (pfa_fgets(h->pfa, sizeof line, &n, line) == 0 && n > 0 && line[0] == '#') {
    }
    line[std::min(n, UGC_HEADER_LINE_MAX)] = '\0';
    std::string product = line;
    while (!product.empty() && (product.back() == '\n' || product.back() == '\r'))
        product.pop_back();
    toWide(h->title_text, UGC_TITLE_UNITS, product.c_str());
    int pos = 0;
    // The title was read directly from the pfa, so the buffer's position has to move past it, or
    // the title would be read again as body.
    pfa_get_file_position(h->pfa, &pos);
    h->buf_file_pos = pos;
}

// Data compressed after the header is expanded into a copy, reading going
// on after the copy's header; types listed never are from version 1066.
// False when the expansion failed (the handle was closed).
bool expandAfterHeader(ugc_file* h, int type) {
    static const int kNoProbe[] = {1,  2,  3,  4,  5,  8,  9,  10, 11, 13, 14, 18, 19, 22, 23,
                                   24, 26, 28, 47, 49, 50, 51, 52, 54, 56, 58, 59, 60, 61, 62};
    const bool listed =
        std::find(std::begin(kNoProbe), std::end(kNoProbe), type) != std::end(kNoProbe);
    if (listed && h->version >= 1066)
        return true;
    int headerLength = 0;
    // Saved before the probe, which may move the stream; both branches below set the stream back
    // to it.
    int at = h->buf_file_pos;
    if (ugc_is_old_compressed(h, &headerLength, 0)) {
        if (!ugc_expand_to_temp(h, type, headerLength)) {
            ugc_close_input(h);
            return false;
        }
        // The copy holds the same header: reading goes on after it.
        pfa_set_file_position(h->pfa, at);
        h->buf_file_pos = at;
    } else {
        pfa_set_file_position(h->pfa, at);
    }
    return true;
}

// The post-header call and the table of contents after it; without a call,
// the table of a file whose tags the location controls. False on failure
// (the handle was closed).
bool finishHeader(ugc_file* h, ugc_post_header_in_fn post, const ugc_version_id* vid, void** pmeta,
                  int type) {
    if (post) {
        // Set before the post-header call, so that the call already sees how the tags of this file
        // are handled.
        if (pfaloc_ugc_tag_control(h->pfa, nullptr, 0) > 0 && !ugc_type_has_no_toc(type))
            h->flags |= UGC_TAG_CONTROL;
        if (!runPost(h, post, vid, pmeta ? *pmeta : nullptr))
            return false;
        // Comes after the call, which can still change the handle; a status set by it ends the
        // reading before the table is looked for.
        if (ugc_toc_after_header(h, type) != UGC_OK) {
            ugc_close_input(h);
            return false;
        }
    } else if (pfaloc_ugc_tag_control(h->pfa, nullptr, 0) > 0 && !ugc_type_has_no_toc(type) &&
               h->data_format != 2) {
        if (ugc_read_toc(h) != UGC_OK) {
            ugc_close_input(h);
            return false;
        }
    }
    return true;
}

}  // namespace

// Answers 1 when the header was applied and 0 otherwise. A link also gives 0, but then link_name
// holds the target and the input is left open, so a caller must look at link_name before taking 0
// for a failure. The order of the steps matters: fields, line ends, type, language, title,
// expansion, and the table of contents last.
int ugc_get_header(ugc_file* h, int expected, int* language, void** pmeta,
                   ugc_post_header_in_fn post, wchar16* link_name, int* subclass, int probe,
                   int continue_from_buffer, int* aux) {
    if (!ugc_is_valid(h))
        return 0;
    if (link_name)
        link_name[0] = 0;
    char pending[UGC_HEADER_LIMIT] = "";
    if (!takeBufferedLine(h, continue_from_buffer, pending))
        return 0;
    // One buffer per thread. The repeated call for a repaired copy may overwrite it, because
    // nothing reads it here afterwards.
    static thread_local char text[UGC_HEADER_LIMIT];
    char word[64];
    int format = 0, version = 0, cr = 0;
    wchar16 link[UGC_FILE_NAME_UNITS] = {};
    const int got =
        ugc_read_header_lines(h->file_name, h->pfa, UGC_HEADER_LIMIT, text, word, &format, link,
                              &version, nullptr, pending[0] ? pending : nullptr, &cr);
    if (got == -1) {
        // A link without a target name (missing, blank or not UTF-8), or one
        // the caller cannot take, can be followed by no one: a failure.
        if (!link_name || !link[0]) {
            ugc_close_input(h);
            return 0;
        }
        h->version = version;
        wcs_ncpy(link_name, link, UGC_FILE_NAME_UNITS - 1);
        link_name[UGC_FILE_NAME_UNITS - 1] = 0;
        return 0;
    }
    if (got <= 0) {
        ugc_close_input(h);
        return 0;
    }
    // A CR on the first line settles the question of line ends for later readers; without one the
    // flags stay open.
    if (cr)
        h->flags |= UGC_EOL_KNOWN | UGC_CRLF;
    continueAfterHeader(h, text);
    h->version = version;
    HeaderFields f;
    f.version = version;
    f.count = ugc_parse_header(text, format, f.typeName, &f.version, &f.longTerm, &f.lang, &f.exact,
                               &f.fieldMode, &f.offset, pmeta, f.aux, &f.uobjid, f.sub);
    if (!applyFields(h, f, aux, subclass))
        return 0;
    const bool anyType = expected == UGC_TYPE_ANY || expected == UGC_TYPE_ANY_ALT;
    // A file with CR LF line ends is read again from its repaired copy.
    if (expected != UGC_TYPE_ANY && endsInCrlf(h, cr)) {
        // The check comes before the type and language steps, so these run once, on the copy.
        if (!ugc_repair_crlf(h)) {
            ugc_close_input(h);
            return 0;
        }
        // continue_from_buffer is 0 this time, because the buffered bytes came from the file
        // before the repair and the first line must be read anew.
        return ugc_get_header(h, expected, language, pmeta, post, link_name, subclass, probe, 0,
                              aux);
    }
    int code = expected;
    if (!anyType && !checkType(h, expected, f, &code))
        return 0;
    applyLanguage(h, f, language);
    ugc_version_id vid;
    versionIdOf(pmeta, &vid);
    // Field mode 2 marks a file with meta data only, so title, expansion and table of contents are
    // passed over. The post-header call runs only when there is a pmeta and a provider that can
    // unload it.
    if (h->data_format == 2) {
        if (post && pmeta && *pmeta &&
            kdx_bound_as<ugc_unload_pmeta_fn>(kdx_bound("unload_pmeta")) &&
            !runPost(h, post, &vid, *pmeta))
            return 0;
        return 1;
    }
    // When any type was accepted, the code comes from the name in the file, as the steps below
    // depend on the real type.
    const int type = anyType ? ugc_type_code_by_name(f.typeName) : code;
    // The title comes first because it moves buf_file_pos, and expandAfterHeader takes that
    // position as the place where the data begin.
    readTitle(h, type);
    if (probe && !expandAfterHeader(h, type))
        return 0;
    if (!finishHeader(h, post, &vid, pmeta, type))
        return 0;
    return got > 0 ? 1 : 0;
}
