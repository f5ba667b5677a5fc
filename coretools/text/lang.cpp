// The session's language: detection from the environment, the locale table
// and its extension file, the C locale, and files of another language.
//
// Divisions, in order:
//   1. Tables and state
//   2. The extension file
//   3. Code pages and the current language
//   4. The locale table and keywords
//   5. Detecting the locale; the C locale
//   6. Generic languages and settings
//   7. File language checks and presets
//   8. Language sets
//   9. Guards and the tests' reset

#include "coretools/lang.h"
#include "coretools/ctstatus.h"
#include "coretools/pfa.h"

#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "textinternal.h"

#include "btk/crt.h"
#include "btk/cthread.h"
#include "btk/env.h"
#include "btk/format.h"
#include "btk/text.h"
#include "btk/xar.h"

#include "winshim/sysinfo.h"

#include <clocale>
#include <cstdio>
#include <cstring>

// Works out the session's language from the environment and keeps that answer, the Japanese flag
// and the base library's converters in step. The first lang_get_current starts detection, which
// takes a locale name, looks it up in the locale table, sets the C locale and settles on a
// language through lang_set_current. The table is built on the first lookup from fixed rows
// followed by the extension file, and searches go no further than its published count. The file
// checks compare a file's language with the session's and may switch an English session. All of
// this is process-wide state, and some of the variables report a write made while they are
// guarded.
int lang_is_japanese = 0;

// ===========================================================================
// 1. Tables and state
// ===========================================================================

