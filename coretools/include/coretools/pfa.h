#pragma once
// Area pfa: the file access layer and its file handle `pfa`.
//
// Every file, directory and stream the core touches is named by one handle:
// the name as one text split into six fields, the object type and version the
// name denotes, the location type that decides how the name is read and
// reached (pfaloc.h), the open stream and data that other layers attach.
//
//   1. the record, its flags and the layer's status codes
//   2. handles: allocation, release, queries, dump
//   3. name fields: the field engine and handle copies
//   3b. names: parsing, setters and formatting
//   4. thin location operations
//   5. host callbacks, workspace roots, alternate model name, events
//   6. operations of other modules that these call
//   7. content hints, instances, neutral data, stream delegation, compressed
//      copies and model-file line ends
//
// A handle belongs to one thread at a time; nothing here locks a handle.

#include "coretools/cttypes.h"
#include "coretools/handleowner.h"
#include "coretools/notify.h"
#include "coretools/ptime.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct btkMemMgr;

// ===========================================================================
// 1. The record
// ===========================================================================

constexpr uint16_t PFA_MAGIC = 0x886A;  // a live record; 0 once released
constexpr int PFA_TEXT_CAP = 260;       // the name text's bytes with its NUL
constexpr int PFA_FIELDS = 6;

// Name fields, in text order. Which of the three location fields holds the
// host, the device and the path is the location type's choice.
enum pfa_field : int {
    PFA_LOC1 = 0,
    PFA_LOC2 = 1,
    PFA_LOC3 = 2,
    PFA_NAME = 3,
    PFA_EXT = 4,
    PFA_PRIVATE = 5,  // text after a '|' in a name
};

// Object types of the layer beside those of the object-type table.
constexpr int PFA_TYPE_UNSET = -4;    // not yet derived from the name
constexpr int PFA_TYPE_DIR = -5;      // a directory
constexpr int PFA_TYPE_UNNAMED = -6;  // no known type, or one whose naming rules it breaks
// Two types of the object-type table a caller tests by number: the instances
// of a generic model ("INST_ASSEMBLY", "INST_PART").
constexpr int PFA_TYPE_INST_ASSEMBLY = 10016;
constexpr int PFA_TYPE_INST_PART = 10017;

// Flag bits.
constexpr int PFA_F_REMOTE = 0x2;            // cached remote-mount answer (with 0x8000)
constexpr int PFA_F_OPEN = 0x100;            // the stream is open
constexpr int PFA_F_BORROWED = 0x200;        // directory stream borrowed from the cache
constexpr int PFA_F_LENT = 0x400;            // cache entry whose stream is lent out
constexpr int PFA_F_REMOTE_COUNTED = 0x800;  // counted among the open remote files
constexpr int PFA_F_MARK = 0x1000;           // free for the caller; no meaning here
constexpr int PFA_F_INSTANCE = 0x2000;       // a model-instance name: cannot be opened
constexpr int PFA_F_FROM_LISTING = 0x4000;   // named by a listing: keep its letter case
constexpr int PFA_F_REMOTE_KNOWN = 0x8000;   // PFA_F_REMOTE holds a valid answer
constexpr int PFA_F_SUBSTITUTE = 0x10000;    // the stream's handle is another open pfa
constexpr int PFA_F_HIDDEN = 0x20000;        // listed as hidden

// Status codes of the layer.
enum pfa_status : int {
    PFA_E_NO_ERROR = 0,
    PFA_E_ERROR = 1,
    PFA_E_NOT_FOUND = 2,
    PFA_E_CANT_OPEN = 3,
    PFA_E_INVALID_NAME = 4,
    PFA_E_QUIT = 5,  // also end of file
    PFA_E_NO_SPACE = 6,
    PFA_E_NO_ACCESS = 7,
    PFA_E_NOT_ALLOWED = 8,
    PFA_E_INVALID_INPUT = 9,
    PFA_E_INACTIVE = 10,
    PFA_E_NOT_VALID = 11,
    PFA_E_EXIST = 12,
    PFA_E_CANT_WRITE = 13,
    PFA_E_ROOT_DIR = 14,
    PFA_E_NET_TROUBLE = 15,
    PFA_E_OUT_OF_MEMORY = 16,
    PFA_E_ABORTED = 17,
    PFA_E_TOO_MANY_OPEN = 18,
    PFA_E_NOT_CACHABLE = 19,
};
constexpr int PFA_E_NO_STREAM = 21;  // a stream method on a handle without a stream

// The per-open record, owned by the handle while it is open; fresh records
// read as zero. Text passes between the file's encoding and the program's
// through a pivot of UTF-16 units.
struct pfa_stream {
    intptr_t handle;      // the location's open file or directory; with
                          // PFA_F_SUBSTITUTE the substitute pfa*
    void* converter_in;   // file converter: the file's encoding and UTF-16
    void* converter_out;  // program converter: the program's encoding and UTF-16
    int transcoding;      // decided: the stream's encoding is settled
    int found_encoding;   // the settled file encoding; -3 bytes pass unchanged
    int binary;           // a binary stream
    int last_op;          // 15 positioned, 18 reading, 21 writing
    int text_start;       // length of the byte-order mark starting the file
    int64_t base_offset;  // file offset of the byte the pivot continues from
    char16_t* pivot;      // PFA_PIVOT_UNITS units, for reading
    int32_t* offsets;     // per pivot unit: the file offset of its character
    int pivot_read;       // next unit to deliver
    int pivot_write;      // end of the converted units
    int at_end;           // the file has been read to its end
    int leftover_len;     // converted bytes that did not fit the caller
    int leftover_pos;
    int64_t leftover_offset;  // file offset of the character they belong to
    char leftover[16];
    char* raw;  // PFA_READ_AHEAD bytes read from the file, not yet converted
    int raw_pos;
    int raw_len;
};
constexpr int PFA_PIVOT_UNITS = 1025;
constexpr int PFA_READ_AHEAD = 32768;

struct pfa {
    uint16_t magic;                 // PFA_MAGIC while live
    uint16_t origin;                // where the record came from (kept by every reset)
    char text[PFA_TEXT_CAP];        // the six fields one after another, NUL-terminated
    int16_t bounds[PFA_FIELDS][2];  // {start, end} of each field in text
    int32_t obj_type;               // object-type table id or PFA_TYPE_*
    int16_t version;                // 0 none; negative counts back from the newest
    int32_t flags;                  // PFA_F_*
    int32_t encoding;               // requested stream encoding; -4 unset, -3 none
    int32_t loc_type;               // location type 0..14; 0 is read as 1
    pfa_stream* stream;             // the open stream, or null
    data_slot* attachments;         // keyed attachments of other layers
};

// ===========================================================================
// 2. Handles
// ===========================================================================

int pfa_alloc_kdx_file(pfa** out);  // first call sets the layer up; 11, 6, 0
int pfa_recycle_kdx_file(pfa** p);  // back to the initial state (allocates a null *p)
int pfa_free_kdx_file(pfa** p);     // refuses open handles (8) and the current directory (9)
int pfa_dispose(pfa** p);           // close when open, then free
// pfa_free_kdx_file of a non-null record; nothing (and no trace) for null.
inline int pfa_free_record(pfa** p) { return p && *p ? pfa_free_kdx_file(p) : 0; }
int pfa_clear(pfa* handle);         // drops location data and attachments, clears the magic
void pfa_init_record(pfa* handle);  // the initial state, for records on the stack
pfa* pfa_dup(const pfa* handle);    // a closed copy with copies of the attachments

// Owns a handle for one scope (handleowner.h): pfa_dispose (closed first
// when open) unless another disposer is named; a record that is never opened
// frees with pfa_free_record, or with pfa_free_kdx_file where a null one is
// traced. address() gives the `pfa**` the layer's calls take.
using PfaHandle = coretools::HandleOwner<pfa, pfa_dispose>;

int pfa_is_valid(const pfa* handle);
int pfa_is_open(const pfa* handle);
int pfa_is_dir(const pfa* handle);
int pfa_is_location_type(const pfa* handle, int type);
int pfa_get_obj_type(const pfa* handle);  // -1 invalid
int pfa_get_version(const pfa* handle);   // -1 invalid
int pfa_get_encode(const pfa* handle);    // -1 invalid

