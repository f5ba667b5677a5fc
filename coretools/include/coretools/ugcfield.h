#pragma once
// Area ugc: the field writer: one field of a structure being written becomes text of
// the model file (a value, a pointer mark, dimensions, or one element of a
// value list written with run-length items "3*1,4"), as a named line, a
// numbered line (declared once by a field-name line) or an XML entry; the
// modify-value hook; index texts; value records.

#include "coretools/ugc.h"

struct dd_entry;

// Put types.
constexpr int UGC_PUT_POINTER = 1;  // "->" or "NULL"
constexpr int UGC_PUT_VALUE = 2;
constexpr int UGC_PUT_NULL = 3;
constexpr int UGC_PUT_INDEX = 4;
constexpr int UGC_PUT_INDEX2 = 5;
constexpr int UGC_PUT_NULL2 = 6;
constexpr int UGC_PUT_INDEX3 = 7;
// Put modes.
constexpr int UGC_PUT_SINGLE = 0;
constexpr int UGC_PUT_FIRST = 1;
constexpr int UGC_PUT_NEXT = 2;
constexpr int UGC_PUT_LAST = 3;
constexpr int UGC_PUT_SINGLE_XML = 6;

constexpr int UGC_MOD_VALUE_AREA = 4356;  // bytes of the modify-value area

struct ugc_put_request {
    ugc_file* handle;
    int level;
    dd_entry* field;
    const void* value;
    int put_type;
    int put_mode;
    int* column;
    const int* indices;
    int index_count;
};

// What the modify-value hook is given.
struct ugc_mod_value_request {
    int kind;
    int length;
    const char* name;  // prefix and name, or "<no-name>"
    void* value;       // the copy in the modify-value area
    int* answer;       // the hook sets 1 when it changed the value
};
using ugc_mod_value_fn = int (*)(ugc_mod_value_request* request, int zero);

// The result of the last line written, 0 when nothing was written.
int ugc_putfield(ugc_put_request request);
// 1 when the hook changed the value (*value then points into the area).
int ugc_maybe_mod_val(ugc_file* handle, const char* name, int type_bits, const void** value);
// Fetches the modify-value hook once through "KdxIntnotificationGet"; 1
// when one was found.
int ugc_fetch_mod_value_hook(ugc_file* handle);
// "[i]" for the first count + 1 indices (count 0 to 3); the text's end.
char* ugc_index_text(char* out, const int* indices, int count);
// The text after the first blank of line; 1.
int ugc_copy_after_blank(char* out, const char* line);

// A value record: 1 int, 2 double, 3 wide text, 4 bytes.
struct ugc_value {
    int kind;
    int size;
    int int_value;
    double real_value;
    wchar16* text;
    unsigned char* bytes;
};
// 0, or 100 without a record or value pointer (or, for bytes, size).
int ugc_value_get(ugc_value* record, int* kind, int* size, void** value, int copy);
int ugc_value_copy(ugc_value* record, int* kind, int* size, void** value);
// As get without copying; the record is released (its blocks pass to the
// caller).
int ugc_value_take(ugc_value* record, int* kind, int* size, void** value);