namespace {

// -1 until lang_set_current first runs; detection and explicit switches both write it there.
int sLanguage = -1;
// Becomes 1 with the first lang_set_current, after which lang_get_current answers sLanguage
// without detecting anything.
int sPresetFlag = 0;
// Set only at the end of lang_detect_locale, so a language that was merely set by hand does not
// count as determined.
int sLocaleDetermined = 0;
int sGenericChecked = 0;
int sGenericMultibyte = 0;
// Nonzero makes lang_check_file_save record a non-English session's own language instead of the
// file's.
int sKeepSession = 1;
// The language recorded for the last saved file, or -1. It is independent of sPresetFlag, which
// concerns sLanguage.
int sPresetLanguage = -1;
// While nonzero, detection puts LC_NUMERIC back to "C" after choosing the locale, so numbers keep
// a point as decimal separator.
int sNumericC = 1;
// While nonzero, a name that detection finds in the table still ends in the C locale and English.
int sForcedC = 0;
// This and sUtfLocale hold the caller's pointer, not a copy, so the text behind them must stay
// alive as long as they are read.
const char* sUnsupportedLocale = nullptr;
const char* sUtfLocale = nullptr;

lang_locale_entry* sTable = nullptr;  // expandable array
// Lookups loop to this count and not to the array's own, so appended rows stay unseen until
// lang_locale_init or langLoadExtTbl publishes them.
int sTableCount = 0;                  // the published count
// Above 0 while a load is building the table; it silences the report about a default file that
// cannot be opened.
int sExtNesting = 0;
// Stands in for a row when lang_find_entry has no match, so its callers can read the name without
// a null test.
const lang_locale_entry kEmptyEntry = {"", -1, 0};

// KDX_LANG as "LANG=%s", the LANG value, the user default's name.
char sEnvBuffer[LANG_NAME_SIZE];
char sLangValue[LANG_NAME_SIZE];
char sSetByIdBuffer[80];

// One built-in row. Several names may lead to one id; canonical 1 marks the name that
// lang_name_by_id gives back for that id.
struct FixedEntry {
    const char* name;
    int id;
    int canonical;
};
// Order matters because searches stop at the first match. "usascii" appears three times and looks
// up as English, while lang_find_entry(CT_LANG_ENGLISH) gives "usascii" but lang_name_by_id gives
// "C". Likewise Traditional Chinese is "chinese_tw" by first row and "cht" by canonical name.
constexpr FixedEntry kFixedEntries[] = {
    {"usascii", CT_LANG_ENGLISH, 0},
    {"C", CT_LANG_ENGLISH, 1},
    {"japanese", CT_LANG_JAPANESE, 1},
    {"french", CT_LANG_FRENCH, 1},
    {"german", CT_LANG_GERMAN, 1},
    {"russian", CT_LANG_RUSSIAN, 1},
    {"ru", CT_LANG_RUSSIAN, 0},
    {"italian", CT_LANG_ITALIAN, 1},
    {"spanish", CT_LANG_SPANISH, 1},
    {"usascii", CT_LANG_GENERIC_MB, 1},
    {"korean", CT_LANG_KOREAN, 1},
    {"chinese_tw", CT_LANG_CHINESE_TW, 0},
    {"chinese_cn", CT_LANG_CHINESE_CN, 0},
    {"usascii", CT_LANG_GENERIC_SB, 1},
    {"hebrew", CT_LANG_HEBREW, 1},
    {"greek", CT_LANG_GREEK, 1},
    {"turkish", CT_LANG_TURKISH, 1},
    {"czech", CT_LANG_CZECH, 1},
    {"polish", CT_LANG_POLISH, 1},
    {"hungarian", CT_LANG_HUNGARIAN, 1},
    {"slovenian", CT_LANG_SLOVENIAN, 1},
    {"portuguese", CT_LANG_PORTUGUESE, 1},
    {"slovak", CT_LANG_SLOVAK, 1},
    {"cht", CT_LANG_CHINESE_TW, 1},
    {"chinese-traditional", CT_LANG_CHINESE_TW, 0},
    {"chs", CT_LANG_CHINESE_CN, 1},
    {"chinese-simplified", CT_LANG_CHINESE_CN, 0},
};

// Maps the first word of an extension file line to a language id.
struct Keyword {
    const char* keyword;
    int id;
};
// Compared with case, unlike locale names: "JAPANESE" is found, "Japanese" is not.
constexpr Keyword kKeywords[] = {
    {"ENGLISH", CT_LANG_ENGLISH},
    {"C", CT_LANG_ENGLISH},
    {"JAPANESE", CT_LANG_JAPANESE},
    {"FRENCH", CT_LANG_FRENCH},
    {"GERMAN", CT_LANG_GERMAN},
    {"RUSSIAN", CT_LANG_RUSSIAN},
    {"ITALIAN", CT_LANG_ITALIAN},
    {"SPANISH", CT_LANG_SPANISH},
    {"GENERIC_LANG", CT_LANG_GENERIC_MB},
    {"KOREAN", CT_LANG_KOREAN},
    {"CHINESE_TW", CT_LANG_CHINESE_TW},
    {"CHINESE_CN", CT_LANG_CHINESE_CN},
    {"GENERIC_LANG_SB", CT_LANG_GENERIC_SB},
    {"HEBREW", CT_LANG_HEBREW},
    {"GREEK", CT_LANG_GREEK},
    {"TURKISH", CT_LANG_TURKISH},
    {"CZECH", CT_LANG_CZECH},
    {"POLISH", CT_LANG_POLISH},
    {"HUNGARIAN", CT_LANG_HUNGARIAN},
    {"SLOVENIAN", CT_LANG_SLOVENIAN},
    {"PORTUGUESE", CT_LANG_PORTUGUESE},
    {"SLOVAK", CT_LANG_SLOVAK},
};

// Reports a write of a global while its name is in the MT-safe set; the write
// happens all the same.
template <typename T>
void guardedWrite(T& global, T value, const char* guardName) {
    // The name is the only link to the guard, so the same literal must be used here and in the
    // variable's lang_guard_ and lang_unguard_ functions.
    if (IsInMTSafeSet(guardName))
        dbg_err_crash("AbortIfInMTSafeSet",
                      "The program uses static/global data (%s) in an unproper way", guardName);
    global = value;
}

// Copies text into a fixed buffer; false (buffer untouched) when it does not
// fit with its terminator.
bool copyBounded(char* dst, std::size_t size, const char* text) {
    // The terminator needs a byte too: with a size of 80, 79 characters fit and 80 are refused.
    const std::size_t length = std::strlen(text);
    if (length >= size)
        return false;
    std::memcpy(dst, text, length + 1);
    return true;
}

// Adds a row at the end without touching sTableCount; the caller publishes the count when its
// batch is done. False means that the name was too long or the append failed.
bool appendEntry(const char* name, int id, int canonical) {
    lang_locale_entry entry{};
    if (!copyBounded(entry.name, sizeof entry.name, name))
        return false;
    entry.id = id;
    entry.canonical = canonical;
    return xar_append(&sTable, 1, &entry) != nullptr;
}

// Builds the table on first use. False means that it could not be allocated; lookups ignore the
// answer because their loops then run over a count of 0.
bool ensureTable() {
    if (!sTable)
        lang_locale_init();
    return sTable != nullptr;
}

// True for an empty name and for one made of spaces and control characters. The cast makes bytes
// from 0x80 up negative, so they count as blank too, whatever the signedness of plain char.
bool isBlankName(const char* name) {
    for (const char* p = name; *p; ++p)
        if (static_cast<signed char>(*p) > 32)
            return false;
    return true;
}

// Looks for ".UTF" at any position and in any case: "ja_JP.utf8" matches, while "UTF-8" without
// the dot does not.
bool containsUtf(const char* name) {
    for (const char* p = name; *p; ++p)
        if (btk_strncasecmp(p, ".UTF", 4) == 0)
            return true;
    return false;
}

// Changes only a to z, by arithmetic (97 becomes 65), so the result does not depend on the C
// locale in force.
void upperAscii(char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z')
            *s = static_cast<char>(*s - 32);
}

// ===========================================================================
// 2. The extension file
// ===========================================================================

// Reads lines of at most 260 bytes, comments ('!') skipped; false at the end.
bool nextLine(pfa* file, char* line) {
    // Only a '!' in the first column makes a comment. The caller's buffer must hold 260 bytes.
    int got = 0;
    while (pfa_fgets(file, 260, &got, line) == 0) {
        if (line[0] != '!')
            return true;
    }
    return false;
}

// Walks the file in three stages: find [LOCALE], find {WINDOWS} inside it, then read "KEYWORD
// name" lines until a bracket or brace ends the block. If either heading is not found, no row is
// added and the caller is not told.
void readExtensionFile(pfa* file, const char* path) {
    char line[260];
    bool inLocale = false;
    while (!inLocale && nextLine(file, line)) {
        const char* bracket = std::strchr(line, '[');
        // Only the line's first '[' is tested, and as a prefix, so indentation before the heading
        // and text after it do no harm.
        inLocale = bracket && std::strncmp(bracket, "[LOCALE]", 8) == 0;
    }
    if (!inLocale)
        return;
    bool inWindows = false;
    while (!inWindows && nextLine(file, line)) {
        // Any square bracket here starts another section, so [LOCALE] held no {WINDOWS} block.
        // Other brace blocks and their lines are simply passed over.
        if (std::strchr(line, '[') || std::strchr(line, ']'))
            return;
        const char* brace = std::strchr(line, '{');
        inWindows = brace && std::strncmp(brace, "{WINDOWS}", 9) == 0;
    }
    if (!inWindows)
        return;
    while (nextLine(file, line)) {
        // Any of the four characters ends the block, so a locale name cannot contain them.
        if (std::strpbrk(line, "[]{}"))
            return;
        if (char* newline = std::strchr(line, '\n'))
            *newline = '\0';
        // Cuts the first two words in place, so both tokens point into line and last only until
        // the next read. "JAPANESE 0x0411 x" gives "JAPANESE" and "0x0411"; the third word is
        // ignored.
        const char* tokens[2] = {nullptr, nullptr};
        int count = 0;
        for (char* p = line; *p && count < 2;) {
            while (*p == ' ' || *p == '\t')
                ++p;
            if (!*p)
                break;
            tokens[count++] = p;
            while (*p && *p != ' ' && *p != '\t')
                ++p;
            if (*p)
                *p++ = '\0';
        }
        // Blank lines and lines of one word are skipped without a report.
        if (count < 2)
            continue;
        const int id = lang_keyword_to_id(tokens[0]);
        if (id == -1) {
            // One bad keyword costs only its own line; reading goes on.
            spg_printf("Unrecognized language \"%s\" in %s.\n", tokens[0], path);
            continue;
        }
        // A name that does not fit a record is left out rather than cut into
        // another name.
        appendEntry(tokens[1], id, 0);
    }
}

}  // namespace

