#pragma once
// Area ugc: model files opened and closed: the file header (written with its meta
// lines, read back and checked against type, version and language), the
// opens for input, edit and output, the closes, files compressed as a whole,
// files with CR LF line ends, link headers and local copies of remote files.
//
// Divisions: 1. constants and callbacks; 2. the header; 3. opening;
// 4. closing; 5. probes, copies and small operations.
//
// Threads: a handle is used by one thread at a time, and one structure
// operation of the process runs at a time (ugc.h, "One structure operation
// at a time": the structure reads, writes, copies, comparisons and
// measuring, and the tag-level calls through them; the others wait for
// it). A handle's field numbers are its own (ugc.h). make_file_header_lines
// answers a per-thread buffer. The auxiliary header numbers are process-wide
// values meant to be set before threads use the container.
//
// Output: a local file without tag control is written into an exclusively
// created temporary (beside the file its name finally names), which takes
// the file's place only once the close succeeded, and ugc_close_edit's
// recompressed file likewise: both are placed as ugc_write_struct_to_file
// places its temporary (ugctag.h, division 9: what of the file is kept, when
// it is renamed over and when copied over in place, which versions are
// made, and what a failed placing, a full disk or a kill leaves). A close
// that fails before the placing deletes the temporary and leaves the
// earlier file as it was. A file under tag control is written under its
// own name; a remote file into a local copy, copied back only when the
// close answers 0.
//
// The model-meta provider ("alloc_and_load_pmeta", "unload_pmeta",
// "pmeta_get_sub_class", "ugc_set_uobjid"), the remote copies
// ("kdxrem_copy_update_file", "rem_fcopy"), the CR LF repair
// ("correctfile_main") and the instance list ("list_available_instances")
// are outside operations bound by name (binding.h); unbound, each path fails
// or does without as documented below.

#include "coretools/ugc.h"

#include <cstdint>

struct pfa;
struct DbmsOp_Info;

// ===========================================================================
// 1. Constants and callbacks
// ===========================================================================

constexpr int UGC_HEADER_LIMIT = 1024;        // header text a reader accepts (bytes, below)
constexpr int UGC_HEADER_LINE_MAX = 255;      // bytes of one header line
constexpr int UGC_HEADER_META_WIDTH = 69;     // columns of a meta line before "\\"
constexpr int UGC_HEADER_META_LINES = 48;     // meta lines at most
constexpr int UGC_HEADER_CMNM_CHUNK = 57;     // comment bytes per "#- CMNM" line
constexpr int UGC_HEADER_COMMENT_MAX = 1040;  // comment bytes (UTF-8) kept
constexpr int UGC_META_TEXT_UNITS = 64;       // HOST, LINK, DBID, MACH, REVS, RELL, PROD
constexpr int UGC_META_LOCATION_UNITS = 260;  // "host:name"
constexpr int UGC_E_TOO_NEW = CT_E_TOO_NEW;   // handle error of a file too new to read
constexpr int UGC_MSG_TOO_NEW = 14962713;     // catalogue message shown for it
// The expanded copy of a file compressed as a whole may not pass this (the
// reach of 32-bit positions); ugc_set_expand_limit lowers it.
constexpr int64_t UGC_EXPAND_LIMIT_DEFAULT = int64_t{2} * 1024 * 1024 * 1024 - 1;

// Open modes (ugc_set_open_mode).
constexpr int UGC_OPEN_READ = 1;
constexpr int UGC_OPEN_READ_COPY = 17;
constexpr int UGC_OPEN_WRITE = 2;
constexpr int UGC_OPEN_WRITE_SEEK = 3;
constexpr int UGC_OPEN_UPDATE = 7;
constexpr int UGC_OPEN_EDIT = 35;

