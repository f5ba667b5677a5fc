#pragma once
// Area ugc: values of structure members: one typed value as text and back
// (integers, reals in decimal or as hexadecimal bit patterns, texts
// transcoded between the file's and the process's encodings), the handle's
// transcoding decision, field numbers and the field-name table shared by the
// line forms and the compact encoding, and the compact binary encoding
// ("ugc22") of structure data inside binary parts.
//
// Divisions: 1. text forms of values; 2. transcoding; 3. field numbers and
// names; 4. the compact encoding.
//
// Reals in hexadecimal lines and in the compact form are written exactly:
// a short form is used only where it reads back to the same bits, else the
// longer form every reader decodes. The handle decides which lines, a tag's
// lines too: hex_doubles 1 (hexadecimal) or 0 (decimal), the exact_doubles
// an output open is given (0 under the run modes no-exact-doubles and
// no-field-mode, save for types 1 and 2 with meta files), the header's for
// a file opened to read or edit, 0 in ugc_write_struct_to_file; a tag
// inserted through a handle opened with exact doubles off is written in
// decimal lines.
// Kept lossy on purpose: magnitudes below 1e-30 are written 0 (-0 too) in
// every form, and the compact form writes 1e-30 itself (either sign) 0 as
// well, where hexadecimal lines write it exactly (the compact writer tests
// "<=", the line writers "<"; stored files keep that); above 1e30 as 1e30
// in hexadecimal lines, compact floats below 1e-15 as 0. Decimal lines are
// not exact: fifteen digits past the point ("%.15f", its trailing zeros
// dropped: 1/3 reads back 0.333333333333333, a magnitude below 5e-16 a zero
// of its sign), "%e" with six digits past 9.9e30 (DBL_MAX reads back
// 1.797693e308), and not clamped (5e30 reads back as written).
//
// Reading the compact encoding never goes past the data or past a
// destination: a format error sets the handle's status to 99 and leaves the
// primitives by one path, the exception `ugc_format_error`, which the
// structure reader's protection turns into its status. Write-side reports go
// on writing.

#include "coretools/ugc.h"

#include <cstdint>
#include <exception>

struct dd_entry;

// ===========================================================================
// 1. Text forms of values
// ===========================================================================

constexpr int UGC_CONV_TO_FILE = 0;           // ugc_conv_strcpy: process -> file
constexpr int UGC_CONV_FROM_FILE = 1;         // file -> process
constexpr int UGC_CONV_TEXT_SIZE = 1600;      // room of ugc_conv_strcpy's destination
constexpr int UGC_CONV_SCRATCH_SIZE = 4096;   // narrow scratch text of the conversions
constexpr int UGC_HEX_TEXT_SIZE = 18;         // room for any hexadecimal form
constexpr double UGC_REAL_ZERO = 1e-30;       // smaller magnitudes are written 0
constexpr double UGC_REAL_CLAMP = 1e30;       // larger magnitudes are written as this
constexpr double UGC_REAL_EXP_FORM = 9.9e30;  // decimal reals above it take "%e"

// The text form of a value into text (room for UGC_VALUE_TEXT_SIZE bytes; a
// longer text is cut there). Also the integer (kinds 1, 5, 7, 8, 9, 11), the
// real after the zero rule (kind 2) and the comparison kind of the array
// runs. 1, or 0 for kind 0 and kinds 12 to 15 ("Bad type.").
int ugc_format(ugc_file* handle, char* text, int type_bits, const void* value, int* int_value,
               double* real_value, int* compare_kind);
// A value from its text into out; 1/0. capacity bounds text kinds held in
// the record (bytes for narrow, units for wide; 0: UGC_CONV_TEXT_SIZE bytes,
// UGC_CONV_SCRATCH_SIZE / 2 units): a longer text is cut and, unless the
// member has DD_FIT_WSTRING (then user_value becomes 1), fails as a format
// error.
int ugc_scan_value(ugc_file* handle, const char* text, int type_bits, void* out, int capacity = 0);

// Hexadecimal bit patterns (exact doubles). text needs UGC_HEX_TEXT_SIZE
// bytes. Readers: 1, or 0 when the text holds a point (it is decimal).
int ugc_double_to_hex(double value, char* text);
int ugc_float_to_hex(float value, char* text);
int ugc_hex_to_double(const char* text, double* out);
int ugc_hex_to_float(const char* text, float* out);