// ===========================================================================
// 3. Code pages and the current language
// ===========================================================================

int lang_code_page(int lang) {
    // Resolving the current language may start detection if none has been set yet.
    if (lang == CT_LANG_CURRENT)
        lang = lang_get_current();
    switch (lang) {
        case CT_LANG_JAPANESE:
            return 932;
        case CT_LANG_RUSSIAN:
            return 1251;
        case CT_LANG_KOREAN:
            return 949;
        case CT_LANG_CHINESE_TW:
            return 950;
        case CT_LANG_CHINESE_CN:
            return 936;
        case CT_LANG_HEBREW:
            return 28598;
        case CT_LANG_GREEK:
            return 1253;
        case CT_LANG_TURKISH:
            return 1254;
        case CT_LANG_CZECH:
        case CT_LANG_POLISH:
        case CT_LANG_HUNGARIAN:
        case CT_LANG_SLOVENIAN:
        case CT_LANG_SLOVAK:
            return 1250;
        default:
            // English, the western languages, both generic ones and unknown ids have no page
            // assigned here; callers must be ready for 0.
            return 0;
    }
}

// The generic multibyte language counts as well, so lang_switch_c_locale must handle it although
// it has no locale name for it.
int lang_is_multibyte(int lang) {
    return lang == CT_LANG_JAPANESE || lang == CT_LANG_GENERIC_MB || lang == CT_LANG_KOREAN ||
                   lang == CT_LANG_CHINESE_TW || lang == CT_LANG_CHINESE_CN
               ? 1
               : 0;
}

