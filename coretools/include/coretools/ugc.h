#pragma once
// Area ugc: the model-file container: the handle of an open model file, its validity
// mark and accessors, the container's process-wide settings and counters,
// tracing, model types and version identifiers, and format versions with the
// long-term compatibility numbers. The data dictionary is in ugcdd.h.
//
// Divisions: 1. status values and constants; 2. records the handle points
// at; 3. the handle; 4. allocation, release and accessors; 5. process-wide
// settings and counters; 6. tracing; 7. model types; 8. version identifiers;
// 9. format versions, trail version and long-term numbers.
//
// Threads: a handle is used by one thread at a time. The settings and
// counters are process-wide; the counters and the notice text are guarded by
// the container's settings mutex, which is taken at every call.
//
// One structure operation at a time. The structure calls walk tables whose
// caches (the defaults' images, the prepare generation, the comparisons'
// scratch handle, the library's own tables) all handles share, so the
// library lets one top-level structure operation of the process run at a
// time: the writes (ugc_writestruct, ugc_write_structure,
// ugc22_write_structure), the reads (ugc_readstruct,
// ugc_readstruct_toplevel, ugc_read_structure, ugc22_read_struct), the
// copies (ugc_copystruct, ugc_copystruct_low), the comparisons
// (ugc_diff_structs, ugc_diff) and the measuring (ugc_packed_data_size).
// The outermost such call of a thread takes one process-wide lock and gives
// it back when it returns, a format error thrown through it (the read
// protection off) included; calls made inside it on the same thread (its
// hooks, its callbacks, the structures it points to) run on, never waiting
// for themselves. The tag-level calls, the closes and the pack take part
// only through the structure calls they make; opens, the set-up callbacks,
// closes, placings, syncs, the pack's copying, the byte layer and the
// read-ahead thread never take the lock, and no other lock of the library
// is held while it is taken. The calls that use the caches those
// operations share take it too (ugc_dd_prepare, ugc_apply_defaults, and
// the comparisons' scratch handle's ugc_scratch_slot_get and
// ugc_scratch_slot_free). A child forked while another thread holds it
// finds it free; a child forked inside an operation (from a hook) holds it
// as its parent's thread did, until that operation returns.
//
// A handle's field numbers are its own: the numbers a numbered or compact
// write gives its fields are kept per handle, for the structure being
// written (a new set of numbers at each top-level node of a numbered write,
// each compact structure and after a refused numbered structure), and a
// field renamed by ugc_replace_entry takes a new one. A write through
// another handle, from a hook or another thread, never makes a handle
// declare a field again.
//
// Departure from the call as first made: structure operations of different
// threads no longer run at the same time; the second waits for the first,
// so one on a slow file or a pipe holds the others back.
// Departure from the call as first made: hooks and every callback a table
// or a value type gives run holding the lock, so one that waits for
// another thread that is making a structure call (joining it, or taking a
// lock that thread holds around one) waits forever; so does a structure
// written to or read from a pipe or socket whose other end another thread
// of the same process serves with a structure operation.
// Departure from the call as first made: a field's number no longer lives
// in its table entry (dd_entry's field_id and field_id_gen, kept for the
// tables' layout, are no longer read or written by the writers) against
// the process-wide write generation; it lives in the handle, so two
// handles writing one table each keep their own numbers. A file written by
// one handle at a time is byte for byte as before.
//
// Status answers (int): 0 success, 4 not found, 26 allocation failed, 92
// invalid handle or argument, 99 format error, 100 other failure. Two
// operations answer 1 for success (`ugc_free`, `ugc_set_status`) and a status
// number for an invalid handle: callers compare with 1, never test for truth.

#include "coretools/binding.h"
#include "coretools/ctstatus.h"
#include "coretools/cttypes.h"
#include "coretools/handleowner.h"

#include <cstdint>

struct pfa;
struct btkMemMgr;
struct btkUConv;
class thrThread;
struct thrSemaphore;
struct data_slot;
struct DbmsOp_Info;
struct lzw_encoder;