// Files always carry the point: remembers the C locale's decimal point when
// it is another character. Call before threads use the container.
void ugc_setup_numeric_locale();

// Copies one typed value between two records; 1/0.
int ugc_copy_field(ugc_file* handle, const void* src, const dd_entry* member, void* dst);

// ===========================================================================
// 2. Transcoding
// ===========================================================================

// 1 when texts are written as Unicode (the override, else UGC_WRITE_UNICODE
// or the base library's Unicode mode, for versions above 1401).
int ugc_write_unicode(ugc_file* handle);
// The handle's decision (once): the file's and the process's encodings, and
// the converters when they differ and one of them is UTF-8 (or when
// UGC_ALWAYS_TRANSCODE is set).
void ugc_setup_transcoding(ugc_file* handle, int language, int unicode, int writing);
// Releases the converters and the method tables (ugc_free).
void ugc_release_transcoding(ugc_file* handle);

// dst has room for UGC_CONV_TEXT_SIZE bytes.
void ugc_conv_strcpy(ugc_file* handle, char* dst, const char* src, int direction);
// A copy from the handle's pool, transcoded from the file's encoding.
void ugc_conv_make_scopy(ugc_file* handle, char** out, const char* src);
// Between a file text and a wide text; dst has room for capacity units (0:
// UGC_CONV_SCRATCH_SIZE / 2), the narrow dst for UGC_CONV_SCRATCH_SIZE bytes.
// 1, or 0 when the text was cut (at its last whole character that fits; a
// wide text's lone surrogate unit is written as U+FFFD).
int ugc_conv_to_wcs(ugc_file* handle, wchar16* dst, const char* src, int capacity = 0);
int ugc_conv_wcs_to_file(ugc_file* handle, char* dst, const wchar16* src);

// ===========================================================================
// 3. Field numbers and names
// ===========================================================================

constexpr int UGC_FIELD_PAGE_ROWS = 4096;
constexpr int UGC_FIELD_NAME_MAX = 35;  // characters of a name and of its "(" part
constexpr int UGC_MAX_FIELD_NUMBER = UGC_ID_PAGES * UGC_FIELD_PAGE_ROWS - 1;

// One declared field name of the file being read.
struct ugc_field_name_row {
    char name[UGC_FIELD_NAME_MAX + 1];
    char type_text[UGC_FIELD_NAME_MAX + 1];  // from its "("; empty when none
    int32_t cache[3];                        // the structure reader's
};

// 1 when the field's number is valid for the current write generation, 0
// when a new one was given; the number in *number.
int ugc_field_number(ugc_file* handle, dd_entry* field, int* number);
// The last number given; the counter becomes 0.
int ugc_reset_field_numbers(ugc_file* handle);
// Registers the name (and "(" part) of a field-name line under number; 1, or
// 0 when the name or its "(" part is too long or the number lies outside the
// 100 pages (a format error).
int ugc_register_field_name(ugc_file* handle, int number, const char* line);
// The registered row, or null.
ugc_field_name_row* ugc_field_name_row_of(ugc_file* handle, int number);
// Writes the field's compact header (declarator, levels up, number) for a
// field at level; the field's number.
int ugc_compact_field_header(ugc_file* handle, int level, dd_entry* field);
// Releases the field-name pages and the per-prefix numbers (ugc_free).
void ugc_release_field_names(ugc_file* handle);

// ===========================================================================
// 4. The compact encoding
// ===========================================================================

enum ugc22_code : unsigned char {
    UGC22C_DECLARATOR = 224,
    UGC22C_NULL_PTR = 225,
    UGC22C_STRUCT = 226,
    UGC22C_POINTER = 227,
    UGC22C_REPEAT1 = 228,
    UGC22C_REPEAT2 = 229,
    UGC22C_REPEAT3 = 230,
    UGC22C_REPEAT = 231,
    UGC22C_ESCAPE = 232,
    UGC22C_BYTES3 = 234,
    UGC22C_BYTES4 = 235,
    UGC22C_REAL7 = 236,
    UGC22C_REAL8 = 237,
    UGC22C_REAL_REPEAT = 238,
    UGC22C_UP = 240,  // 240..243 up 0..3; 244 count follows
    UGC22C_UP_N = 244,
    UGC22C_NEG = 245,
    UGC22C_MINUS_ONE = 246,
    UGC22C_FIELD = 247,
    UGC22C_DIMS1 = 248,
    UGC22C_DIMS2 = 249,
    UGC22C_DIMSN = 250,
    UGC22C_NO_DIMS = 251,
    UGC22C_DIM0 = 252,
};