void lang_set_is_japanese(int on) { guardedWrite(lang_is_japanese, on, "lang_is_japanese"); }
int lang_get_is_japanese() { return lang_is_japanese; }

// ---------------------------------------------------------------- current language

int lang_get_current() {
    // Any earlier lang_set_current suppresses detection, even one that set a language by hand.
    if (sPresetFlag == 0)
        lang_detect_locale();
    return sLanguage;
}

// Brings sLanguage, the Japanese flag and the base library's converters to the same language;
// changing one of them elsewhere would let them disagree. The C locale is left alone, so callers
// set it themselves. Answers the previous language, -1 on the first call.
int lang_set_current(int lang) {
    const int previous = sLanguage;
    guardedWrite(sPresetFlag, 1, "preset_flag");
    guardedWrite(sLanguage, lang, "language");
    lang_set_is_japanese(lang == CT_LANG_JAPANESE ? 1 : 0);
    // The base library's converters follow the session's language.
    btkLangSetCurrent(lang);
    return previous;
}

// Never starts detection, so it suits code that must not change the locale by asking.
int lang_get_current_if_determined() { return sLocaleDetermined ? sLanguage : -1; }

// Selects a language by writing its canonical name to the environment and detecting again, for
// example "KDX_LANG=cht" and "LANG=cht" for Traditional Chinese. Both variables are needed:
// detection prefers KDX_LANG, so an old value there would outvote a new LANG.
int lang_set_by_id(int lang) {
    const char* name = lang_name_by_id(lang);
    std::snprintf(sSetByIdBuffer, sizeof sSetByIdBuffer, "KDX_LANG=%s", name);
    btk_putenv(sSetByIdBuffer);
    std::snprintf(sSetByIdBuffer, sizeof sSetByIdBuffer, "LANG=%s", name);
    btk_putenv(sSetByIdBuffer);
    return lang_detect_locale();
}

int lang_reset_to_english() { return lang_set_by_id(CT_LANG_ENGLISH); }

int lang_force_c_locale() {
    btk_putenv("LANG=C");
    btk_putenv("LC_ALL=C");
    btk_putenv("KDX_LANG=C");
    btk_setlocale(LC_ALL, "C");
    lang_set_current(CT_LANG_ENGLISH);
    // Cleared so that this one detection takes the normal path for "C", and set again afterwards
    // so that later detections keep to the C locale for names in the table.
    sForcedC = 0;
    sNumericC = 1;
    const int r = lang_detect_locale();
    sForcedC = 1;
    return r;
}

int lang_is_forced_c() { return sForcedC; }

// ===========================================================================
// 4. The locale table and keywords
// ===========================================================================

void lang_locale_init() {
    // A second call leaves the table as it is, so rows added by extension files survive.
    if (sTable) {
        spg_printf("lang_locale_init: The locale table is already initialized!\n");
        return;
    }
    sTable = static_cast<lang_locale_entry*>(xar_alloc(0, sizeof(lang_locale_entry), 8));
    if (!sTable) {
        dbg_err_order_debug("lang_locale_init:", "Mem alloc failed for locale_table!");
        return;
    }
    // Fixed rows go in before the file's, so with first-match searches an extension file can add
    // names but not redefine a built-in one.
    for (const FixedEntry& e : kFixedEntries)
        appendEntry(e.name, e.id, e.canonical);
    // sTable is already set here, which stops the ensureTable inside the load from starting this
    // function again.
    lang_load_default_ext(1);
    // Needed although the load publishes a count too: when the default file cannot be opened, the
    // load returns early and the fixed rows would stay invisible.
    sTableCount = xar_count(sTable);
}