// ===========================================================================
// 1. Status values and constants
// ===========================================================================

constexpr int UGC_OK = CT_OK;
constexpr int UGC_E_NOT_FOUND = CT_E_NOT_FOUND;
constexpr int UGC_E_NO_MEMORY = CT_E_NO_MEMORY;
constexpr int UGC_E_INVALID = CT_E_INVALID;
constexpr int UGC_E_FORMAT = CT_E_FORMAT;
constexpr int UGC_E_FAILED = CT_E_FAILED;

// The four-character record banner a model file's body may begin with,
// recognised beside "#Kdx/" and "#FELDRUN".
constexpr char UGC_RECORD_BANNER[] = "#UGC";

constexpr int UGC_MAGIC = 7381;                  // validity mark of a live handle
constexpr int UGC_LINE_BUF_SIZE = 1024;          // the current line
constexpr int UGC_VALUE_TEXT_SIZE = 2049;        // each value-text area
constexpr int UGC_FILE_NAME_UNITS = 260;         // the pool block of file_name
constexpr int UGC_TITLE_UNITS = 258;             // title_text
constexpr int UGC_NAME_STACK_SIZE = 128;         // names of structures being walked
constexpr int UGC_ID_PAGES = 100;                // field-name pages
constexpr int UGC_NAME_PREFIX_SIZE = 32;         // at most 31 characters
constexpr int UGC_BUFFER_UNIT = 131072;          // the I/O buffer's unit
constexpr int UGC_BANNER_TEXT_MAX = 255;         // characters of the notice text kept
constexpr int UGC_CURRENT_VERSION = 1420;        // format version written
constexpr int UGC_WRITE_VERSION_DEFAULT = 1420;  // stamped when write_version is not positive

// Flags of ugc_file::flags (0x8000, UGC_HELD_LINES, is the line writers' own:
// ugc/linecheck.h).
constexpr uint32_t UGC_BANNER_FOUND = 0x1;           // record banner position verified
constexpr uint32_t UGC_TEMP_COPY = 0x2;              // stream is an expanded temporary copy
constexpr uint32_t UGC_DIRTY = 0x4;                  // buffer holds unflushed bytes
constexpr uint32_t UGC_WRITE_END = 0x8;              // end line written at close
constexpr uint32_t UGC_HEADER_OFFSET_OK = 0x10;      // body offset in the header is current
constexpr uint32_t UGC_EOL_KNOWN = 0x20;             // line-end style known
constexpr uint32_t UGC_TAG_CONTROL = 0x40;           // the location controls tagged parts
constexpr uint32_t UGC_CRLF = 0x80;                  // lines end in CR LF (with 0x20)
constexpr uint32_t UGC_TOC_DIRTY = 0x100;            // TOC in memory differs from the file
constexpr uint32_t UGC_BINARY = 0x200;               // binary part; bin_ptr is the position
constexpr uint32_t UGC_EXT_TAG = 0x400;              // an external tag file is current
constexpr uint32_t UGC_SHARED_TAG = 0x800;           // ... the shared one
constexpr uint32_t UGC_NO_SEEK = 0x1000;             // refills do not re-position the file
constexpr uint32_t UGC_NO_END_MARK = 0x2000;         // exhausted part gets no end line
constexpr uint32_t UGC_WRITING_STRUCT = 0x4000;      // a structure write is under way
constexpr uint32_t UGC_ZLIB = 0x10000;               // the part uses the bound zlib coder
constexpr uint32_t UGC_RERUN_POST_HEADER = 0x40000;  // post-header function runs again

// ===========================================================================
// 2. Records the handle points at
// ===========================================================================

constexpr int UGC_TOC_NAME_UNITS = 36;  // at most 35 characters
constexpr int UGC_TOC_PREFIX_SIZE = 84;