// Called before the stream opens; 0 refuses the open.
using ugc_pre_open_fn = int (*)(ugc_file* handle);
// Input: called after the header with the model's version id (from the
// pmeta), the file's format version and the pmeta; an error it sets with
// ugc_set_status fails the open.
using ugc_post_header_in_fn = int (*)(ugc_file* handle, const ugc_version_id* version,
                                      int format_version, void* pmeta);
// Output: called after the header lines with the caller's value.
using ugc_post_header_out_fn = int (*)(ugc_file* handle, intptr_t value);

// Provider operations as they are bound by name.
using ugc_unload_pmeta_fn = int (*)(void* pmeta, int* number, int* iteration, wchar16* location,
                                    wchar16* revision, wchar16* release, void* ignored, int* uobjid,
                                    wchar16* machine, wchar16* comment);
using ugc_alloc_pmeta_fn = int (*)(void** pmeta, int number, int iteration, const wchar16* location,
                                   const wchar16* revision, const wchar16* release, int subclass,
                                   const int* uobjid, const wchar16* machine,
                                   const wchar16* comment);
using ugc_pmeta_subclass_fn = int (*)(void* pmeta, int* subclass);
using ugc_set_uobjid_fn = int (*)(ugc_file* handle, void* pmeta);
// (source, 0, destination, ...) -> 0 ok.
using ugc_remote_copy_fn = int (*)(pfa* source, int zero, pfa* destination, int, int, int, int,
                                   int);
using ugc_rem_fcopy_fn = int (*)(pfa* source, int zero, pfa* destination, int zero2);
// 0 with a non-zero answer: the repair may go ahead.
using ugc_correctfile_fn = int (*)(int* answer);
// The instances of a generic model: the provider fills `names` with a getmem
// array of `count` getmem wide names, which the container frees.
struct ugc_instance_list {
    wchar16** names;
    int32_t count;
    int32_t obj_type;
};
using ugc_list_instances_fn = int (*)(int obj_type, const wchar16* name, const wchar16* dir,
                                      ugc_instance_list* list);

// ===========================================================================
// 2. The header
// ===========================================================================

// The in-memory form of the meta lines.
struct ugc_header_meta {
    wchar16 product[UGC_META_TEXT_UNITS];
    wchar16 host[UGC_META_TEXT_UNITS];
    wchar16 link[UGC_META_TEXT_UNITS];
    wchar16 dbid[UGC_META_TEXT_UNITS];
    wchar16 machine[UGC_META_TEXT_UNITS];
    int32_t number;
    int32_t iteration;
    wchar16 revision[UGC_META_TEXT_UNITS];
    wchar16 release[UGC_META_TEXT_UNITS];
    int32_t uobjid[3];
    char comment[UGC_HEADER_COMMENT_MAX];
    int32_t comment_fill;
    int32_t next_row;
};

void ugc_set_header_aux(int a, int b, int c);
void ugc_get_header_aux_defaults(int* a, int* b, int* c);  // each optional
int ugc_header_aux_first(const ugc_file* handle);
int ugc_is_header_magic(const char* word);  // "#UGC", "#=BINARY", "#*BINARY", "#*PROJECT"

// Kinds of a location name ("host:name", a plain name, the older PDM
// product's name).
constexpr int UGC_NAME_EMPTY = 1;
constexpr int UGC_NAME_PLAIN = 2;
constexpr int UGC_NAME_HOST = 3;
constexpr int UGC_NAME_OLDER_PDM = 4;
// A record that carries a location name (the caller's choice of record).
struct ugc_name_record {
    wchar16 name[UGC_META_TEXT_UNITS];
};
// The kind of a location name; name_out and host_out (each optional, of
// out_units units) receive its parts, cut to fit: with a ":" the host is
// the text before the first ":" and the name the rest, otherwise the name is
// the whole text and the host empty. A null or empty name is kind 1.
int ugc_split_host_name(const wchar16* name, wchar16* name_out, wchar16* host_out, int out_units);
int ugc_name_kind(const wchar16* name);
int ugc_record_name_kind(const ugc_name_record* record);  // 1 for none

