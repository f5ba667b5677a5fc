// The menu index file reader: comment lines skipped, each entry's name line
// scanned into its words, its text and localized text lines, all cut to the
// process-wide record's fields.

#include "coretools/menuindex.h"

#include "coretools/casemap.h"
#include "coretools/lang.h"
#include "coretools/message.h"
#include "coretools/pfa.h"
#include "coretools/runmode.h"
#include "coretools/text.h"
#include "coretools/textutil.h"

#include "btk/text.h"

#include <cstring>

namespace {

idx_entry sEntry;  // the record every call overwrites

constexpr int kLineUnits = IDX_LINE_BYTES + 1;  // a line's units never exceed its bytes

// The length of the longest prefix of a UTF-8 text cut anywhere that ends on
// a whole character.
int wholeUtf8(const char* text, int n) {
    int start = n;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 &&
           n - start < 3)
        --start;
    if (start == 0)
        return n;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    const int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return n - (start - 1) < need ? start - 1 : n;
}

// One line of at most 259 bytes as wide text, without its line end; the rest
// of a longer line is skipped. False when nothing could be read.
bool readLine(pfa* file, wchar16 (&out)[kLineUnits]) {
    out[0] = 0;
    char line[IDX_LINE_BYTES] = "";
    int got = 0;
    pfa_fgets(file, IDX_LINE_BYTES, &got, line);
    if (got <= 0)
        return false;
    if (got > IDX_LINE_BYTES - 1)
        got = IDX_LINE_BYTES - 1;
    line[got] = '\0';
    // A line read without its end is cut: the rest of it is skipped, so the
    // next read starts at the next line. The count read decides, since a line
    // may hold zero bytes; it can stop short of the buffer's end when the
    // next character read as text does not fit.
    if (line[got - 1] != '\n') {
        for (int c = pfa_fgetc(file); c != -1 && c != '\n'; c = pfa_fgetc(file)) {
        }
    }
    int n = static_cast<int>(std::strlen(line));
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    n = wholeUtf8(line, n);
    line[n] = '\0';
    if (n > 0 && line[n - 1] == '\r')
        line[--n] = '\0';
    if (!wcs_from_utf8(out, line))
        out[0] = 0;  // not text: read as an empty line
    return true;
}

void hashToBlank(wchar16* text) {
    for (; *text; ++text) {
        if (*text == u'#')
            *text = u' ';
    }
}

void cutAtNewline(wchar16* text) {
    for (; *text; ++text) {
        if (*text == u'\n' || *text == u'\r') {
            *text = 0;
            return;
        }
    }
}

// Copies at most units - 1 units, never half a surrogate pair.
void copyCut(wchar16* dst, const wchar16* src, int units) {
    int n = 0;
    while (n < units - 1 && src[n])
        ++n;
    if (n == units - 1 && src[n] && n > 0 && src[n - 1] >= 0xD800 && src[n - 1] <= 0xDBFF)
        --n;
    std::memcpy(dst, src, n * sizeof(wchar16));
    dst[n] = 0;
}

bool isBlankLine(const wchar16* text) {
    for (; *text; ++text) {
        if (!btk_iswspace(*text))
            return false;
    }
    return true;
}

}  // namespace

void idx_entry_reset(idx_entry* entry, int kind) {
    if (!entry)
        return;
    std::memset(entry, 0, sizeof *entry);
    entry->kind = static_cast<int16_t>(kind);
}

const wchar16* idx_entry_resolve(const idx_entry* entry) {
    if (!entry)
        return u"";
    if (entry->kind == IDX_KIND_POINTERS)
        return entry->key_ptr ? entry->key_ptr : u"";
    return entry->key;
}

const wchar16* idx_entry_get_target(const idx_entry* entry) {
    if (!entry)
        return u"";
    const wchar16* target = entry->kind == IDX_KIND_POINTERS ? entry->target_ptr : entry->target;
    return target && target[0] ? target : idx_entry_resolve(entry);
}