// One tag of the table of contents.
struct ugc_toc_entry {
    wchar16 name[UGC_TOC_NAME_UNITS];  // tag name
    int32_t offset;                    // start of the tag's bytes (relative to toc_offset from 960)
    int32_t length;                    // bytes of the tag's area
    int32_t data_length;               // bytes handed to the writer before compression (format 2)
    int32_t level;                     // line level of the tag's structure (formats 0 and 1)
    int32_t version;                   // format version the tag was written with
    int32_t flags;                     // format code (bits 0-2) and place bits
    int32_t ratio;                     // compression ratio 1..99; -1 uncompressed
    int32_t sum_b;                     // 16-bit sum of the tag's bytes
    int32_t sum_a;                     // 16-bit sum of the running sums
};

// One block of the table of contents in the file.
struct ugc_toc_block {
    int32_t start;                     // file offset of the block's header; -1 unknown
    char prefix[UGC_TOC_PREFIX_SIZE];  // text before every entry of an old-form block
    int32_t prefix_len;
    int32_t header_len;  // bytes from start to the first entry line; -1 unknown
    int32_t line_len;    // bytes of each entry line, newline included
    int32_t line_count;  // entry lines (slots) of the block
};

// The table of contents of an open file.
struct ugc_toc {
    ugc_toc_entry* entries;      // xarray, in file order
    ugc_toc_block* blocks;       // xarray from the handle's pool, block 0 first
    int32_t first_entry_offset;  // first entry line of block 0; -1 unknown
    int32_t block_count;         // valid elements of blocks
    int32_t format;              // 0 old "Toc" blocks, 1 or 2 "#UGC_TOC" blocks
    int32_t portion_state;       // portion flags of the tag access under way
    int32_t read_failed;         // the failure code of the read that filled it; 0 none
};

constexpr int UGC_COMPRESS_OUT_SIZE = 2 * UGC_BUFFER_UNIT + 256;

// Compression record of the open part.
struct ugc_compress_info {
    unsigned char* out;  // compressed bytes: the writer's output, the reader's input
    int32_t out_size;    // UGC_COMPRESS_OUT_SIZE
    void* index_area;    // reading: the decoder's index table
    void* dict_area;     // reading: the decoder's dictionary text area
    int32_t enabled;     // compression in effect for this part
    int32_t limit;       // reading: compressed bytes taken per refill
    int32_t best_ratio;  // writing: largest (input / output + 1) seen
    int32_t first;       // set when a part starts, cleared by its first flush or refill
    int32_t decoded;     // reading: bytes the decoder delivered for the part
};

// ===========================================================================
// 3. The handle
// ===========================================================================

// Compact-encoding method table: 12 rows (ugcvalue.h).
struct ugc22_method;
using ugc_method_table = ugc22_method*;