// Answers an id, -1 for null or an unknown name, and -2 for a blank one. Detection treats the last
// two differently: an unknown name is tried as a system locale, a blank one means the C locale.
int lang_lookup_name(const char* name) {
    ensureTable();
    if (!name)
        return -1;
    if (isBlankName(name))
        return -2;
    for (int i = 0; i < sTableCount; ++i)
        if (btk_strcasecmp(sTable[i].name, name) == 0)
            return sTable[i].id;
    return -1;
}

// Gives the first row of the language, canonical or not, and never null. The pointer leads into
// the table itself, so do not keep it across another load, which may change the array.
const lang_locale_entry* lang_find_entry(int lang) {
    ensureTable();
    for (int i = 0; i < sTableCount; ++i)
        if (sTable[i].id == lang)
            return &sTable[i];
    return &kEmptyEntry;
}

// Unlike lang_find_entry this accepts only canonical rows. Rows from an extension file are never
// canonical, so a language known only from there gives "".
const char* lang_name_by_id(int lang) {
    ensureTable();
    for (int i = 0; i < sTableCount; ++i)
        if (sTable[i].id == lang && sTable[i].canonical == 1)
            return sTable[i].name;
    return "";
}

int lang_is_known(int lang) {
    ensureTable();
    for (int i = 0; i < sTableCount; ++i)
        if (sTable[i].id == lang)
            return 1;
    return 0;
}

// Adds the rows of one extension file. Answers 0 once the file has been read, even if it held no
// usable row, CT_E_FAILED for a null path and -1 for other failures.
int langLoadExtTbl(const char* path, int append) {
    if (!path)
        return CT_E_FAILED;
    pfa* file = pfa_open_name(path, "r", 0);
    // Only a bare file name gets a second try, in the text folder under KDX_DIRECTORY; a path with
    // a slash or backslash is taken as meant.
    if (!file && !std::strchr(path, '/') && !std::strchr(path, '\\')) {
        const char* directory = btk_getenv("KDX_DIRECTORY");
        if (!directory)
            return -1;
        const btkString full = btkString::Format("%s%c%s%c%s", directory, '\\', "text", '\\', path);
        file = pfa_open_name(full.c_str(), "r", 0);
    }
    if (!file) {
        // Reported once: not again for the default file read while the
        // table is built from inside another load.
        if (sExtNesting == 0)
            spg_printf("\nlangLoadExtTbl: File \"%s\" could not be opened.\n", path);
        return -1;
    }
    // Reading builds the table first (which reads the default file, nested).
    ++sExtNesting;
    ensureTable();
    --sExtNesting;
    if (!sTable) {
        pfa_dispose(&file);
        return -1;
    }
    // Without append the fixed rows and those of the default file go as well. The new rows are not
    // canonical, so lang_name_by_id then finds no name.
    if (!append)
        xar_resize(&sTable, 0);
    readExtensionFile(file, path);
    // Published only after the whole file has been read, so searches never run over a half-filled
    // batch.
    sTableCount = xar_count(sTable);
    pfa_dispose(&file);
    return 0;
}

int lang_load_default_ext(int append) { return langLoadExtTbl("kdx_i18n.res", append); }

int lang_keyword_to_id(const char* keyword) {
    if (!keyword)
        return -1;
    for (const Keyword& k : kKeywords)
        if (std::strcmp(k.keyword, keyword) == 0)
            return k.id;
    return -1;
}

// ===========================================================================
// 5. Detecting the locale; the C locale
// ===========================================================================