// Flag accessors; 0 for an invalid handle. The setters answer the old bit.
int pfa_is_instance(const pfa* handle);
int pfa_put_instance_flag(pfa* handle, int on);
int pfa_is_hidden(const pfa* handle);
int pfa_put_hidden_flag(pfa* handle, int on);
int pfa_has_mark_flag(const pfa* handle);
int pfa_put_mark_flag(pfa* handle, int on);
int pfa_remote_mounted_cached(const pfa* handle);
int pfa_put_remote_mounted(pfa* handle, int on);  // 1
int pfa_is_remote_mounted(const pfa* handle);     // cached, else the location's answer (-1 none)

intptr_t* pfa_attachment_slot(const pfa* handle, int kind, int create);
const char* pfa_error_name(int code);
int pfa_dump(const pfa* handle, const pfa* current_dir);
int pfa_mem_debug(const pfa* handle, int allocating);  // 0

// ===========================================================================
// 3. Name fields
// ===========================================================================

// Replaces old_len bytes at pos in text by src[src_start, src_end); 1 done, 0
// refused (text unchanged). Negative src_start: 0; negative src_len: strlen;
// negative src_end: src_len; null or negative *text_len: strlen(text).
int text_replace_span(const char* src, int src_start, int src_end, int src_len, char* text, int pos,
                      int old_len, short* text_len, int cap);
int pfa_text_append(const char* src, char* text, short* text_len);  // 1 ok, 0 too long

int pfa_field_length(const pfa* handle, int field);
int pfa_field_nonempty(const pfa* handle, int field);
int pfa_has_location(const pfa* handle, int* loc_type);
int pfa_field_first_char(const pfa* handle, int field, char* out);  // 11, 2 empty, 0
int pfa_field_last_char(const pfa* handle, int field, char* out);
int pfa_get_field_n(const pfa* handle, int field, char* out, short* out_len, int cap);
int pfa_get_field_lower(const pfa* handle, int field, char* out, short* out_len, int cap,
                        int lower);
int pfa_get_field(const pfa* handle, int field, char* out, int cap);
int pfa_split_name_fields(const pfa* handle, char loc1[32], char loc2[32], char loc3[260],
                          char name[32], char ext[4]);
void pfa_get_location_indexes(const pfa* handle, int* host_idx, int* device_idx, int* path_idx);

int pfa_field_compare(const pfa* handle, int field, const char* str, int len);
int pfa_field_compare_nocase(const pfa* handle, int field, const char* str, int len);
int pfa_field_compare_pfa(const pfa* a, const pfa* b, int field);
int pfa_field_compare_pfa_nocase(const pfa* a, const pfa* b, int field);
int pfa_field_is_prefix(const pfa* a, const pfa* b, int field);
int text_rfind_char(const char* text, int lo, int hi, int ch);
int text_last_component(const char* text, int start, int end, int sep, short* comp_start,
                        short* comp_end);
int pfa_field_last_component(const pfa* handle, int field, int sep, short* comp_start,
                             short* comp_end);
int pfa_field_last_component_copy(const pfa* handle, int field, int sep, char* out);

int pfa_put_field_n(pfa* handle, int field, const char* str, int len, int drop_attachments);
int pfa_put_field(pfa* handle, int field, const char* str);
int pfa_field_append(pfa* handle, int field, const char* str);  // 1 too long, else 0
int pfa_field_append_char(pfa* handle, int field, int ch);
int pfa_copy_field(const pfa* src, pfa* dst, int field);
int pfa_copy_location(const pfa* src, pfa* dst);
int pfa_put_name_fields(pfa* handle, const char* loc1, const char* loc2, const char* loc3,
                        const char* name, const char* ext);

int pfa_copy(const pfa* src, pfa* dst);  // a closed copy; attachments through their callbacks

// ===========================================================================
// 3b. Names: parsing, setters and formatting
// ===========================================================================

// Parts of a name for the formatters' masks.
constexpr int PFA_PART_HOST = 1;
constexpr int PFA_PART_DEVICE = 2;
constexpr int PFA_PART_PATH = 4;
constexpr int PFA_PART_NAME = 8;
constexpr int PFA_PART_EXT = 16;
constexpr int PFA_PART_VERSION = 32;
constexpr int PFA_PART_PRIVATE = 64;
constexpr int PFA_PART_ALL = 127;

// The narrow (UTF-8) form of a wide name in out (260 bytes); 0 when it
// cannot be converted or does not fit.
int pfa_narrow_name(const wchar16* name, char* out);
pfa* pfa_new_from_name(const char* name);
pfa* pfa_new_from_wide_name(const wchar16* name);
pfa* pfa_new_dir_from_name(const char* path);

pfa* pfa_new_from_name_rel(const pfa* base, const char* name);
pfa* pfa_new_from_wide_name_rel(const pfa* base, const wchar16* name);
pfa* pfa_new_dir_from_wide_name(const wchar16* path);

// dir_hint: 1 a directory, 0 a file, -1 ask the location. A relative name
// is joined to `base` (or to its folder when base names a file).
int pfa_put_full_name_low(pfa* handle, const pfa* base, const char* name, int dir_hint);
int pfa_put_full_name(pfa* handle, const char* name);
int pfa_put_full_name_rel(pfa* handle, const pfa* base, const char* name);
// The raw parser: loc_type -1 any registered type claims the location, a
// type only that one, 0 keeps the handle's type and takes no location part.
int pfa_parse_name_low(pfa* handle, int loc_type, const char* text, int dir_hint, int check_case);
int pfa_parse_name(pfa* handle, int loc_type, const char* name);
int pfa_parse_name_ex(pfa* handle, int loc_type, const char* name, int dir_hint, int check_case);
int pfa_claim_location(pfa* handle, const char* text, int* consumed, int loc_type);
int pfa_expand_env_vars(const char* src, char* dst, int dst_size);  // 1, or 0 when it does not fit
int pfa_expand_home(const char* src, char* dst, int dst_size);      // 1 / 0
int pfa_parse_version_suffix(const char* text);  // the version, or 0 when the text is none

int pfa_derive_obj_type(pfa* handle);
int pfa_derive_obj_type_low(pfa* handle, int dir_hint, int parsed_type);
int pfa_derive_type_from_ext(pfa* handle, int name_length, int strict);
int pfa_dir_to_file_name(pfa* handle, int new_type);

int pfa_put_name(pfa* handle, const char* name);
int pfa_put_wide_name(pfa* handle, const wchar16* name);
int pfa_put_ext(pfa* handle, const char* ext);
int pfa_put_obj_type(pfa* handle, int type);
int pfa_put_obj_type_low(pfa* handle, int type, int lower);
int pfa_put_obj_type_keep_ext(pfa* handle, int type);
int pfa_put_version(pfa* handle, int version);
int pfa_put_location_string(pfa* handle, const char* location, int loc_type);
int pfa_put_location_type(pfa* handle, int type);
int pfa_put_host(pfa* handle, const char* host);
int pfa_put_device(pfa* handle, const char* device);
int pfa_put_path(pfa* handle, const char* path);

int pfa_names_in_lower_case(const pfa* handle);
int pfa_get_full_name_low(const pfa* handle, char* out, int lower, int mask);
int pfa_get_full_name(const pfa* handle, char* out);
int pfa_get_full_name_case(const pfa* handle, char* out, int lower);
int pfa_get_file_name_mixed_case(const pfa* handle, int mask, char* out, int lower);
int pfa_get_file_name(const pfa* handle, int mask, char* out);
int pfa_get_neutral_full_name(const pfa* handle, char* out);
int pfa_get_dir_text(const pfa* handle, char* out);
int pfa_get_location_string(const pfa* handle, char* out, int* loc_type);
int pfa_get_neutral_location(const pfa* handle, char* out, int* loc_type);
int pfa_get_host(const pfa* handle, char* out);    // 32 bytes
int pfa_get_device(const pfa* handle, char* out);  // 32 bytes
int pfa_get_path(const pfa* handle, char* out);    // the operating-system folder path
int pfa_get_name(const pfa* handle, char* out);
int pfa_get_extension(const pfa* handle, char* out);
int pfa_lowercase_name(pfa* handle);
int pfa_is_absolute(const pfa* handle);
int pfa_fold_dot_dot(char* path);  // folds "dir/.." pairs in place