// A format error of the compact encoding while reading (the handle's status
// is 99).
class ugc_format_error : public std::exception {
public:
    explicit ugc_format_error(const char* message) : mMessage(message) {}
    const char* what() const noexcept override { return mMessage; }

private:
    const char* mMessage;
};

// One row of a method table: how a value kind travels.
struct ugc22_method {
    int type;
    // Writes the value at value (a buffer of length elements for strings;
    // 0: unknown); 1, or 0 when refused.
    int (*write)(ugc_file* handle, const void* value, int length);
    int (*equal)(const void* a, const void* b);  // null: never repeats
    // Reads a value into dst (a buffer of length elements, or a pointer slot
    // for the allocating readers); throws ugc_format_error.
    void (*read)(ugc_file* handle, void* dst, int length, uint32_t flags);
    int size;
};
constexpr int UGC22_METHOD_ROWS = 12;

// What a field number remembers: its type, the predictions of what follows
// it, and the array state last written or read.
struct ugc22_declarator {
    int32_t type;
    int32_t next_number;
    int32_t next_up;
    int32_t dims[4];
    int32_t dim_count;
};

// The real-number dictionaries, once per process (the first handle).
void ugc22_init_real_tables();
// The handle's two method tables by its transcoding decision.
void ugc_setup_type_tables(ugc_file* handle);

// Starts a top-level structure: declarators, depth and predictions reset.
void ugc22_begin_struct(ugc_file* handle);

// Primitives (big-endian; writers flush past bin_refill, readers refill).
void ugc22_write_unsigned_int(ugc_file* handle, uint32_t value);
uint32_t ugc22_read_unsigned_int(ugc_file* handle);
void ugc22_write_signed_int(ugc_file* handle, int32_t value);
int32_t ugc22_read_signed_int(ugc_file* handle);
void ugc22_write_char(ugc_file* handle, unsigned char value);
unsigned char ugc22_read_char(ugc_file* handle);
void ugc22_write_double(ugc_file* handle, double value);
double ugc22_read_double(ugc_file* handle);
void ugc22_write_float(ugc_file* handle, float value);
float ugc22_read_float(ugc_file* handle);
void ugc22_write_repeat(ugc_file* handle, int count);
void ugc22_write_level_change(ugc_file* handle, int levels);

// count values of the member's type code (pointer rows with DD_POINTER);
// string_length: the elements of each string buffer. 1, or 0 when the type
// has no compact form.
int ugc22_write_data(ugc_file* handle, const void* value, uint32_t flags, int count,
                     int string_length);
// The inverse. A repeat still pending after count values is handed back
// through pending_source / pending_count when given (a chunked array goes
// on with it), else it is a format error.
void ugc22_read_data(ugc_file* handle, uint32_t flags, void* dst, int count, int string_length,
                     const void** pending_source, int* pending_count);
void ugc22_skip_data(ugc_file* handle, int type_code, int count);

// The next field header (decoded once until header_read is cleared): the
// field number; the levels left in handle->up_slot.
int ugc22_read_field_id(ugc_file* handle);
// Array state after an array field's header: dims up to the first 0.
void ugc22_write_change_array(ugc_file* handle, int number, const int* dims);
// Applies a state change if one follows; the state's dimensions into dims[4]
// (zero-terminated); the count.
int ugc22_read_arr_change(ugc_file* handle, int number, int* dims);
// The declarator record of a field number (null when none).
ugc22_declarator* ugc22_declarator_of(ugc_file* handle, int number);
// A control code (structure marker) written as it is.
void ugc22_put_code(ugc_file* handle, int code);
// The next byte of the data (refilling), -1 at the end; ugc22_take_code
// consumes it (a format error at the end).
int ugc22_peek_code(ugc_file* handle);
int ugc22_take_code(ugc_file* handle);
// Raises the format error (status 99, traced) that ends a protected read.
[[noreturn]] void ugc22_format_error(ugc_file* handle, const char* message);