// The record behind every open model file. Integers are 32-bit; pointers and
// blocks have their native sizes. Blocks marked "pool" come from `pool`.
struct ugc_file {
    struct pfa* pfa;        // the file read or written (may be a temporary or local copy)
    uint32_t flags;         // UGC_* flags
    int32_t level;          // level of the line in line_buf; -1 none
    int32_t version;        // format version of the file
    int32_t header_aux;     // first auxiliary header number
    int32_t data_format;    // 0 named text lines, 1 numbered fields, 2 raw, 4 XML
    int32_t hex_doubles;    // reals as hexadecimal bit patterns
    char fopen_mode[4];     // mode text given to pfa_fopen; empty when not open
    int32_t open_mode;      // 1, 17 read; 2 write; 3 write and read; 7 update; 35 edit
    int32_t obj_type;       // object type of the model type; -1 unknown
    int32_t file_type;      // model type code
    int32_t write_failed;   // -1 after a failed buffer write
    int32_t line_guard;     // lines checked: 1 a tag's, 3 a structure's; 2, 4 one refused
    wchar16* file_name;     // pool, UGC_FILE_NAME_UNITS units
    char* local_copy_name;  // pool
    char* temp_copy_name;   // pool
    struct pfa* orig_pfa;   // the file's own pfa while `pfa` is a copy
    int32_t compressing;    // a compressed part is open
    int32_t uobjid;         // unique object id of the model
    void* codec_state;      // the running compressor's or decoder's state
    ugc_compress_info* compress_info;  // pool
    char* header_line;                 // pool: copy of the first header line
    ugc_toc* toc;
    int32_t toc_offset;   // file offset of the record banner line
    int32_t part_left;    // bytes of the current part still to read; -1 unbounded
    int32_t part_size;    // size of the current part; -1 none
    int32_t toc_pending;  // a structure was written since the TOC was written
    int32_t line_no;      // lines read so far
    char line_buf[UGC_LINE_BUF_SIZE];
    int32_t buf_file_pos;       // buffer position in the file
    int32_t buf_len;            // valid bytes
    unsigned char* buf;         // pool: the I/O buffer
    int32_t buf_pos;            // position or fill
    int32_t buf_size;           // unit
    int32_t buf_alloc;          // usable size
    unsigned char* bin_ptr;     // binary-mode position
    unsigned char* bin_refill;  // binary-mode refill point
    // Reading: offset + 1 of the level changes synthesized after the part's
    // last byte (values never read into them); 0 none.
    int32_t bin_pops_at;
    int32_t part_bytes;  // bytes handed to the writer in the current part
    int32_t id_pages;
    char* id_page[UGC_ID_PAGES];  // field-name pages of numbered fields
    int32_t max_id;
    int32_t decl_count;  // compact-encoding field bookkeeping
    int32_t cur_id;
    int32_t next_id_slot;
    int32_t up_slot;
    void* decls;
    int32_t depth;
    int32_t header_read;
    uint16_t sum_b;  // checksum of the bytes written
    uint16_t sum_a;
    char* num_end;     // end of a parsed level number
    void* prefix_ids;  // xarray: per-prefix field-number tables
    int32_t prefix_count;
    int32_t array_run;      // run length of the array being written
    int32_t array_started;  // its start mark
    char name_prefix[UGC_NAME_PREFIX_SIZE];
    int32_t prev_int;
    double prev_double;
    int32_t prev_kind;
    int32_t text_toggle;  // which value-text area is current
    char value_text[2][UGC_VALUE_TEXT_SIZE];
    int32_t value_modified;
    kdx_func mod_value_hook;
    int32_t user_value;    // a value kept for the caller
    int32_t repeat_left;   // values still to take from a repeated item
    int32_t last_level;    // level of the last line with an explicit level
    int32_t inst_marker;   // the value reader stopped at "#INST_P_OBJ"
    wchar16* cur_portion;  // pool: tag whose portions are read or written
    DbmsOp_Info* op_info;  // the operation record of this open (not owned)
    data_slot* data_slots;
    int32_t tag_compressed;               // the tag being read is compressed
    int32_t magic;                        // UGC_MAGIC while valid
    int32_t line_too_long;                // a line of 1023 bytes without LF was met
    int32_t find_hint;                    // where the next member search starts
    const void* find_hint_table;          // the member table the hint belongs to
    wchar16 title_text[UGC_TITLE_UNITS];  // "NULL" when none
    const char* name_stack[UGC_NAME_STACK_SIZE];
    int32_t name_depth;
    int32_t status;         // 0, 99 format error, or the structure readers' result
    int32_t write_version;  // stamped into new TOC entries
    int32_t paused;         // closed by ugc_pause_file
    btkMemMgr* pool;        // the pool of the thread that opened or resumed the file
    ugc_method_table value_methods;
    ugc_method_table pointer_methods;
    int32_t xcode_ready;
    int32_t xcode_on;
    int32_t file_encoding;
    btkUConv* conv_file;
    btkUConv* conv_native;
    btkUConv* conv_wide;
    int32_t ra_buf_size;  // read-ahead thread
    int32_t ra_buf_alloc;
    int32_t ra_len;
    int32_t ra_state;
    int32_t ra_file_pos;
    unsigned char* ra_buf;
    thrThread* ra_thread;
    thrSemaphore* ra_ready;
    thrSemaphore* ra_go;
    int32_t tag_start;           // file offset of the current tag's area
    int32_t tag_size_before;     // the container's size when the current tag's write began
    char* tag_tail;              // pool: its bytes from tag_start on then; null when not kept
    int32_t tag_tail_len;        // bytes in tag_tail
    int32_t saved_buf_file_pos;  // the main stream's buf_file_pos during a tag file
    struct pfa* user_data_copy;  // user-data block while a tag is appended
    struct pfa* main_pfa;        // the container's own pfa during a tag file
    struct pfa* shared_tag_pfa;  // the shared external tag file
    int32_t row_line;            // the last value read came from a "$" line
    int32_t lines_refused;       // structures of a plain line file refused (92)
    void* field_numbers;         // the handle's own field numbers (fieldnames.cpp)
};