// Relative names and the directories of a handle.
int pfa_join_location(const pfa* dir, pfa* out, const char* relative);
int pfa_rebase_location(const pfa* dir, pfa* h);
int pfa_resolve_relative_dir(const pfa* base_dir, const pfa* src_dir, pfa* dst);
int pfa_resolve_relative(const pfa* base_dir, const pfa* src, pfa* dst);
int pfa_dir_join(const pfa* dir, const char* relative, pfa* out);
int pfa_get_dir_of(const pfa* h, pfa* dir);
pfa* pfa_new_dir_of(const pfa* h);
pfa* pfa_new_containing_dir(const pfa* h);
pfa* pfa_new_parent_dir(const pfa* h);
int pfa_get_parent_dir(const pfa* src, pfa* dst);  // 14 above the top
int pfa_subdir_relative(pfa* outer, const pfa* inner, pfa* out);
// The path from a directory to a name ("../d/", "./b/x.prt"); 4 and the
// target's full name when they share no location.
int pfa_generate_relative_path(const pfa* from_dir, const pfa* to, char* out);
int pfa_same_location(const pfa* a, const pfa* b);
int pfa_compare(const pfa* a, const pfa* b);

// Wide forms; the getters empty their output on error.
struct pfa_wide_name_parts {
    wchar16 name[80];
    wchar16 extension[10];
    wchar16 path[260];
    wchar16 device[20];
    wchar16 host[80];
    int32_t version;
};
int pfa_get_full_wide_name(const pfa* handle, wchar16* out);
int pfa_get_wide_file_name(const pfa* handle, int mask, wchar16* out);
int pfa_get_wide_name(const pfa* handle, wchar16* out);
int pfa_get_wide_extension(const pfa* handle, wchar16* out);
int pfa_get_wide_location_string(const pfa* handle, wchar16* out, int* loc_type);
int pfa_put_wide_ext(pfa* handle, const wchar16* ext);
int pfa_put_wide_location_string(pfa* handle, const wchar16* location, int loc_type);
// Every output optional; 9 for a null name or one that does not fit.
int pfa_split_wide_name(const wchar16* name, wchar16* loc, int* loc_type, wchar16* base,
                        wchar16* ext, int* version);
int pfa_wide_name_is_relative(const wchar16* name);
// 1: out is a copy of in; 9 (out emptied) for a name that does not fit in 260 units.
int pfa_lowercase_wide_name(const wchar16* in, wchar16* out);
int pfa_to_wide_name_parts(const pfa* handle, pfa_wide_name_parts* parts);
int pfa_from_wide_name_parts(const pfa_wide_name_parts* parts, pfa* handle);
int pfa_copy_name_and_type(const pfa* src, pfa* dst, int version_sel);
int pfa_expand_name_w(const wchar16* in, wchar16* out, int size);  // 1 expanded
int pfa_needs_type_ext(const pfa* handle);                         // 1 for a native model type
// Appends a new wide copy of each listed entry's name (by part mask) to the
// array *names; answers how many were added.
int pfa_list_dir_names_w(const wchar16* dir, const char* filter, int mask, wchar16*** names);

// The standard file system's name rules.
int pfafs_is_drive_relative(const pfa* handle);  // C:dir\file
int pfafs_drive_number(int letter);              // 'A' 1 .. 'Z' 26, else -1

// ===========================================================================
// 4. Thin location operations (defaults for a location without the method)
// ===========================================================================

int pfa_case_sensitive_loc(const pfa* handle);    // missing: -1
int pfa_loc_get_versioning(const pfa* handle);    // missing: -1
int pfa_loc_versioning_flag1(const pfa* handle);  // bit 1; missing 1, invalid 0
int pfa_loc_is_versioned(const pfa* handle);      // bit 2; missing 1, invalid 0
int pfa_loc_versioning_flag4(const pfa* handle);  // bit 4; missing or invalid 0
int pfa_loc_uses_inst_index(const pfa* handle);   // missing: -1
int pfa_loc_is_transient(const pfa* handle);      // missing: 0
int pfa_loc_allows_cadds(const pfa* handle);      // 1 only when the location says it allows
// Browser texts and icon (null outputs are replaced by scratch areas); an
// icon name over 31 characters is emptied.
int pfa_get_ui_info(pfa* loc, pfa* item, char* text1, char* text2, char* icon, int* out);
int pfa_get_top_parent_name(pfa* handle, char* out);
// A new pointer list filled by every registered type, 14 down to 1; 2 (and
// no list) when none offers a folder.
int pfa_get_top_level_folders(void*** out, int flags);
int pfa_get_browser_config_vals(void* a, void* b, void* c);  // 0
// Three new lists; names the types add become handles appended to *handles.
// `types`: 14 types to ask in order (0 skips), or null for 14 down to 1.
int pfa_get_browser_shortcuts(void* arg, void*** l1, void*** l2, pfa*** handles, const int* types);
int pfa_dir_allowed_disp_modes(pfa* dir, void* a, void* b);  // invalid: 1
int pfa_dir_num_detail_columns(pfa* dir, void* a);           // invalid: -1
int pfa_dir_get_column_info(pfa* dir, void* a, int b, void* c, void* d, void* e, void* f);
int pfa_dir_get_entry_info(pfa* dir, pfa* entry, void* p, int x, int y, int z, void* p2, void* p3);
int pfa_dir_rls_entry_info(pfa* dir, void* a);
int pfa_dir_has_detail_configs(pfa* dir, void* a, void* b);  // 1 or 0
int pfa_dir_get_detail_configs(pfa* dir, void*** l1, void*** l2, void* a, void* b);
int pfa_dir_set_detail_config(pfa* dir, void* a, void* b);
int pfa_dir_free_detail_config_data(void* data[15]);  // 0
int pfa_get_properties_url(pfa* handle, char* out);
// *out: a list of new wide texts (made when null).
int pfa_dir_get_categories_for_type(pfa* dir, int a, int type, int b, void*** out, int* n);
int pfaloc_ugc_tag_control(pfa* handle, void* arg, int what);                       // 0, 64 or 128
int pfa_get_2nd_content_msg(pfa* a, void* b, void* c, void* d, int* out, void* e);  // 1 or 0
int pfa_get_property(pfa* handle, int id, void* out);  // id 1..5; missing: 11
int pfa_get_transaction_owner(pfa* a, pfa* b);         // missing: 2
int pfa_open_transaction(pfa* a, int b, void* c);      // missing: 0
int pfa_add_transaction_hints(pfa* a, int b, void* c);
int pfa_test_transaction(pfa* a, int b, void* c, int* r1, int* r2);
int pfa_close_transaction(pfa* a, int b, int* r1, int* r2);
int pfa_txn_msg_get_info(int type, void* a, void* b, void* c, void* d);  // missing: -1
int pfa_txn_msg_free(int type, void* p);                                 // missing: -1
int pfaloc_supports_ugc_tag_hints(const pfa* handle);
int pfaloc_put_ugc_tag_hints(pfa* handle, int n, const wchar16** tags);  // 0, 9, 11

// A tag with its payload; the constructors answer the record they filled.
struct pfa_tagged_value {
    int32_t tag;
    int32_t words[4];
};
pfa_tagged_value* pfa_tagged_value_0(pfa_tagged_value* out, int v);
pfa_tagged_value* pfa_tagged_value_1(pfa_tagged_value* out, int v);
pfa_tagged_value* pfa_tagged_value_2(pfa_tagged_value* out, int v);
pfa_tagged_value* pfa_tagged_value_3(pfa_tagged_value* out);
pfa_tagged_value* pfa_tagged_value_5(pfa_tagged_value* out, int v);
pfa_tagged_value* pfa_tagged_value_6(pfa_tagged_value* out, int v);
pfa_tagged_value* pfa_tagged_value_7(pfa_tagged_value* out, int a, int b);  // zeroes words 2, 3
pfa_tagged_value* pfa_tagged_value_8(pfa_tagged_value* out, int a, int b, int64_t v);
pfa_tagged_value* pfa_tagged_value_9(pfa_tagged_value* out);
pfa_tagged_value* pfa_tagged_value_10(pfa_tagged_value* out);
pfa_tagged_value* pfa_tagged_value_11(pfa_tagged_value* out);