const char* lang_get_locale_env() {
    if (const char* kdxLang = btk_getenv("KDX_LANG")) {
        // Five bytes go to "LANG=", and the test below keeps one more for the terminator, so the
        // snprintf cannot cut the value.
        const int room = static_cast<int>(sizeof sEnvBuffer) - 5;
        // A value too long for the buffer is refused like a blank one.
        if (isBlankName(kdxLang) || static_cast<int>(std::strlen(kdxLang)) >= room) {
            mbs_printf("WANRNING: KDX_LANG=%s is an invalid setting.\n", kdxLang);
        } else {
            std::snprintf(sEnvBuffer, sizeof sEnvBuffer, "LANG=%s", kdxLang);
            btk_putenv(sEnvBuffer);
            // Skips "LANG=": for "LANG=french" the answer points at "french". It lies in a static
            // buffer that a later call may overwrite.
            return sEnvBuffer + 5;
        }
    }
    if (const char* lang = btk_getenv("LANG")) {
        // No record name is this long; answered as blank (the C locale).
        if (!copyBounded(sLangValue, sizeof sLangValue, lang))
            sLangValue[0] = '\0';
        return sLangValue;
    }
    // With neither variable usable, the system's language id serves as a name, such as "0x0411".
    // No fixed row has that form, so a match can come only from an extension file.
    std::snprintf(sEnvBuffer, sizeof sEnvBuffer, "0x%.4x",
                  static_cast<unsigned>(GetUserDefaultLangID()));
    const int r = lang_lookup_name(sEnvBuffer);
    if (r == -1 || r == -2)
        return nullptr;
    // Replaces the number by the language's canonical name, so that LANG and the caller see
    // "japanese" rather than "0x0411".
    copyBounded(sEnvBuffer, sizeof sEnvBuffer, lang_name_by_id(r));
    const btkString assignment = btkString::Format("LANG=%s", sEnvBuffer);
    btk_putenv(assignment.c_str());
    return sEnvBuffer;
}

// Chooses the language and C locale from the environment. The answer is the lookup's result, not
// the language finally set: -1 for an unknown name even if a generic language was chosen, and 0
// when no name was found. Use lang_get_current for the language in force.
int lang_detect_locale() {
    // Setting English first also marks sPresetFlag, so a lang_get_current made during detection
    // answers at once instead of starting detection again.
    lang_set_current(CT_LANG_ENGLISH);
    char defaultName[LANG_NAME_SIZE];
    // The first English row, "usascii" in the built-in table, is used only in upper case for the
    // warning below.
    copyBounded(defaultName, sizeof defaultName, lang_find_entry(CT_LANG_ENGLISH)->name);
    upperAscii(defaultName);
    int r = 0;
    const char* locale = lang_get_locale_env();
    if (locale) {
        if (containsUtf(locale)) {
            // Remembers the UTF name and starts from the C locale; the lookup below still runs and
            // decides the language.
            lang_set_utf_locale(locale);
            btk_setlocale(LC_ALL, "C");
            lang_set_current(CT_LANG_ENGLISH);
        }
        r = lang_lookup_name(locale);
        const bool allowUnsupported = btkHasEnv("ALLOW_UNSUPPORTED_LOCALE");
        if (r == -1) {
            // A name outside the table is still accepted if the C runtime knows it or
            // ALLOW_UNSUPPORTED_LOCALE is set; the session then runs as a generic language.
            if (btk_setlocale(LC_ALL, locale) || allowUnsupported) {
                lang_set_current(lang_generic_type());
            } else {
                lang_set_unsupported_locale(locale);
                btk_setlocale(LC_ALL, "C");
                lang_set_current(CT_LANG_ENGLISH);
            }
        } else if (r == -2 || sForcedC) {
            btk_setlocale(LC_ALL, "C");
            lang_set_current(CT_LANG_ENGLISH);
        } else {
            lang_set_current(r);
            // The table knows the language but the runtime may not know the locale. Then the
            // language goes back to English, so that text handling and the C locale agree.
            if (!btk_setlocale(LC_ALL, locale) && !allowUnsupported) {
                lang_set_unsupported_locale(locale);
                btk_setlocale(LC_ALL, "C");
                lang_set_current(CT_LANG_ENGLISH);
            }
        }
    } else if (get_run_mode() != 0) {
        mbs_printf("\nWARNING: LANG environment is not set. Using default (%s).\n", defaultName);
    }
    // Must come after every LC_ALL call above, since each of them sets the number format too.
    if (sNumericC)
        btk_setlocale(LC_NUMERIC, "C");
    guardedWrite(sLocaleDetermined, 1, "_locale_determined_");
    return r;
}