// ===========================================================================
// 4. Allocation, release and accessors
// ===========================================================================

// 0, or 26 when memory is exhausted. The record comes zero-filled from the
// calling thread's manager, which becomes its pool.
int ugc_alloc_handle(ugc_file** out);
// ugc_alloc_handle plus a pfa; 26 when either fails (nothing is left behind).
int ugc_alloc_file(ugc_file** out);
// Not null and carrying the mark.
int ugc_is_valid(const ugc_file* handle);
// Releases what the handle owns, not the record, and clears the mark: 1, 0
// when the table of contents could not be released, 92 for an invalid handle.
int ugc_free(ugc_file* handle);
// ugc_free, then the pfa and the kept own pfa when free_pfa is set, then the
// record; *handle becomes null. 0, 100 failure, 92 invalid ("invalid file").
int ugc_dispose(ugc_file** handle, int free_pfa);

// ugc_dispose with the pfas as a closer of one handle (UgcHandle's default).
inline int ugc_dispose_with_pfa(ugc_file* handle) { return ugc_dispose(&handle, 1); }

// Owns a handle for one scope (handleowner.h): closed when the scope ends
// with ugc_dispose and the pfas unless another disposer is named (an input
// handle past its set-up closes with ugc_close_input, through closeTaken).
// The handle leaves the owner before it is closed; the answer is not kept,
// as the open paths never looked at it.
using UgcHandle =
    coretools::HandleOwner<ugc_file, coretools::closeTaken<ugc_file, ugc_dispose_with_pfa>>;

// Accessors; each answers the value after the arrow for an invalid handle.
int ugc_get_version(const ugc_file* handle);               // -1
int ugc_get_uobjid(const ugc_file* handle);                // -1
int ugc_get_header_aux(const ugc_file* handle);            // -1
int ugc_get_file_type(const ugc_file* handle);             // -1
int ugc_get_obj_type(const ugc_file* handle);              // -1
const wchar16* ugc_get_name(const ugc_file* handle);       // null
const char* ugc_get_fopen_mode(const ugc_file* handle);    // null
int ugc_is_meta_only(const ugc_file* handle);              // 0
int ugc_has_no_file(const ugc_file* handle);               // 0
pfa* ugc_get_pfa(const ugc_file* handle);                  // null
int ugc_uses_tag_control(const ugc_file* handle);          // 0
int ugc_is_writing(const ugc_file* handle);                // 0
int ugc_get_line_too_long(const ugc_file* handle);         // 0
int ugc_get_status(const ugc_file* handle);                // 92
int ugc_set_status(ugc_file* handle, int status);          // 1; 0
int ugc_get_user_value(const ugc_file* handle);            // 0
int ugc_set_user_value(ugc_file* handle, int value);       // the old value; 0
int ugc_set_write_version(ugc_file* handle, int version);  // the old value; -1 (also when refused)
DbmsOp_Info* ugc_get_op_info(const ugc_file* handle);      // null
btkMemMgr* ugc_get_pool(const ugc_file* handle);           // null
int ugc_get_transcode(const ugc_file* handle);             // 0
int ugc_can_put_neutral_data(const ugc_file* handle);      // 0
int ugc_supports_tag_hints(const ugc_file* handle);        // 0
int ugc_put_tag_hints(ugc_file* handle, int count, const wchar16** hints);  // 100
int ugc_toc_geometry_known(const ugc_file* handle);                         // 0
int ugc_can_update_in_place(const ugc_file* handle);                        // 0
int ugc_data_version_ok(const ugc_file* handle);                            // 0
int ugc_is_family_type(int type_code);