// ===========================================================================
// 5. Host callbacks, workspace roots, alternate model name, events
// ===========================================================================

// Values the host passes as opaque words; they may carry pointers.
using pfa_host_word = intptr_t;

// Slot 1: the text of a directory role ("PDM_WORKSPACE", "PDM_COMMONSPACE"),
// or null. Slot 2: a handle for (type, name). Slots 3 to 11: the registry and
// instantiator calls of the neutral-data code.
using pfa_host_fn_1 = const wchar16* (*)(const char* role);
using pfa_host_fn_2 = pfa_host_word (*)(int type, const char* name);
using pfa_host_fn_3 = int (*)(pfa_host_word registry, int a, const void* p, int b, const void* q);
using pfa_host_fn_4 = int (*)(pfa_host_word registry, int type, int mask, void* list);
using pfa_host_fn_5 = int (*)(pfa_host_word registry, int count, const void* items, int flags,
                              void* list);
using pfa_host_fn_6 = int (*)(int a);
using pfa_host_fn_7 = int (*)(pfa_host_word item, const char* name);
using pfa_host_fn_8 = void (*)(pfa_host_word* item);
using pfa_host_fn_9 = void (*)(pfa_host_word* handle);
using pfa_host_fn_10 = int (*)(pfa_host_word a, pfa_host_word b, int c);
using pfa_host_fn_11 = int (*)(pfa_host_word a, pfa_host_word b, int c);

// Installs the eleven slots in order (null leaves a slot empty).
void pfa_set_host_callbacks(pfa_host_fn_1 s1, pfa_host_fn_2 s2, pfa_host_fn_3 s3, pfa_host_fn_4 s4,
                            pfa_host_fn_5 s5, pfa_host_fn_6 s6, pfa_host_fn_7 s7, pfa_host_fn_8 s8,
                            pfa_host_fn_9 s9, pfa_host_fn_10 s10, pfa_host_fn_11 s11);
void pfa_set_host_named_value(const char* name, pfa_host_word value);
pfa_host_word pfa_get_host_named_value(const char* name);  // 0 unless the name is the stored one

// The wrappers answer the slot's result, or 0 when the slot is empty.
int pfa_host_callback_3(pfa_host_word registry, int a, const void* p, int b, const void* q);
int pfa_host_callback_4(pfa_host_word registry, int type, int mask, void* list);
int pfa_host_callback_5(pfa_host_word registry, int count, const void* items, int flags,
                        void* list);
int pfa_host_callback_6(int a);
int pfa_host_callback_7(pfa_host_word item, const char* name);
void pfa_host_callback_8(pfa_host_word* item);
void pfa_host_callback_9(pfa_host_word* handle);
int pfa_host_callback_10(pfa_host_word a, pfa_host_word b, int c);
int pfa_host_callback_11(pfa_host_word a, pfa_host_word b, int c);

// The two process-wide values of the neutral-data code that live beside the
// callback table (they are not slots): the host's registry handle and the
// flag that a model instance is being made.
pfa_host_word pfa_host_ndreg();
pfa_host_word pfa_host_set_ndreg(pfa_host_word registry);  // the previous one
int pfa_host_making_instance();
int pfa_host_set_making_instance(int on);  // the previous one

// Directory roles of the host. `out` holds `cap` units with the NUL; the
// getters answer 0 and the root, 4 without a root, 6 (out emptied) when the
// root does not fit.
constexpr int PFA_WS_ROOT_CAP = 260;
int get_pdm_workspace_w(wchar16* out, int cap = PFA_WS_ROOT_CAP);
int get_pdm_commonspace_w(wchar16* out, int cap = PFA_WS_ROOT_CAP);
// 1 when the path lies inside the workspace or the common space: it begins
// with the root's text, followed by '\', '/' or the end unless the root ends
// with a separator itself.
int wpath_in_pdm_space(const wchar16* path);
// 1 when dst became the root of the other space than the one src lies in
// (by the same root rule).
int pfa_other_space_root(const pfa* src, pfa* dst);

// Alternate model name: the key holds at most 263 bytes and the value at most
// 259 units; a longer one is refused with 9 and nothing changes.
int alt_model_name_set(const char* key, const wchar16* value);
int alt_model_name_lookup(const char* name, wchar16** value);  // 0 found, 4 not
int alt_model_name_is_set();
int alt_model_name_clear();
int alt_model_pfa_set(pfa* handle);
pfa* alt_model_pfa_get();

int set_pdm_location_guard(int on);           // the previous value
int pfa_check_pdm_location(const pfa* file);  // 91 when guarded and a PDM location

// The layer's notification channel "ctpfa". A handler is called with its
// notify id and data word, then the event's own arguments; handlers of events
// with arguments are stored as kdx_notify_fn and called by their event's type.
// `release` frees the data word when the entry goes.
enum ctpfa_event : int {
    CTPFA_EVENT_DIR_ASKED = 1,         // current or start directory asked for
    CTPFA_EVENT_BEFORE_CHDIR = 2,      // before a change of directory
    CTPFA_EVENT_DIR_CACHE_SWITCH = 3,  // directory cache switched on or off
    CTPFA_EVENT_BEFORE_OPEN = 4,       // before a file open
    CTPFA_EVENT_AFTER_OPEN = 5,        // after a file open
    CTPFA_EVENT_BEFORE_DIR_OPEN = 6,   // before a directory open
    CTPFA_EVENT_AFTER_DIR_OPEN = 7,    // after a directory open
    CTPFA_EVENT_MOVED = 8,             // after a file move
    CTPFA_EVENT_COPIED = 9             // after a file copy
};
int ctpfa_app_key();
int ctpfa_notification_add(int event, kdx_notify_fn handler, intptr_t data,
                           kdx_notify_release_fn release);
void ctpfa_notification_remove(int event, kdx_notify_fn handler);
void ctpfa_notification_remove_id(int event, int id);

int pfa_dir_cache_mutex_init();  // 0
int get_dir_cache_max();

// ===========================================================================
// 6. Operations of other modules of the layer
// ===========================================================================

// Opening and closing. Every version_sel is one of these selectors.
// CTPFA_EVENT_BEFORE_OPEN and _AFTER_OPEN run around pfa_fopen; a
// before-open callback may hand out an alternative handle, which then serves
// as the substitute stream: from that moment the layer owns it, and
// pfa_close closes and frees it (the callback must not use it again).
constexpr int PFA_VERSION_AS_NAMED = 0;  // the version the name gives (none: the plain name)
constexpr int PFA_VERSION_NEWEST = 1;    // the newest existing version
constexpr int PFA_VERSION_NEXT_NEW = 2;  // the next new version, created
// Constructors only: as named when the name carries a version, else the next
// new one for writing ('w' or the create flag), else the newest.
constexpr int PFA_VERSION_AUTO = 4;
int pfa_fopen(pfa* handle, int version_sel, const char* mode);
int pfa_open(pfa* handle, int version_sel, int open_flags, int permission);
int pfa_close(pfa* handle);
pfa* pfa_new_for_open(const char* name, const char* mode, int* version_sel);
pfa* pfa_open_name(const char* name, const char* mode, int version_sel);  // null on failure
pfa* pfa_open_name_auto(const char* name, const char* mode);
pfa* pfa_open_wide_name(const wchar16* name, const char* mode, int version_sel);
pfa* pfa_open_wide_name_auto(const wchar16* name, const char* mode);
pfa* pfa_open_wide_name_lc(const wchar16* name, const char* mode);
pfa* pfa_open_name_flags(const char* name, int open_flags, int permission, int version_sel);
pfa* pfa_open_name_flags_auto(const char* name, int open_flags, int permission);
// Creates the file in one exclusive open, owner-only; 12 when it exists.
int pfa_fopen_private(pfa* handle, const char* mode);
pfa* pfa_open_private_temp(int obj_type, const char* mode);
// The whole file in a new byte xarray, with a NUL added unless the stream
// passes bytes unchanged (encoding -3); *size counts that NUL.
int pfa_read_file_to_xarray(pfa* handle, const char* mode, int version_sel, uint8_t** data,
                            int* size, int* encoding);