// Switches to a multibyte language only and answers whether the session can hold its text. Other
// languages give 0 and change nothing.
int lang_switch_c_locale(int lang) {
    const char* name = nullptr;
    switch (lang) {
        case CT_LANG_JAPANESE:
            name = "japanese";
            break;
        case CT_LANG_KOREAN:
            name = "korean";
            break;
        case CT_LANG_CHINESE_TW:
            name = "cht";
            break;
        case CT_LANG_CHINESE_CN:
            name = "chs";
            break;
        case CT_LANG_GENERIC_MB:
            // Counts as success without changing the locale or the current language, since no
            // locale name is listed for it.
            return 1;
        default:
            return 0;
    }
    // Tried before lang_set_current, so a failure leaves the session's language as it was.
    if (!btk_setlocale(LC_ALL, name))
        return 0;
    lang_set_current(lang);
    btk_setlocale(LC_NUMERIC, "C");
    return 1;
}

void lang_reset_c_locale() {
    btk_setlocale(LC_ALL, "C");
    lang_set_current(CT_LANG_ENGLISH);
}

// ===========================================================================
// 6. Generic languages and settings
// ===========================================================================

int lang_generic_type() {
    // The environment is read once and the answer kept; changing the variable later has no effect
    // until lang_reset_for_tests.
    if (!sGenericChecked) {
        guardedWrite(sGenericChecked, 1, "generic_mb_checked");
        const char* value = btk_getenv("CUSTOM_LOCALE_IS_MULTIBYTE");
        if (value) {
            const std::size_t length = std::strlen(value);
            if (length >= 1 && length <= 31 && btk_strcasecmp(value, "true") == 0)
                guardedWrite(sGenericMultibyte, 1, "generic_mb");
        }
    }
    return sGenericMultibyte ? CT_LANG_GENERIC_MB : CT_LANG_GENERIC_SB;
}

int lang_is_generic(int lang) {
    return lang == CT_LANG_GENERIC_MB || lang == CT_LANG_GENERIC_SB ? 1 : 0;
}

// Answers 1 and fills dst only in a generic session with a value of 1 to 31 bytes, so dst needs
// room for 32. On 0 it is left untouched.
int lang_custom_text_dir(char* dst) {
    if (!dst || !lang_is_generic(lang_get_current()))
        return 0;
    const char* value = btk_getenv("CUSTOM_LOCALE_TEXT_DIR");
    if (!value)
        return 0;
    const std::size_t length = std::strlen(value);
    if (length < 1 || length > 31)
        return 0;
    std::memcpy(dst, value, length + 1);
    return 1;
}

void lang_clear_numeric_c() { sNumericC = 0; }
int lang_get_numeric_c() { return sNumericC; }
void lang_set_unsupported_locale(const char* name) { sUnsupportedLocale = name; }
const char* lang_get_unsupported_locale() { return sUnsupportedLocale; }
void lang_set_utf_locale(const char* name) { sUtfLocale = name; }
const char* lang_get_utf_locale() { return sUtfLocale; }

// ===========================================================================
// 7. File language checks and presets
// ===========================================================================

namespace {

// Steps shared by loading and saving: 0 same language or nothing to do,
// 1 switched; *resolved receives the file's language.
int checkFileLanguage(int fileLang, const char* warning, int* resolved, int* cur) {
    *cur = lang_get_current();
    // An id without a table row is taken as the session's own language, which makes the check
    // below answer 0 without a warning.
    if (!lang_is_known(fileLang))
        fileLang = *cur;
    *resolved = fileLang;
    if (fileLang == *cur)
        return 0;
    // An English session can take over a multibyte file's language: a Japanese file sets the
    // "japanese" locale and gives 1. A French file in the same session changes nothing and gives
    // 0.
    if (*cur == CT_LANG_ENGLISH && lang_is_multibyte(fileLang)) {
        const int switched = lang_switch_c_locale(fileLang);
        if (!switched) {
            // Puts an English session firmly back on the C locale after a failed switch, and 0 is
            // answered.
            lang_reset_c_locale();
        }
        return switched;
    }
    // Two different non-English languages only draw the warning; the session keeps its own.
    if (*cur != CT_LANG_ENGLISH && fileLang != CT_LANG_ENGLISH) {
        spg_printf("%s", warning);
        return 0;
    }
    return 0;
}

}  // namespace

int lang_check_file_load(int file_lang) {
    int resolved = 0;
    int cur = 0;
    return checkFileLanguage(file_lang,
                             "Warning:: Loading a non-english file into another non-english "
                             "session\nData integrity is not guaranteed\n",
                             &resolved, &cur);
}