const wchar16* idx_entry_get_name(const idx_entry* entry) {
    if (!entry)
        return u"";
    if (entry->kind == IDX_KIND_POINTERS)
        return entry->text_ptr ? entry->text_ptr : u"";
    return entry->text;
}

int idx_skip_comments(pfa* file) {
    for (;;) {
        const int c = pfa_fgetc(file);
        if (c == -1)
            return 0;
        if (c != '%') {
            pfa_ungetc(c, file);
            return 1;
        }
        int rest = pfa_fgetc(file);
        while (rest != -1 && rest != '\n')
            rest = pfa_fgetc(file);
        if (rest == -1)
            return 0;
    }
}

idx_entry* idx_read_entry(pfa* file) {
    idx_entry* entry = &sEntry;
    idx_entry_reset(entry, IDX_KIND_HELD);

    wchar16 line[kLineUnits];
    if (!readLine(file, line))
        return nullptr;
    if (lang_get_current() == 1) {
        for (wchar16* p = line; *p; ++p) {
            if (*p != u'\n' && btk_iswspace(*p))
                *p = u' ';
        }
    }
    // Words are scanned into buffers as long as the line and cut afterwards,
    // so a long word is never split into two.
    wchar16 first[kLineUnits] = {};
    wchar16 second[kLineUnits] = {};
    const int words = wcs_sscanf(line, " %ws %ws ", first, second);
    if (words < 1 || !first[0])
        return nullptr;

    wchar16 text[kLineUnits];
    if (!readLine(file, text))
        return nullptr;

    hashToBlank(first);
    copyCut(entry->target, first, IDX_WORD_UNITS);
    wchar16 upper[kLineUnits];
    wcs_to_upper_n(first, upper, kLineUnits);
    copyCut(entry->key, upper, IDX_WORD_UNITS);
    const int menuLanguage = lang_get_menu_language();
    if (words >= 2 && second[0] && menuLanguage) {
        hashToBlank(second);
        if (menuLanguage == 2) {
            wchar16 both[2 * kLineUnits + 4];
            wcs_sprintf(both, "%ws (%ws)", first, second);
            copyCut(entry->target, both, IDX_WORD_UNITS);
        } else {
            copyCut(entry->target, second, IDX_WORD_UNITS);
        }
    }

    hashToBlank(text);
    cutAtNewline(text);
    copyCut(entry->text, text, IDX_TEXT_UNITS);

    wchar16 localized[kLineUnits];
    if (readLine(file, localized) && lang_get_help_language() && localized[0] != u'#' &&
        !isBlankLine(localized)) {
        hashToBlank(localized);
        cutAtNewline(localized);
        copyCut(entry->text, localized, IDX_TEXT_UNITS);
    }

    const int runMode = get_run_mode();
    if (runMode == IDX_RUN_MODE_NAMES) {
        char name[PFA_TEXT_CAP] = "";
        pfa_get_name(file, name);
        wchar16 marked[PFA_TEXT_CAP + IDX_TEXT_UNITS + 8];
        wcs_sprintf(marked, "%s.mnu_%ws", name, entry->text);
        copyCut(entry->text, marked, IDX_TEXT_UNITS);
    } else if (runMode == IDX_RUN_MODE_PSEUDO) {
        wchar16 translated[kLineUnits] = {};
        msg_pseudo_translate(translated, entry->text, IDX_TEXT_UNITS, 0);
        hashToBlank(translated);
        cutAtNewline(translated);
        copyCut(entry->text, translated, IDX_TEXT_UNITS);
        std::memset(translated, 0, sizeof translated);
        msg_pseudo_translate(translated, entry->target, IDX_WORD_UNITS, 0);
        copyCut(entry->target, translated, IDX_WORD_UNITS);
    }
    return entry;
}

idx_entry* idx_get_default_entry(pfa* file) {
    if (!file || !idx_skip_comments(file))
        return nullptr;
    return idx_read_entry(file);
}