// The file's name into out (room for a full pfa name): with device, path,
// name, extension and version for the standard file system, the full name
// otherwise. 0 and the empty text without handle or pfa; else 1.
int ugc_get_file_name(const ugc_file* handle, char* out);

// The handle whose name stack ugc_dump_name_stack prints (structure reads
// register theirs).
void ugc_set_dump_handle(ugc_file* handle);
void ugc_dump_name_stack();

// ===========================================================================
// 5. Process-wide settings and counters
// ===========================================================================

int set_ugc_thread_mode(int mode);  // 0..2; the previous mode; others store 0
int get_ugc_thread_mode();
int ugc_set_meta_files(int on);  // the previous value
int ugc_get_meta_files();
int ugc_set_tag_compress(int on);
int ugc_get_tag_compress();
int ugc_set_tag_binary(int on);
int ugc_get_tag_binary();
int ugc_set_unicode_override(int value);  // -1: decide by the environment
int ugc_get_unicode_override();
int ugc_set_list_type23(int on);
int ugc_get_list_type23();
int set_distinguish_UG_types(int on);  // values other than 0 and 1 store 1
int get_distinguish_UG_types();
int ugc_set_cpi_flag(int on);
int ugc_get_cpi_flag();
// The write-failed latch: process-wide, set with a handle's write_failed
// by a failed buffer write, a compressed part failing past its first
// flush, a structure whose lines cannot be held (a write of them, or the
// private file that holds them, failed; ugcstruct.h rule 15), and standard
// output not taking every byte of ugc_write_struct_to_file's lines. A
// refused structure never sets it; only ugc_clear_write_failed clears it.
// The closes (ugc_close_output*, ugc_close_edit) and ugc_pack_ugc_file
// answer by their own handle's failed writes alone (its write_failed, set
// wherever the latch is set, an earlier write of the handle included) and
// leave the latch as it is: another thread's failed write never fails
// them, and their closing never clears another handle's failure.
// Departure from the closes as first made: they remembered and cleared the
// latch first, answered a failure when it was set by their end (whichever
// handle set it), and set it again after; ugc_close_edit did not look at
// its handle's own failed writes.
void ugc_set_write_failed();
void ugc_clear_write_failed();
int ugc_get_write_failed();
// Generation counters: the increments answer the new value.
int ugc_count_write();
int ugc_get_write_gen();
int ugc_count_read();
int ugc_get_read_gen();
int ugc_count_copy();
int ugc_get_copy_gen();
int ugc_count_diff();
int ugc_get_diff_gen();
int ugc_get_change_gen();  // the sum of the four
// The notice text of the record banner line; at most 255 characters kept.
void ugc_set_banner_text(const char* text);
// A copy of the notice text into out (size bytes, cut to fit); its length.
int ugc_copy_banner_text(char* out, int size);

// ===========================================================================
// 6. Tracing
// ===========================================================================

// Prints a remark about a file when the run is not normal and UGC_DEBUG asks
// for it ("UGC file <name>(<line>):<message> <more>" or "UGC:<message>
// <more>"); 1 when a line was printed.
int ugc_trace(const ugc_file* handle, const char* message, const char* more);
// Obsolete: reports and answers the current format version.
int set_ver_num();

// ===========================================================================
// 7. Model types
// ===========================================================================

constexpr int UGC_TYPE_ANY = 29;      // any model type: no type check
constexpr int UGC_TYPE_ANY_ALT = 35;  // the same
constexpr int UGC_MODEL_TYPE_ROWS = 67;

struct ugc_model_type {
    const char* name;
    int type_code;
    int obj_type;  // -2 none
};
extern const ugc_model_type ugc_model_types[UGC_MODEL_TYPE_ROWS];