int pfa_read_name_to_xarray(const char* name, const char* mode, int version_sel, uint8_t** data,
                            int* size, int* encoding);
int pfa_read_wide_name_to_xarray(const wchar16* name, const char* mode, int version_sel,
                                 uint8_t** data, int* size, int* encoding);
int pfa_fread(void* data, int item_size, int count, pfa* handle);     // whole items, as fread
int pfa_read_file(pfa* handle, int size, int* n_read, void* buffer);  // 5 at the end
int pfa_attach_c_stream(pfa* handle, FILE* fp);                       // types 1 and 8 only (else 9)
pfa* pfa_new_from_c_stream(FILE* fp);
int pfa_discouraged_rel_from_file(pfa** p);  // frees the handle, leaves the C stream open
const char* pfa_binary_mode(const char* mode);
int pfa_binary_open_flags(int flags);
int pfa_set_unbuffered(pfa* handle);
int pfa_put_encode(pfa* handle, int encoding);
void pfa_update_remote_count(pfa* handle, int opening);
int pfa_get_remote_open_count();
void pfa_stream_dispose(pfa* handle);  // the stream record and its converters

// Text streams. Encodings: -4 unknown (a byte-order mark, else the language's
// EUC encoding when reading; the default write encoding when writing), -3
// bytes unchanged, -2 the program's, -1 the language's EUC, 0 its native
// encoding, 1 to 5 the Unicode encodings with marks, others btk numbers.
int pfa_normalize_encoding(int encoding);
int pfa_program_encoding();
int pfa_default_write_encoding();  // PFA_WRITE_UNICODE is read once
int pfa_encoding_is_utf(int encoding);
int pfa_same_encoding(int a, int b);
void* pfa_create_converter(int encoding, int substitute);  // a btkUConv*
int pfa_is_transcoding(const pfa* handle);
void pfa_probe_append_encoding(pfa* handle);
int pfa_switch_direction(pfa* handle, int operation);  // 15, 18 reading, 21 writing
int pfa_stream_stop_transcoding(pfa* handle);
void pfa_stream_free_buffers(pfa_stream* stream);
int pfa_reset_transcoding(pfa* handle, int64_t pos);  // pos < 0: the location's position
int pfa_fgets(pfa* handle, int size, int* n_read, char* buffer);  // a line; 5 at the end
int pfa_fgetc(pfa* handle);                                       // -1 at the end
int pfa_write_raw(pfa* handle, int len, const void* data);
int pfa_fputc(int ch, pfa* handle);
int pfa_fputs(pfa* handle, const char* text);
int pfa_fprintf(pfa* handle, const char* format, ...);
int pfa_vfprintf(pfa* handle, const char* format, va_list args);
int pfa_log_printf(pfa* stream, const char* format, ...);  // null: the standard error stream
// As pfa_fprintf; a formatting or write failure raises the base library's
// trap 8 (trp_execute), after which the call returns.
void pfa_fprintf_or_trap(pfa* handle, const char* format, ...);
int pfa_flush_file(pfa* handle);
int pfa_ungetc(int ch, pfa* handle);
// Reads one line of at most 260 bytes and scans it: 1 when nothing was
// converted, else the read's answer.
int pfa_fscanf(pfa* handle, const char* format, ...);
int pfa_fseek(pfa* handle, void* dst, int back, int offset, int size);
int pfa_copy_through_cookie(pfa* src, pfa* dst, const char* cookie, int* at_eof);

// Repeated formatted reads: unread text stays between scans, and the next
// line is appended when fewer than `reserve` bytes remain.
struct pfa_scan_buffer {
    int size;
    int reserve;
    int position;  // -1 after an error
    int fill;
    int at_end;
    char* buffer;  // size + 1 bytes
};
int pfa_scan_buffer_create(pfa_scan_buffer** out, int size, int reserve);
int pfa_scan_buffer_free(pfa_scan_buffer** record);
// The scanner's answer minus 1; -1 for a bad handle or record.
int pfa_scan_buffer_scanf(pfa* handle, pfa_scan_buffer* record, const char* format, ...);
// Byte offsets in the file of the next byte the caller receives.
int pfa_get_file_position(pfa* handle, int* pos);
int pfa_set_file_position(pfa* handle, int pos);
int pfa_rewind_file(pfa* handle);  // to the text after a byte-order mark
int pfa_unwind_file(pfa* handle);
// Re-encodes a file through a temporary file that replaces it only when
// every read, write and close succeeded.
int pfa_convert_file_encoding(pfa* handle, int encoding, int version_sel);
int pfa_convert_file_euc(const wchar16* name, int version, int from_euc);

// Working directories and standard streams. Events 1 (the current or start
// directory asked for) and 2 (before a change) may name a replacement.
pfa* pfa_cur_dir_record();       // the current-directory handle as stored; null before first use
int pfa_get_home_dir(pfa* out);  // 0, or 1 when no home folder is known
pfa* pfa_get_cur_dir();
pfa* pfa_get_start_dir();
void pfa_set_cur_dir_low(const pfa* dir);  // null: read the system's working directory
int pfa_change_dir(pfa* dir);
pfa* pfa_get_stderr();
pfa* pfa_get_stdout();
pfa* pfa_get_stdin();
int pfa_make_absolute(pfa* handle);
int pfa_wide_absolute_name(const wchar16* name, wchar16* out);  // 9 when it cannot be parsed
const char* pfa_this_computer_name();
int pfa_unc_check_disabled();
int pfa_is_local_fs_location(const pfa* handle);
// Attributes and access. Modes: 0 exists, 1 executable, 2 writable, 4
// readable; 1 allowed. A missing access method answers -1.
int pfa_access(const pfa* handle, int mode);
int pfa_access_low(const pfa* handle, int mode, int lower_case);
int pfa_access_quiet(const pfa* handle, int mode);
int pfa_get_file_time(const pfa* handle, ptime* access, ptime* modify, ptime* change);
int pfa_get_mode(const pfa* handle, int* mode);  // permission bits, octal
int pfa_get_file_size(const pfa* handle, int* size);
// Account names of at most 31 bytes into 32-byte buffers (each optional).
int pfa_get_file_owners(const pfa* handle, char* owner, char* group, char* owner2);
// Write bits set: writable by the owner; none: read-only. Never more rights
// than the owner's write bit.
int pfa_chmod(const pfa* handle, int mode);
int pfa_change_owner(const pfa* handle, const char* owner, const char* group);
int pfa_get_avail_blocks(pfa* handle, unsigned* blocks, unsigned* block_size);
int pfa_get_avail_space(pfa* handle, double* bytes);  // -1 when unknown
int pfa_make_file_hidden(pfa* handle);                // only names beginning with '.'; else 1
int pfa_make_file_read_only(pfa* handle, int read_only);

// File and directory operations. Version choices ("which"): 0 as named, 1 the
// newest existing version, 2 (rename only) the next new version of the new
// name, 3 every existing version. Events 8 (after a move) and 9 (after a
// copy) are called with the source and destination handles.
int pfa_make_dir(pfa* dir);       // makes missing parents first; 12 when it exists
int pfa_make_temp_dir(pfa* dir);  // a fresh name, owner-only
int pfa_make_temp_name(pfa* handle, int obj_type);
int pfa_delete_dir_low(pfa* dir, int recursive, int remove_self, int force_writable);
int pfa_delete_dir(pfa* dir, int recursive, int force);
int pfa_empty_dir(pfa* dir, int force);                  // deletes what is inside, keeps the folder
int pfa_dir_tree_deletable(pfa* dir, int force);         // 1 / 0; deletes nothing
int pfa_delete_dir_contents(pfa* dir, int remove_self);  // the first failure, all tried
// Into an existing dst: a sub-folder of src's name there; otherwise dst is
// the new name. dst then names the new place. A partly built copy is removed.
int pfa_move_dir(pfa* src, pfa* dst);
int pfa_copy_dir(pfa* src, pfa* dst);
int pfa_new_temp_copy(const pfa* src, pfa** out, int obj_type);  // 1 done, 0 not
int pfa_rename_file(pfa* handle, const char* new_name, int which);
int pfa_delete_file(pfa* handle, int which);
int pfa_copy_file(pfa* src, int src_sel, pfa* dst, int dst_sel);
int pfa_copy_stream(pfa* src, pfa* dst);  // the rest of src, which is then closed
int pfa_copy_open_files(pfa* src, pfa* dst);
int pfa_move_file(pfa* src, pfa* dst);
int pfa_truncate_file(pfa* handle, int size);  // 1 when not open
int pfa_free_pfa_list(pfa** list);             // the handles, then the array
int pfa_resolve_version(const pfa* handle, int selector, int* version);
int pfa_put_version_sel(pfa* handle, int selector, int* version);

