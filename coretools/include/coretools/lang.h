#pragma once
// Area text: the session's language and the C library's locale.
//
// The first lang_get_current detects the language from KDX_LANG,
// LANG or the user's default language id, through a table of locale names
// that the extension file "kdx_i18n.res" can enlarge.
//
// Detection sets the C library's locale (through the base library's
// btk_setlocale), which is process-wide: inside a library that changes the
// host's locale too. The adapter sets it from LANG at start-up anyway.
// LC_NUMERIC is put back to "C" after each detection.
//
// The globals are process-wide and written without a lock; the static
// buffers answered here are shared by all callers.

// The languages. Their numbers are stored in files and settings: never renumber.
enum ct_language : int {
    CT_LANG_ENGLISH = 0,
    CT_LANG_JAPANESE = 1,
    CT_LANG_FRENCH = 2,
    CT_LANG_GERMAN = 3,
    CT_LANG_RUSSIAN = 4,
    CT_LANG_ITALIAN = 5,
    CT_LANG_GENERIC_MB = 6,  // a locale the table does not know, multibyte
    CT_LANG_SPANISH = 7,
    CT_LANG_KOREAN = 8,
    CT_LANG_CHINESE_TW = 9,
    CT_LANG_CHINESE_CN = 10,
    CT_LANG_GENERIC_SB = 11,  // a locale the table does not know, single-byte
    CT_LANG_HEBREW = 12,
    CT_LANG_GREEK = 13,
    CT_LANG_TURKISH = 14,
    CT_LANG_CZECH = 15,
    CT_LANG_POLISH = 16,
    CT_LANG_HUNGARIAN = 17,
    CT_LANG_SLOVENIAN = 18,
    CT_LANG_PORTUGUESE = 19,
    CT_LANG_SLOVAK = 20,
    CT_LANG_COUNT = 21,
    CT_LANG_CURRENT = -1  // as an argument: the session's language
};

// 1 for the Western European languages other than English (French, German,
// Italian, Spanish, Portuguese): one byte per character with accents. English
// is plain ASCII; callers that treat it alike test it beside this.
int lang_is_western(int lang);

constexpr int LANG_NAME_SIZE = 64;

// One locale name and its language; `canonical` 1 marks the name written to
// LANG for the language, 0 an alias.
struct lang_locale_entry {
    char name[LANG_NAME_SIZE];
    int id;
    int canonical;
};

// The flag set while the current language is Japanese.
extern int lang_is_japanese;

int lang_code_page(int lang);  // CT_LANG_CURRENT: the session's language
int lang_is_multibyte(int lang);
void lang_set_is_japanese(int on);
int lang_get_is_japanese();

int lang_get_current();
int lang_set_current(int lang);  // answers the previous language
int lang_get_current_if_determined();
int lang_set_by_id(int lang);
int lang_reset_to_english();
int lang_force_c_locale();
int lang_is_forced_c();

void lang_locale_init();
// The language of a locale name (case-insensitive), -1 unknown, -2 blank.
int lang_lookup_name(const char* name);
// The first record of the language; an empty record for an unknown one.
const lang_locale_entry* lang_find_entry(int lang);
const char* lang_name_by_id(int lang);  // the canonical name, else ""
int lang_is_known(int lang);
// 0 read; -1 not opened; 100 null path. append 0 empties the table first.
int langLoadExtTbl(const char* path, int append);
int lang_load_default_ext(int append);
int lang_keyword_to_id(const char* keyword);

const char* lang_get_locale_env();
int lang_detect_locale();
int lang_switch_c_locale(int lang);
void lang_reset_c_locale();
int lang_generic_type();
int lang_is_generic(int lang);
int lang_custom_text_dir(char* dst);  // dst: room for 32 bytes
void lang_clear_numeric_c();
int lang_get_numeric_c();
void lang_set_unsupported_locale(const char* name);
const char* lang_get_unsupported_locale();
void lang_set_utf_locale(const char* name);
const char* lang_get_utf_locale();

int lang_check_file_load(int file_lang);
int lang_check_file_save(int file_lang);
int lang_set_preset(int lang);
int lang_get_preset();
int lang_set_keep_session(int flag);
int lang_get_keep_session();

int lang_is_hebrew(int lang);
int lang_is_hebrew_byte(int byte, int check_session);
int lang_is_hebrew_unit(int unit);

void lang_guard_is_japanese();
void lang_unguard_is_japanese();
void lang_guard_preset_flag();
void lang_unguard_preset_flag();
void lang_guard_language();
void lang_unguard_language();
void lang_guard_locale_determined();
void lang_unguard_locale_determined();
void lang_guard_generic_mb_checked();
void lang_unguard_generic_mb_checked();
void lang_guard_generic_mb();
void lang_unguard_generic_mb();

// Test seam: forgets the detection, the table and the cached answers, as in
// a fresh process.
void lang_reset_for_tests();