// The header text (per-thread buffer): format 2 gives the first line, the
// meta lines and the end line; other formats the format-1 line. A comment is
// cut so that every header written stays below UGC_HEADER_LIMIT. aux null:
// the process defaults. Null when the type name is missing.
const char* make_file_header_lines(const char* magic, int header_format, const char* type_name,
                                   int version, int long_term, int language, int exact_doubles,
                                   int field_mode, int body_offset, void* pmeta, const int* aux,
                                   int* length);
// The format-1 line with its 135-character tail.
const char* ugc_make_header_line_v1(const char* magic, const char* type_name, int version,
                                    int long_term, int language, int exact_doubles, int field_mode,
                                    int body_offset, void* pmeta);
// Appends text (with a newline when it has none) to the output buffer and
// flushes unless the location controls the tags; 0, -1 for no text.
int ugc_write_header_text(ugc_file* handle, const char* text);
// Writes the header of a handle just opened for output; 1/0 (0: the file
// was abandoned and the handle closed).
int ugc_put_header_through_toc(ugc_file* handle, int type_code, int version, intptr_t value,
                               void* pmeta, ugc_post_header_out_fn post);

// The header's lines from the stream: the length of the header text, 0 on
// failure, -1 for a link header (link_name: 260 units). header_text holds
// UGC_HEADER_LIMIT bytes, first_word 64, message (when given) 512.
int ugc_read_header_lines(const wchar16* file_name, pfa* stream, int limit, char* header_text,
                          char* first_word, int* header_format, wchar16* link_name, int* version,
                          char* message, const char* already_read, int* ends_cr);
// Fields of the first line read (see the header's three formats).
int ugc_parse_header(const char* header_text, int header_format, char* type_name, int* version,
                     int* long_term, int* language, int* exact_doubles, int* field_mode,
                     int* body_offset, void** pmeta, int* aux, int* uobjid, int subclass);
// The meta lines after the first line into meta; 1.
int ugc_parse_header_meta_lines(const char* lines, ugc_header_meta* meta);
// Reads, checks and applies the header; 1, or 0 (the handle is closed,
// except for a link header that names its target: link_name set, handle
// kept; one without a name, or without link_name, is closed).
int ugc_get_header(ugc_file* handle, int expected_type, int* language, void** pmeta,
                   ugc_post_header_in_fn post, wchar16* link_name, int* subclass, int probe,
                   int continue_from_buffer, int* aux);

int ugc_header_first_word(const char* line, char* word, int* header_format);
int ugc_cut_header_format(char* word);
int ugc_header_first_fields(const char* line, char* word, char* type_name, int* version);
int ugc_header_first_fields_raw(const char* line, char* word, char* type_name, int* version);

// ===========================================================================
// 3. Opening
// ===========================================================================

ugc_file* ugc_pfa_open_input_low(pfa* file, int type_code, int* language, void** pmeta,
                                 ugc_pre_open_fn pre, ugc_post_header_in_fn post, int* subclass,
                                 int unused, DbmsOp_Info* op, int* aux);
ugc_file* ugc_pfa_open_input(pfa* file, int type_code, int* language, void** pmeta,
                             ugc_post_header_in_fn post, int* subclass);
ugc_file* ugc_pfa_open_input_retr(pfa* file, int type_code, int* language, void** pmeta,
                                  ugc_post_header_in_fn post, int* subclass);
ugc_file* ugc_open_input_by_name(const wchar16* name, int type_code, int* language, void** pmeta,
                                 ugc_pre_open_fn pre, ugc_post_header_in_fn post, int* subclass,
                                 DbmsOp_Info* op);
ugc_file* ugc_open_input_by_name_simple(const wchar16* name, int type_code, int* language,
                                        void** pmeta, ugc_post_header_in_fn post, int* subclass);