const char* ugc_type_name(int type_code);             // null when none
int ugc_type_code_by_name(const char* name);          // 0 when none
int ugc_obj_type_by_name(const char* name);           // -3 when none
int ugc_obj_type_of_type(int type_code);              // -1 when none
const char* ugc_type_name_by_obj_type(int obj_type);  // null for -2 and none
int ugc_type_of_obj_type(int obj_type);               // 0 when none
// The highest code (63); the first call also has the object-type table
// checked against this table.
int ugc_max_type_code();
// Types whose files have no table of contents.
int ugc_type_has_no_toc(int type_code);

// ===========================================================================
// 8. Version identifiers
// ===========================================================================

constexpr int UGC_VERID_LABEL_UNITS = 32;
constexpr int UGC_VERID_TEXT_MAX = 259;  // longest text ugc_verid_parse takes
// Room for any formatted version id, narrow (UTF-8) or wide.
constexpr int UGC_VERID_TEXT_SIZE = 4 * UGC_VERID_LABEL_UNITS + 32;

struct ugc_version_id {
    int32_t number;                            // may be negative
    wchar16 label[UGC_VERID_LABEL_UNITS + 1];  // empty when the version is numbered
    int32_t iteration;
};

int ugc_verid_number(const ugc_version_id* v);
int ugc_verid_iteration(const ugc_version_id* v);
const wchar16* ugc_verid_label(const ugc_version_id* v);
int ugc_verid_set_number(ugc_version_id* v, int number);
int ugc_verid_set_iteration(ugc_version_id* v, int iteration);
void ugc_verid_set_label(ugc_version_id* v, const wchar16* label);
// Converts narrow text (up to 260 units); 1, or 0 when it does not convert.
int ugc_verid_set_label_utf8(ugc_version_id* v, const char* label);
void ugc_verid_copy(ugc_version_id* to, const ugc_version_id* from);
int ugc_verid_next_iteration(const ugc_version_id* v);
int ugc_verid_is_negative(const ugc_version_id* v);
int ugc_verid_is_positive(const ugc_version_id* v);
int ugc_verid_is_empty(const ugc_version_id* v);
void ugc_verid_make_negative(ugc_version_id* v);
void ugc_verid_make_positive(ugc_version_id* v);
int ugc_verid_compare(const ugc_version_id* a, const ugc_version_id* b);  // 1, 0, -1
// Narrow forms into out (UGC_VERID_TEXT_SIZE bytes): "label!number" or
// "number"; then "<major>.<iteration>".
char* ugc_verid_format_major(const ugc_version_id* v, char* out);
char* ugc_verid_format(const ugc_version_id* v, char* out);
// Wide forms; the first two answer a per-thread buffer.
const wchar16* ugc_verid_major_text(const ugc_version_id* v);
const wchar16* ugc_verid_iteration_text(const ugc_version_id* v);
wchar16* ugc_verid_format_w(const ugc_version_id* v, wchar16* out);
// 1 when the text gives the version (label at most 32 units), else 0.
int ugc_verid_parse_major(ugc_version_id* v, const char* text);
int ugc_verid_parse(ugc_version_id* v, const char* text);
int ugc_verid_init_zero(ugc_version_id* v);

// ===========================================================================
// 9. Format versions, trail version and long-term numbers
// ===========================================================================

int ugc_current_version();           // 1420
int get_save_version(int selector);  // 0..5; others reported, 1420

int trl_input_version();
void trl_set_input_version(int version);
int trl_has_input_version();
int trl_vers_is_less(int version);
int trl_vers_ge_lt(int lo, int hi);

// One change of a data type that needs a higher long-term number.
struct ugc_long_term_inc {
    int32_t min_comp;  // applies while the type's number out is at most this
    int32_t increment;
    int32_t trail_version;             // the trail version the change exists from; <= 0 none
    int (*predicate)(void* argument);  // the change is present in what is saved
};

// The increment in force before, or 0 for a bad type.
int ugc_add_long_term_vers_incs(int type_code, const ugc_long_term_inc* items, int count,
                                void* argument);
void ugc_clear_long_term_vers_incs(int type_code, int value);
void dbg_check_long_term_incs();
int get_long_term_comp_num_in(int type_code);
int get_long_term_comp_num_out(int type_code, int version);