// Does the same check as loading, then records which language the saved file is to carry.
int lang_check_file_save(int file_lang) {
    int resolved = 0;
    int cur = 0;
    const int answer = checkFileLanguage(file_lang,
                                         "Warning:: A non-english file is saved under a "
                                         "non-english session\nData integrity is not "
                                         "guaranteed\n",
                                         &resolved, &cur);
    // cur was read before any switch. A French session saving a German file records French while
    // sKeepSession is set and German otherwise; an English file there always records French. From
    // an English session the file's language is recorded, even just after a switch to it.
    const int record =
        cur != CT_LANG_ENGLISH && (file_lang == CT_LANG_ENGLISH || sKeepSession) ? cur : resolved;
    lang_set_preset(record);
    return answer;
}

int lang_set_preset(int lang) {
    const int previous = sPresetLanguage;
    sPresetLanguage = lang;
    return previous;
}

int lang_get_preset() { return sPresetLanguage; }

int lang_set_keep_session(int flag) {
    const int previous = sKeepSession;
    sKeepSession = flag;
    return previous;
}

int lang_get_keep_session() { return sKeepSession; }

// ===========================================================================
// 8. Language sets
// ===========================================================================

int lang_is_western(int lang) {
    return lang == CT_LANG_FRENCH || lang == CT_LANG_GERMAN || lang == CT_LANG_ITALIAN ||
                   lang == CT_LANG_SPANISH || lang == CT_LANG_PORTUGUESE
               ? 1
               : 0;
}

int lang_is_hebrew(int lang) { return lang == CT_LANG_HEBREW ? 1 : 0; }

int lang_is_hebrew_byte(int byte, int check_session) {
    // Masking lets a sign-extended char be passed: -32 becomes 0xE0, the first letter.
    const int b = byte & 0xFF;
    if (b < 0xE0 || b > 0xFA)
        return 0;
    // Only the value 1 asks for the session test. It comes after the range test, so bytes outside
    // the range never start detection.
    if (check_session == 1 && lang_get_current() != CT_LANG_HEBREW)
        return 0;
    return 1;
}

// The Unicode letters alef to tav, the same 27 letters as bytes 0xE0 to 0xFA; points and other
// marks are outside.
int lang_is_hebrew_unit(int unit) { return unit >= 0x05D0 && unit <= 0x05EA ? 1 : 0; }

// ===========================================================================
// 9. Guards and the tests' reset
// ===========================================================================

void lang_guard_is_japanese() { AddToMTSafeSet("lang_is_japanese"); }
void lang_unguard_is_japanese() { RemoveFromMTSafeSet("lang_is_japanese"); }
// Guards do not block a write: while this name is in the set, lang_set_current reports an error
// and still switches.
void lang_guard_preset_flag() { AddToMTSafeSet("preset_flag"); }
void lang_unguard_preset_flag() { RemoveFromMTSafeSet("preset_flag"); }
void lang_guard_language() { AddToMTSafeSet("language"); }
void lang_unguard_language() { RemoveFromMTSafeSet("language"); }
void lang_guard_locale_determined() { AddToMTSafeSet("_locale_determined_"); }
void lang_unguard_locale_determined() { RemoveFromMTSafeSet("_locale_determined_"); }
void lang_guard_generic_mb_checked() { AddToMTSafeSet("generic_mb_checked"); }
void lang_unguard_generic_mb_checked() { RemoveFromMTSafeSet("generic_mb_checked"); }
void lang_guard_generic_mb() { AddToMTSafeSet("generic_mb"); }
void lang_unguard_generic_mb() { RemoveFromMTSafeSet("generic_mb"); }

// Writes the variables directly, so active guards are not reported, and leaves the set of guarded
// names alone. Environment variables set by earlier calls stay, so a test must clear them itself
// before it detects again.
void lang_reset_for_tests() {
    sLanguage = -1;
    sPresetFlag = 0;
    sLocaleDetermined = 0;
    lang_is_japanese = 0;
    sGenericChecked = 0;
    sGenericMultibyte = 0;
    sKeepSession = 1;
    sPresetLanguage = -1;
    sNumericC = 1;
    sForcedC = 0;
    sUnsupportedLocale = nullptr;
    sUtfLocale = nullptr;
    xar_free(&sTable);
    sTableCount = 0;
    // sLanguage is back to -1, but the base library has to be given a real language, so it starts
    // from English.
    btkLangSetCurrent(CT_LANG_ENGLISH);
    text_reset_language_caches();
}