// Folder scans. A type filter holds browser patterns ("*.prt,*.asm"; "*",
// "Select Dir" and an empty text hold none) and a version mode: 0 only the
// filter's version, 1 the newest version of each name, else all versions.
struct pfa_type_filter {
    char (*patterns)[32];  // expandable arrays, parallel
    int* typed;            // 1: the pattern names a known type's extension
    int count;
    int mode;
    int version;
};
int pfa_parse_type_filter(const wchar16* text, int mode, int version, pfa_type_filter* out);
int pfa_free_type_filter(pfa_type_filter* filter);
// Scan flags: 0x1 print, 0x2 files, 0x4 folders, 0x8 sort (files before
// folders), 0x10 leave the folder open, 0x20 recognise instance names, 0x40
// compare without case, 0x80 newest only, 0x800 private parts compare as
// text, 0x1000 the caller owns the entries and the array (getmem; each entry
// freed with pfa_free_kdx_file); without it both belong to the calling
// thread until its next scan. 3 when the folder cannot be opened.
int pfa_scandir(pfa* dir, int flags, pfa_type_filter* filter, int details, int* count, pfa*** list);
int pfa_scandir_all(pfa* dir, int flags, pfa_type_filter* filter, int* count, pfa*** list);
int pfa_scandir_filtered(pfa* dir, int flags, const wchar16* filter, int* count, pfa*** list,
                         int mode);
// Orders: files before folders, then by name (lower-cased for native
// types), then by version or private part. The newest-version order raises
// a's version to b's for equal names.
int pfautl_comp_names(const pfa* a, const pfa* b);
int pfautl_comp_all_versions(const pfa* a, const pfa* b);
int pfautl_comp_string_versions(const pfa* a, const pfa* b);
int pfautl_comp_newest_version(pfa* a, const pfa* b);
int pfa_sort_by_version(pfa** list, int count);
// A user-interface manager taking part in browsing; one at a time.
using pfa_ui_top_folders_fn = int (*)(void* list, int flags);
using pfa_ui_call_fn = int (*)(void* handle, int result, void* out);
using pfa_ui_info_fn = int (*)(pfa* loc, char* text1, char* text2, char* icon, int* out);
using pfa_ui_parent_fn = int (*)(const pfa* dir, pfa* parent);
void pfa_register_ui_mgr(pfa_ui_top_folders_fn top, pfa_ui_call_fn call, pfa_ui_info_fn info,
                         pfa_ui_parent_fn parent);

// Wildcard searches: a "search|" folder listing every entry in and below a
// folder whose name, extension and version match the pattern without regard
// to case (a folder by its own name); 2 when the location cannot search.
int pfa_wildcard_search(pfa* dir, const wchar16* pattern, pfa** result);
int pfa_library_search(pfa* dir, pfa* target, int flags);
int pfa_make_wildcard_dir(pfa* dir, const wchar16* pattern, intptr_t found, pfa** out);
int pfa_is_wildcard_dir(const pfa* handle);
// For an entry of a "search|" folder (its stream), the entry's folder
// relative to the folder searched; 1 done, 0 not.
int pfafs_search_hit_folder(pfa* entry, pfa_stream* stream, wchar16* out);
// The size (low 32 bits) and last-write time (seconds since 1970) of an
// entry read from a listing opened with details; 1 found, else 0 and
// *status -1.
struct pfa_entry_details {
    int size;
    int time;
};
int pfafs_get_entry_details(pfa* dir, pfa_stream* stream, pfa* entry, int* status,
                            pfa_entry_details* details);

// File versions. Selectors: 0 as named, 1 newest existing, 2 next new.
// The scan callback gets, for each entry, its exact and its caseless version
// (-1 when the entry is not a version of the name).
using pfa_version_fn = void (*)(int exact, int caseless, void* data);
int pfa_scan_versions(pfa* dir, const char* name_ext, pfa_version_fn callback, void* data);
int pfa_find_version_in_dir(pfa* dir, const char* name_ext, int selector, int* version,
                            int obj_type, int ask_location);
int pfa_get_versions(pfa* handle, int** versions);  // a new xar of ints; -1 on error
int pfa_put_latest_version(pfa* handle, int* version);
int pfa_put_next_version(pfa* handle);
int pfa_same_version(const pfa* a, const pfa* b);
// Version 0: the newest; -n: n before the newest; else checks the file.
int pfa_normalize_version(pfa* handle);
int pfa_host_is_local(const pfa* handle);  // -1 invalid
int pfa_is_pdm_location(const pfa* handle);
int pfa_is_pdm_workspace_location(const pfa* handle);
int pfa_is_sv_location(const pfa* handle);

int pfafs_register();     // the standard file-system and standard-stream types
int pfastdio_register();  // the standard-stream type
int pfaunc_register();    // the network-path type

int pfa_write_file(pfa* handle, unsigned size, const void* data);  // through the transcoder
// A fresh binary stream record for location code that opens the stream
// itself; the handle is marked open.
int pfa_attach_new_stream(pfa* handle, pfa_stream** out = nullptr);

// The standard file system's streams.
int pfafs_open_low(pfa* handle, pfa_stream* stream, const char* name, int flags, int permission);
FILE* pfalangwrap_fopen(const char* name, const char* mode);  // UTF-8 name and mode
int pfafs_attach_file(pfa* handle, FILE* fp, pfa_stream* stream);
pfa* pfafs_new_temp_pfa();  // "dummy.tmp" open on an anonymous temporary file

// Wide-path calls on UTF-8 paths; those that change a folder drop its
// cached listing.
int Win32_get_file_attributes(const char* path);  // -1 when missing
int Win32_set_file_attributes(const char* path, int attributes);
int Win32_create_directory(const char* path, void* security);  // 0 created, 1 not
int Win32_remove_directory(const char* path);
int Win32_move_file(const char* from, const char* to, int flags);
int Win32_copy_file(const char* from, const char* to, int fail_if_exists);
int Win32_delete_file(const char* path);
intptr_t Win32_create_file(const char* path, int access, int share, int disposition, int flags);
int Win32_set_current_directory(const char* path);
int Win32_get_current_directory(char* out);
char* Win32_tempnam(const char* dir, const char* prefix);
// Calls callback(d, a, b, c, name, attributes, low size, last write) for each
// entry matching the pattern, "." and ".." too; 0.
using pfa_find_files_fn = int (*)(void* d, void* a, void* b, void* c, const char* name,
                                  int attributes, unsigned size, const void* last_write);
int Win32_find_files(const char* pattern, void* a, void* b, void* c, void* d,
                     pfa_find_files_fn callback);
int Win32_get_drive_type(const char* root);
// The parts of the file's security descriptor named by `information` into a
// getmem block at *out (the caller releases it); non-zero on success.
int Win32_get_file_security(const char* path, int information, void** out);
int Win32_set_file_security(const char* path, int information, void* descriptor);
intptr_t Win32_find_change_notification(const char* path, int subtree, int filter);  // -1 failed
int Win32_get_volume_info(const char* root, char* label, char* fs_name);  // label 260, fs 32

// Base-library file operations that drop the cached listing they change.
FILE* pfa_dircache_fopen(const char* path, const char* mode);
int pfa_dircache_open(const char* path, int flags, int permission);
int pfa_dircache_rename(const char* from, const char* to);
int pfa_dircache_unlink(const char* path);
int pfa_dircache_mkdir(const char* path);
int pfa_dircache_rmdir(const char* path);
int pfa_dircache_delete_file(const char* path);  // the base library's answers (non-zero done)
intptr_t pfa_dircache_create_file(const char* path, int access, int share, void* security,
                                  int disposition, int flags, intptr_t template_file);
