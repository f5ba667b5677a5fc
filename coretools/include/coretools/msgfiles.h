#pragma once
// Area text: the message catalogue's files and stores: the index names message files of
// three kinds ("#compiled", "#ID-based" and plain text); KdxIDMsgInit loads
// them into a hash store keyed by text keys and a table of numbered files.
//
// Look-ups read the current stores (msg_stores) while holding the
// message-layer mutex (msg_layer_mutex, null before the first load). A later
// KdxIDMsgInit builds fresh stores and swaps them in under that mutex; the
// old ones stay allocated until exit, so texts handed out earlier stay valid.

#include "coretools/cttypes.h"

struct pfa;
class thrMutex;

// One slot of the hash store; a null key marks a free slot. A stored key may
// begin with "%C" and a class letter.
struct MsgHashSlot {
    wchar16* key;
    wchar16* text;
};

// One numbered ("#ID-based") file, indexed by its file number.
struct MsgIdFile {
    pfa* file;      // kept for later reads
    int next;       // file number of the next loaded file
    int max_msg;    // highest message number
    int base;       // index size + 91
    int text_size;  // bytes in text
    int* offsets;   // max_msg + 1 byte offsets into text, negative: no message
    char* text;     // NUL-terminated narrow texts
};

struct MsgStores {
    MsgHashSlot* table;  // null before loading
    int size;            // slots in table; 0 is a loaded but empty store
    int loaded;          // the key store is usable (also with no slots)
    MsgIdFile* ids;      // an xar indexed by file number
    int first_id;        // load-order chain of numbered files, -1 when empty
    int last_id;
};

// The stores in use (never null; empty before the first load).
MsgStores* msg_stores();
// The message layer's recursive mutex; null until the first load ends.
thrMutex* msg_layer_mutex();

// Loads the catalogue whose index is `index_name` (default extension
// ".ndx"). Failures are reported and leave the catalogue as far as it got;
// always 0.
int KdxIDMsgInit(const wchar16* index_name, int append);
// Tests only: releases the stores that later loads replaced, which are
// otherwise kept until exit. No text taken from them may be in use.
void msg_release_retired_for_tests();
// 0 done, 4 not found, 9 not openable, 105 already loaded.
int msg_addfile(wchar16* index_line, int first_pass);

// Numbered files: 1 when file_no's offsets and texts are in memory.
int msg_ensure_ID_file(int file_no);
int msg_read_ID_file(int file_no);

// Keys: the slot a key hashes to in the current table, and whether two keys
// name the same message (case, punctuation and "%<digit>" ignored).
int msg_key_hash(const wchar16* key);
int msg_key_match(const wchar16* a, const wchar16* b);
int msg_hash_find_slot(const wchar16* key, const wchar16* file_name, int line_no);
void msg_hash_resize(int new_size);

// Number of format problems in a translated text; each problem is recorded
// (code 0..8 and 1-based position, at most 50) for msg_format_problem.
int msg_check_format(const char* text, int strict);
int msg_format_problem(int index, int* code, int* position);  // 1 when recorded
const char* msg_format_problem_text(int code);

void msg_set_crash_on_duplicate(int on);
int msg_get_crash_on_duplicate();

// The message error file "msgerror.txt" in the current folder.
int msg_append_error(const wchar16* text);  // 1 written, 0 not
void msg_close_error_file();
int msg_error_logged();
void msg_clear_error_logged();
