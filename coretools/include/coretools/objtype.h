#pragma once
// Area runtime: the object-type table: what kind of object a file holds, by id, with its
// extension, description, name limit, mode, name list, icon, container type
// and flags; look-ups by id (binary search with a one-entry cache), by
// extension, description and mode. An id the table does not hold reads as
// the catch-all row (id -1, "All File").
//
// No lock guards the table: the indexes are built once on first use, and
// only obj_type_set_ext_description changes rows afterwards.

#include "coretools/cttypes.h"

struct obj_type_record {
    int id;
    const char* extension;  // upper case, without the dot; may be empty
    const char* description;
    int name_max_len;
    int mode;                // -1 none
    int namelist_id;         // -1 none
    const char* image_name;  // may be null
    int ugc_type;            // 0 none
    unsigned flags;
    int ext_owner;  // filled at run time
};

// Flag bits.
constexpr unsigned OBJ_TYPE_NATIVE = 0x1;
constexpr unsigned OBJ_TYPE_ANY_NAME_CHARS = 0x2;
constexpr unsigned OBJ_TYPE_FOREIGN = 0x4;
constexpr unsigned OBJ_TYPE_FLAG_08 = 0x8;
constexpr unsigned OBJ_TYPE_EXT_ALLOCATED = 0x10;
constexpr unsigned OBJ_TYPE_OWN_IDENTITY = 0x20;
constexpr unsigned OBJ_TYPE_FLAG_40 = 0x40;
constexpr unsigned OBJ_TYPE_FLAG_80 = 0x80;
constexpr unsigned OBJ_TYPE_SOLID = 0x100;
constexpr unsigned OBJ_TYPE_INSTANCES = 0x200;
constexpr unsigned OBJ_TYPE_DESC_ALLOCATED = 0x400;

constexpr int OBJ_TYPE_NOT_FOUND = -2;

const obj_type_record* obj_type_get_record(int type);
int obj_type_find_by_ext(const char* ext);  // any case; -2 none, -1 for ""
int obj_type_find_by_ext_w(const wchar16* ext);
int obj_type_ext_is_known_w(const wchar16* ext);
int obj_type_find_by_description(const char* description);  // any case; -1 none
int obj_type_find_by_mode(int mode);                        // -1 none

const char* obj_type_get_ext(int type);  // never null
const char* obj_type_get_description(int type);
int obj_type_get_name_max_len(int type);
int obj_type_get_mode(int type);
int obj_type_get_namelist_id(int type);
int obj_type_get_ugc_type(int type);
int obj_type_is_known(int type);
int obj_type_is_non_native(int type);
int obj_type_allows_any_name_chars(int type);  // the masked bits
int obj_type_is_foreign(int type);
int obj_type_test_flag_08(int type);
int obj_type_has_own_identity(int type);
int obj_type_test_flag_40(int type);
int obj_type_test_flag_80(int type);
int obj_type_is_solid_model(int type);
int obj_type_allows_instances(int type);

// One static buffer, overwritten by the next call.
const wchar16* obj_type_get_ext_w(int type);
int obj_type_copy_ext_w(int type, wchar16* out);
// "*.EXT*" for one type, "*{.EXT1,.EXT2}*" otherwise; overwritten by the
// next call.
const char* obj_type_filter_pattern(const int* types, int count);
int obj_type_ext_pattern(int type, char* out, int short_form);  // "*.ext*"
int obj_type_ext_pattern_w(int type, wchar16* out, int size);

const char* obj_type_get_image_name(int type, int use_default);
using obj_type_image_fn = int (*)(int type, const char* image, const char* description, void* user);
int obj_type_for_each_image(obj_type_image_fn fn, void* user);

int obj_type_get_ext_owner(int type);
// *out := a new expandable array of the foreign types (free with xar_free);
// the count, or -1 for a null out.
int obj_type_get_foreign_types(int** out);
int obj_type_is_feldrun_app_type(int type);
int obj_type_image_list(int category, const int** list_out, int* count_out);  // 0, or 100

int obj_type_set_ext_description(int type, const char* ext, const char* description,
                                 int clear_flag_80);  // 0

int obj_type_verify_namelist_ids(int (*namelist_of)(int type));  // 1
int obj_type_verify_ugc_types(int (*ugc_type_of)(int type));     // 1