int pfa_dircache_create_directory(const char* path, void* security);
int pfa_dircache_create_directory_ex(const char* template_dir, const char* path, void* security);
int pfa_dircache_remove_directory(const char* path);
int pfa_dircache_copy_file(const char* from, const char* to, int fail_if_exists);
int pfa_dircache_copy_file_ex(const char* from, const char* to, void* progress, void* data,
                              int* cancel, int flags);
int pfa_dircache_move_file(const char* from, const char* to);
int pfa_dircache_move_file_ex(const char* from, const char* to, int flags);
// Directories: opening for their entries and the cache of open listings.
// A prefix restricts the listing (when the location can); details and flags
// are the location's. Events 6 (before; non-zero aborts, a callback may
// name an alternative directory, which the layer then owns) and 7 (after)
// run around the open. A whole listing read the slow way is kept when the
// location allows; a later open of the folder borrows it while it is fresh.
int pfa_open_dir_subset(pfa* dir, const char* prefix, int details, int flags);
int pfa_open_dir(pfa* dir);
int pfa_rewind_dir(pfa* dir);                 // 10 not open, 11 not a directory
int pfa_dir_read_next(pfa* dir, pfa* entry);  // non-zero at the end (5)
int pfa_dir_from_cache(const char* key, pfa** out, int* index_out, int lookup_only, const pfa* dir,
                       int drop);  // 1 found
void pfa_add_dir_to_cache(const char* key, pfa* dir, int open_result);
int pfa_dir_cache_release(int index);
// The global switch (off at start: only allowed and eligible folders are
// kept); CTPFA_EVENT_DIR_CACHE_SWITCH tells of a change. Answers the previous value.
int pfa_dir_cache_enable(int on);
int set_dir_cache_max(void* ignored, const wchar16* text);  // the previous maximum
int pfa_dir_cache_allow(const char* name);                  // 1
int pfa_dir_cache_is_allowed(const char* key);
// Dropping listings: of the folder that lists a handle, of a folder text, of
// the folder holding a name, of a cache key.
int pfa_dir_cache_invalidate(const pfa* handle);
int pfa_dir_cache_invalidate_text(const char* text);
int pfa_dir_cache_invalidate_name(const char* name);
int pfa_dir_cache_drop(const char* key);
void** pfa_dir_cache_slot(const pfa* dir, int kind, int create);  // null when not cached
// The attachment of a kind to the folder's cached listing, read (and, when
// none is there and value_if_none is not 0, set to value_if_none) under the
// cache's lock, so another thread dropping the listing meanwhile is no
// hazard; 0 when the listing is not cached.
intptr_t pfa_dir_cache_attached(const pfa* dir, int kind, intptr_t value_if_none);
int pfa_dir_cache_put_aux(const char* key, int value);  // 1 when cached
int pfa_dir_cache_get_aux(const char* key);             // -1 when not cached
int pfa_dir_cache_debug();

// Freshness of cached standard file-system listings. Drive entries are
// made on first use of a letter; a drive is eligible when its file system
// is "NTFS". The mode (get_nt_directory_caching) picks the token: 1 change
// notifications, 2 folder write times; 0 caches nothing.
using pfa_filetime = int64_t;  // 100-ns units since 1601
struct drive_info;
drive_info* find_drive_info_low(int letter);
int add_drive_info(int letter);  // the index, or -1
int drive_is_cache_eligible(int letter);
int drive_is_samba(int letter);
int drive_is_remote(int letter);
int Win32_get_dir_write_time(const char* dir, pfa_filetime* out);
// 1 when a token was made (and, by times, the folder is old enough to trust).
int nt_cache_eligible(const char* dir, int* eligible, intptr_t* handle, pfa_filetime* time);
int nt_cache_too_recent(const char* dir, const pfa_filetime* time);
int remote_time_offset(const char* dir, int64_t* offset);
int server_time_offset(const char* server, int64_t* offset);
int load_net_remote_tod();
int nt_cache_is_fresh(const char* dir, int close, intptr_t* handle, const pfa_filetime* time);
int nt_directory_cache_invalidate(intptr_t* handle);
int nt_cache_print_time(const char* dir, const char* label, const pfa_filetime* time);
void unix_time_to_filetime(int seconds, pfa_filetime* out);

// File utilities by plain name (narrow UTF-8 or UTF-16). Each makes a
// temporary handle; a name that gives no handle fails with the operation's
// failure answer.
int pfa_delete_by_wname(const wchar16* name);         // lower-cased name; always 0
int pfa_delete_by_wname_status(const wchar16* name);  // the delete's answer
int pfa_delete_exact_wname(const wchar16* name);      // as named; always 0
int pfa_delete_newest_by_wname(const wchar16* name);  // the newest version without one
// Closes; then, for mode "r" and two different names, deletes name_b.
int pfa_close_and_delete(pfa* file, const wchar16* name_a, const char* mode, const wchar16* name_b);
// Folder deleters: 1 done, 0 not.
int delete_dir_by_name_ex(const char* dir, int force, int recursive);
int delete_dir_by_name(const char* dir, int force);
int delete_dir_by_wname(const wchar16* dir, int force);
int delete_dir_by_wname_alt(const wchar16* dir, int force);
int empty_dir_by_name(const char* dir, int force);
int move_file_by_name(const char* from, const char* to);  // 9 when a name gives no handle
// The old folder `to` is set aside, `from` moved in its place, and the old
// one deleted only then; a failing move puts it back.
int replace_dir_by_name(const char* from, const char* to);
int check_file_w(const wchar16* path, int access);  // 0 exists (and allows access), else -1
int file_exists_w(const wchar16* path);
int pfa_access_by_name(const char* name, int mode);
int dir_is_writable_w(const wchar16* dir);  // null or empty: the current directory
// 1 when the file, or a variant in the case of its name and extension,
// exists; the handle then names what was found.
int pfa_find_case_variant(pfa* file);
int pfa_exists_any_version(pfa* file);
int resolve_file_name_w(const wchar16* path, wchar16* out);  // out: 260 units
int set_file_read_only_w(const wchar16* path, int on);
// "r": the existing file as found; other modes: name and extension lower-cased.
FILE* open_stream_w(const wchar16* path, const char* mode);
int open_fd_w(const wchar16* path, int oflag, int pmode);
int parse_filename_parts(const wchar16* path, wchar16* dir, wchar16* name, wchar16* type,
                         wchar16* version);  // 1
int split_wpath_dir_name_ext(const wchar16* path, wchar16* dir, wchar16* name, wchar16* ext);
int pfa_get_wname_part(const wchar16* path, wchar16* out);
int wpath_is_rooted(const wchar16* path);
int get_current_directory_w(wchar16* out, int ignored);
int pfa_change_dir_w(const wchar16* dir);
int wfile_mtime(const wchar16* path, int* out);  // seconds since 1970; 1 done
int wfile_ctime(const wchar16* path, int* out);
// 1 when hidden files are shown (the default), 0 when the desktop hides them.
int ctreg_get_display_hidden();

// ===========================================================================
// 7. Content hints, instances, neutral data, delegation, compression
// ===========================================================================

// Content hints: what a file holds for the model it belongs to, passed to
// the location at opens and whenever they change (PfaSetContentHints).
constexpr int PFA_HINT_TEXT_CAP = 260;  // model name and category, units with the NUL
constexpr int PFA_HINT_PROPS_MAX = 9;
struct pfa_property {
    int id;
    char* text;
};
// 9 for an invalid handle, for dependency kinds 2 to 4 without a model name
// and for a model name or category of 260 units or more; 3 no slot, 6 no
// memory. A native model type's name is stored lower-cased; a property count
// outside 0..9 is reported and stored as none.
int pfa_set_content_hints(pfa* handle, const wchar16* model, int dep_kind, int flags,
                          const wchar16* category, int n_props, const pfa_property* props);