ugc_file* ugc_pfa_open_edit(pfa* file, int type_code, int unused);
ugc_file* ugc_pfa_open_edit_checked(pfa* file, int type_code);

ugc_file* ugc_open_output(pfa* file, int type_code, int version, intptr_t value, void* pmeta,
                          ugc_post_header_out_fn post, DbmsOp_Info* op, int field_mode,
                          int exact_doubles, int keep_name);
ugc_file* ugc_open_output_by_name(const char* name, int type_code, int version, intptr_t value,
                                  void* pmeta, ugc_post_header_out_fn post, DbmsOp_Info* op,
                                  int field_mode, int exact_doubles, int keep_name);
ugc_file* ugc_open_output_named(const char* name, int type_code, int version, intptr_t value,
                                void* pmeta, ugc_post_header_out_fn post);
ugc_file* ugc_open_output_named_ex(const char* name, int type_code, int version, intptr_t value,
                                   void* pmeta, ugc_post_header_out_fn post, int field_mode,
                                   int exact_doubles, int keep_name);

// ===========================================================================
// 4. Closing (each releases the handle whatever the result)
// ===========================================================================

int ugc_close_input(ugc_file* handle);  // 0; 100 release failed
// 0, the tail's result, or -1 for a write, placing or copy-back failure;
// 92 when the line writer refused a structure of the handle outside a tag
// (its lines_refused; ugcstruct.h rule 15). A handle written into a
// temporary then keeps nothing of itself: the temporary goes, no new
// version is made and an earlier file stays as it was, the good structures
// written through it lost with it. A remote file's local copy is not copied
// back: the remote file stays as it was. A file under tag control, written
// under its own name, holds every structure the handle accepted, before
// and after the refused one, and no line of the refused one.
int ugc_close_output_low(ugc_file* handle, int ignored, int write_tail);
int ugc_close_output(ugc_file* handle);
int ugc_close_output_no_tail(ugc_file* handle);
int ugc_close_output_tail(ugc_file* handle);
int ugc_close_input_file(ugc_file* handle);
// 1 all went well, 0 otherwise, 99 invalid handle: compare with 1.
int ugc_close_edit(ugc_file* handle);
void ugc_take_instance_propagation(pfa** file);

// ===========================================================================
// 5. Probes, copies and small operations
// ===========================================================================

// Whole-file compression (0x1F 0x9D), probe kinds 0..5.
int ugc_is_old_compressed(ugc_file* handle, int* header_length, int kind);
// Kinds 0..4; kind 3: compressed data after the table of contents (from
// version 956), *position its start.
int ugc_is_file_compressed(ugc_file* handle, int* position, int kind);
int ugc_check_record_banner_dossed(ugc_file* handle, const char* line);
int ugc_file_is_dossed(ugc_file* handle);
int ugc_expand_to_temp(ugc_file* handle, int type_code, int header_length);
// Bytes an expanded copy may reach; the previous limit.
int64_t ugc_set_expand_limit(int64_t limit);
int ugc_remote_location(const pfa* file);
int ugc_set_title(ugc_file* handle, const wchar16* text);
int ugc_get_title(const ugc_file* handle, wchar16* text);
int ugc_get_tag_control(ugc_file* handle, void* argument, int what);  // 0, 64 or 128
void ugc_set_pfa_context(ugc_file* handle, pfa* target, int reading);
// Hands the host's neutral-data items of the file's object type to the file
// (and to each instance of a generic model) when its location takes them:
// 0, PFA_E_NOT_ALLOWED (8) for a dependency kind or instance it cannot
// register, or the hints' error.
int ugc_register_neutral_data(ugc_file* handle);

// Copies the file named from to the name to (version 1 that does not exist:
// the unversioned name); 1/0.
int pfa_copy_name_to(const wchar16* from, const wchar16* to);
// The file's model subtype (-2 when unknown): 1, or 0 for null arguments.
int pfa_get_model_type_code(pfa* file, int* subtype);
