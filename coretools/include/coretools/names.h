#pragma once
// Area runtime: file-name grammar: model files named dir\name.type.N, family instances
// named instance<generic>, split into their parts and joined back within the
// limits below. Windows texts throughout ('\' and '/' end a directory, drives,
// UNC and administrative shares); nothing here touches the file system.
//
// Status answers: 0 done; 1 does not fit; 11 bad input (too long, unbalanced
// brackets); 92 a required argument is null; 100 the parser failed or the
// name part is too long. Outputs are optional (null: not wanted) unless said
// otherwise, and each wanted one is cleared first. Wide outputs hold
// NAME_PATH_MAX + 1 units.
//
// parse_os_filename, parse_filename and the instance parsers answer pointers
// into static buffers of their own, overwritten by the next call.

#include "coretools/cttypes.h"

constexpr int NAME_PATH_MAX = 260;  // a whole name
constexpr int NAME_PART_MAX = 65;   // the name part
constexpr int MODEL_NAME_MAX = 31;  // instance, generic and bare model names
constexpr int MODEL_TYPE_MAX = 3;   // a model type

// ===========================================================================
// Parsers of wide names (the first five split through the file layer)
// ===========================================================================

int parse_filename_buffer(const wchar16* file, wchar16* dir_out, wchar16* name_out,
                          wchar16* type_out, wchar16* version_out);
int generic_parse_filename_buffer(const wchar16* file, wchar16* dir_out, wchar16* instance_out,
                                  wchar16* generic_out, wchar16* type_out, wchar16* version_out);
int parse_model_name(const wchar16* file, wchar16* dir_out, wchar16* instance_out,
                     wchar16* generic_out, wchar16* type_out, int* version_out);
// Joins dir (normalised by the file layer for location type loc_type unless
// it ends in '\' or '/'), name, ".type" and ".version" (when not 0); 1 done,
// 0 when it does not fit.
int cat_dir_file_name(const wchar16* dir, int loc_type, const wchar16* name, const wchar16* type,
                      int version, wchar16* out);
int filename_host_is_local(const wchar16* name);

int get_model_name(const wchar16* file, wchar16* out);
int parse_filename(const wchar16* file, const wchar16** dir_out, const wchar16** name_out,
                   const wchar16** type_out, const wchar16** version_out);
int parse_os_filename(const wchar16* file, const wchar16** dir_out, const wchar16** name_out,
                      const wchar16** ext_out, const wchar16** version_out);
int parse_instance_filename(const wchar16* file, const wchar16** dir_out,
                            const wchar16** instance_out, const wchar16** generic_out,
                            const wchar16** type_out, const wchar16** version_out);
int parse_instance_filename_strict(const wchar16* file, const wchar16** dir_out,
                                   const wchar16** instance_out, const wchar16** generic_out,
                                   const wchar16** type_out, const wchar16** version_out);
// The input without its bracketed group, and the text between the brackets
// (looked for after the last '\'); 0, or 11 without a closing '>' or with one
// left over.
int split_instance_brackets(const wchar16* file, wchar16* rest_out, wchar16* generic_out);
int is_instance_filename(const wchar16* file);
// Narrow, all required: instance<generic> gives first = generic and second =
// instance; any other name gives first = the name and second = "".
int split_instance_name(const char* name, char* first_out, char* second_out);
int split_name_ext(const wchar16* name, wchar16* base_out, wchar16* ext_out);
int get_generic_file_name(const wchar16* file, wchar16* out);

// ===========================================================================
// Builders (wide)
// ===========================================================================

int build_model_file_name(const wchar16* dir, const wchar16* instance, const wchar16* generic,
                          const wchar16* type, const wchar16* version_text, wchar16* out);
int build_instance_name(const wchar16* instance, const wchar16* generic, wchar16* out);
int build_instance_name_with_type(const wchar16* instance, const wchar16* generic, int type_id,
                                  wchar16* out);
int cat_dir_file_name_no_type(const wchar16* dir, int loc_type, const wchar16* name, int version,
                              wchar16* out);
// With a host or a device: \\host\drive$dir\name or drive:dir\name, relative
// and empty directories made absolute against the current folder.
int kdx_cat_full_path_name(const wchar16* host, const wchar16* device, const wchar16* dir,
                           const wchar16* name, int version, wchar16* out);
int kdx_cat_full_path_name_ext(const wchar16* host, const wchar16* device, const wchar16* dir,
                               const wchar16* name, const wchar16* type, int version, wchar16* out);

// ===========================================================================
// Delimiters and small helpers
// ===========================================================================

// Appends delim unless the text ends in '\' or '/' (or is empty, unless
// allow_empty); refused and reported when max_len is not -1 and the text has
// max_len - 1 characters or more. 1 when appended.
int add_dir_delim(char* str, int max_len, char delim, int allow_empty);
int add_dir_delim_w(wchar16* str, int max_len, wchar16 delim, int allow_empty);
// Removes one trailing '\' or '/'; 1 when removed. 0 for an empty string and,
// with keep_root, for a one-character string or when the character before
// the delimiter is '\', '/' or ':' (so "c:\" and "\\" keep theirs).
int remove_dir_delim(char* str, int keep_root);
int remove_dir_delim_w(wchar16* str, int keep_root);
// The last '/' or '\' (or ':' with colon_too): *out is the character after it
// with `after`, else the delimiter; 1. None: *out is the start, 0.
int find_last_path_delim(const char* str, const char** out, int colon_too, int after);
int find_last_path_delim_w(const wchar16* str, const wchar16** out, int colon_too, int after);
int has_invalid_filename_char(const char* str);  // \ / : * ? " < > |
int filename_has_special_char(const wchar16* str);
int is_filename_special_char(int ch);  // . @ ; / [ ] \ $ < > ~ ! ( ) :

int path_relative_to_dir(const char* dir, const char* path, char* out);
int join_paths_trimmed(const char* a, const char* b, char* out);
int join_dir_and_name(const char* dir, const char* name, char* out);

// src and dst may be the same buffer; 1.
int strip_version_w(const wchar16* src, wchar16* dst);
int strip_extension(const char* src, char* dst);
int strip_extension_w(const wchar16* src, wchar16* dst);
// Copies; cuts a numeric last suffix of the file part and answers it.
int strip_version_suffix(const char* src, char* dst);
// In place: style 3 turns '\' and '|' into '/', style 4 '/' and '|' into
// '\'; other styles change nothing.
void convert_path_delims(char* path, int style);