// 0 with the values, 2 without hints (outputs null and 0), 9 invalid.
int pfa_get_content_hints(const pfa* handle, const wchar16** model, int* dep_kind, int* flags,
                          const wchar16** category, int* n_props, const pfa_property** props);
int pfa_has_content_hints(const pfa* handle, int* present);
int pfa_hints_dep_kind4(const pfa* handle);  // 1: hints whose kind's low three bits are 4
int pfa_copy_file_hinted_w(const wchar16* src, const wchar16* dst, const wchar16* model,
                           int dep_kind);
int pfa_delete_file_hinted_w(const wchar16* name, const wchar16* model, int dep_kind);
// The location's names of the files of the content (new wide texts and
// their kinds appended to expandable arrays). Debug number 58467 answers
// canned lists when the location cannot.
int pfa_get_content_names(pfa* handle, wchar16*** names, int** kinds, int* count, int* flags);

// The subclass (shared by copies; set on the instance handle too).
int pfa_put_subclass(pfa* handle, int subclass);  // 11 invalid, 2 no slot
int pfa_has_subclass(const pfa* handle);
// The subclass, else the location's quick check of the instance handle,
// then of the handle: 0 found, 2 unknown, 11 invalid.
int pfa_get_file_subclass_quickly(pfa* handle, int* subclass);

// Instance handles: a handle with PFA_F_INSTANCE hung on another; the slot
// owns it.
int pfa_add_inst_pfa(pfa* handle, pfa* inst);
int pfa_get_inst_pfa_low(pfa* handle, pfa** out, int take);  // 2 none
int pfa_take_inst_pfa(pfa* handle, pfa** out);

// Model-instance names "instance<generic>": the '>' ends the name, the
// instance part is not empty. Narrow outputs hold PFA_TEXT_CAP bytes.
int pfa_split_instance_parts(const pfa* handle, char* generic, char* instance);
int pfa_split_instance_parts_w(const pfa* handle, wchar16* generic, wchar16* instance);
int pfa_split_instance_parts_w32(const pfa* handle, wchar16* generic, wchar16* instance);  // 6 > 31
int pfa_split_instance_name(pfa* handle, char* instance_out, int clear_private);  // 1 split
int pfa_split_instance_name_keep_inst(pfa* handle, wchar16* generic_out);         // 1 split
int pfa_make_instance_name(pfa* handle, const char* instance);  // 17 already an instance
int pfa_make_instance_name_w(pfa* handle, const wchar16* generic);
int pfa_mark_instance_name(pfa* handle);  // 1 marked
pfa* pfa_find_generic_pfa(const pfa* handle);
pfa* pfa_find_generic_pfa_ws(const pfa* handle);

// Neutral data. Items are the host's opaque words. Slot 4 and slot 5 hand
// out their lists as a pointer to the host's array of items (the host keeps
// it); PfaGetNeutralData is called (handle, n, list, int* count, items**),
// PfaPutNeutralData (handle, count, items).
pfa_host_word kadrix_get_ndreg();  // reports "NOT REGISTERED" when none
pfa_host_word kadrix_set_ndreg(pfa_host_word registry);
int pfa_ndreg_query(int a, const void* p, int b, const void* q);
int pfa_ndreg_query_items(int type, int mask, pfa_host_word** list);
int pfa_ndreg_count(int type, int ignored, int mask);
// The number of instantiators that succeeded.
int ndinst_propagate(pfa_host_word registry, int count, const pfa_host_word* items, int type,
                     const char* name, int flags, pfa_host_word value, pfa_host_word handle);
int pfa_ndinst_propagate(int count, const pfa_host_word* items, int type, const char* name,
                         int flags, pfa_host_word value);
void set_making_instance_pfa(const pfa* file, const wchar16* name);
int take_making_instance_pfa(pfa** file, wchar16** name);  // the flag; clears it
int has_making_instance_pfa();
void set_saving_instance_pfa(const pfa* file);
int take_saving_instance_pfa(pfa** file);
int has_saving_instance_pfa();

struct pfa_instance_record;
struct pfa_neutral_record;
pfa_instance_record* instance_record_new(pfa* file, int mask, int* status);
void instance_record_free(pfa_instance_record* record);
int pfa_build_instance_record(pfa* file, int mask);
int pfa_build_instance_record_all(pfa* file);
int pfa_set_instance_record(pfa* file, int count, const pfa_host_word* items);
// 0 and the fields (each output optional); 2, count 0, nulls and type -1
// without a record.
int pfa_get_instance_record(pfa* file, int* count, pfa_host_word** entries, wchar16** instance,
                            wchar16** generic, int* type, char** name);
int pfa_instance_record_filter(pfa* file, int a);
int pfa_take_instance_record(pfa* file, pfa_instance_record** out);  // 1 taken
int pfa_move_instance_record(pfa* src, pfa* dst);
void pfa_instance_record_propagate(pfa_instance_record* record);  // then frees it
void pfa_propagate_instances(pfa* file);
// The record is delivered (PfaPutNeutralData) when detached or when its
// handle is freed.
int pfa_attach_neutral_data(pfa* file, int count, const pfa_host_word* items);
int pfa_detach_neutral_data(pfa* file);
int neutral_data_deliver(pfa_neutral_record* record);
void neutral_data_record_free(pfa_neutral_record* record);

// Stream delegation: the outer handle's stream handle is an inner pfa*,
// on which every stream method of the type is performed. The inner handle
// transcodes; the outer passes bytes unchanged (encoding -3).
void pfa_register_stream_delegation(int type, int close_disposes);
int pfa_setbuf(pfa* handle, char* buffer);
int pfa_setvbuf(pfa* handle, void* buffer, int mode, int size);
// The wrapper location on `type`: a handle standing for the file whose
// name its path field holds (its application-info pfa, regenerated through
// the type's claim method, which fills the attachment). Listings are never
// cached; directory entries for folders get location type 14.
void pfawrap_register(int type);
pfa* pfawrap_get_appinfo_pfa(pfa* wrapper);
// The application-info attachment of a handle (made when `create`).
intptr_t* pfawrap_appinfo_slot(pfa* handle, int create);

// Compression settings the model-file writer reads.
int pfa_get_compress_flag();
int pfa_set_compress_flag(int on);  // the previous value
int pfa_get_compress_level();
int pfa_set_compress_level(int level);  // clamped to -1..9; the previous value
// The rest of src into dst in the compress(1) format.
int pfa_compress_file(pfa* src, pfa* dst);
// count -1: a header followed by a compressed stream (a plain file is
// copied whole); else exactly count compressed bytes from src's position.
// 1 for a stream the coder refuses (truncated, corrupt, not 16-bit).
int pfa_uncompress_file(pfa* src, pfa* dst, int count);
// Copies src to dst up to the magic 0x1F 0x9D (consumed): 0 found, else
// the copy reached the end (*at_eof) or failed.
int uncompress_thru_cookie(pfa* src, pfa* dst, int* at_eof);
int pfa_copy_bytes(pfa* src, pfa* dst, int count);  // 1 on a short read or failed write
int pfa_write_buffer_to_file(const char* name, const char* data, int len);
// 1 when the stream begins the file or follows a "#Kdx/" or record-banner
// line (*offset: where that line ended).
int pfa_find_compressed_start(pfa* file, int* offset);
// The expander's callbacks for its output area.
void* uncompress_alloc_cb(void* old, int size, void* ignored, btkMemMgr* pool);
int uncompress_free_cb(void** block);
int uncompress_area_size_cb(void* area, void* ignored);

// Model files whose lines end in CR LF. release: 5 bytes.
int ugc_file_has_crlf(pfa* file, int* status, char* release);
// 1 when a corrected copy was written in full: dst becomes its next new
// version; a failed copy is removed again and answers 0 with the status.
int pfa_copy_text_file_to_lf(pfa* src, pfa* dst, int* status, char* release);
int copy_text_file_to_lf_by_name(const char* src, const char* dst, int* status, char* release);
// Checks or corrects a model file, or every one in a folder, reporting on
// the standard error stream; the original goes only after a complete copy.
void correct_model_file(pfa* file, int check_only, int include_subdirs);
int check_space_to_correct(pfa* file, int* needed);
void format_byte_size(unsigned size, char* out);
