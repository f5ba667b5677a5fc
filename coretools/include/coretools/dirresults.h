#pragma once
// Area text: the directory browser's result cache: a folder's entries listed
// once per request (folder, scan flags, filter, mode) into a numbered slot,
// shared by equal later requests, counted by references and dropped when the
// directory cache drops the folder's listing; the entries' full names,
// display names and icon names made on demand, once per slot.
//
// Threads: one process-wide lock guards the slots, the index and the depth;
// a request runs its scan with the lock released but the depth raised, and
// every entry point refuses to run while the depth is not 0 (a callback of a
// scan, or a second thread during one): the entries answer -1 then.

#include "coretools/cttypes.h"
#include "coretools/runmode.h"

#include <cstdint>

struct pfa;

constexpr int DIR_UI_TRACE = RUN_MODE_BROWSER_HOOKS;  // debug number of the cache's traces
constexpr int DIR_UI_SHOW_VERSIONS = 3;               // request mode: names with versions
constexpr int DIR_UI_REFUSED = -1;                    // slot answer of a refused request
constexpr int FILEUTILS_EVENT_FOLDER = 4;             // event of "coreutils_fileutils"
constexpr char FILEUTILS_APPLICATION[] = "coreutils_fileutils";

// The slot number of the result of a request (a null folder lists the
// locations' top-level folders, with top_flags); *count and *handles its
// entries, owned by the slot. -1 on re-entry.
int kdx_dir_ui_entries(pfa* folder, int flags, const wchar16* filter, int mode, int top_flags,
                       int* count, pfa*** handles);
// kdx_dir_ui_entries, then the wanted text arrays (made once per slot;
// owned by the slot): full names (lower case unless the location is
// case-sensitive), display names (with versions in mode 3) and icon names.
int kdx_dir_ui_contents(pfa* folder, int flags, const wchar16* filter, int mode, int* count,
                        pfa*** handles, char*** full_names, wchar16*** display_names,
                        char*** icon_names);
int kdx_dir_ui_contents_valid(int slot);  // 1 while the folder's listing holds the slot
// Gives up one reference; a slot no longer valid and no longer used is
// cleaned. Releasing below zero is reported and changes nothing.
void kdx_dir_ui_release_results(int slot);
using dir_ui_icon_fn = void (*)(int object_type, char* out);  // out: 260 bytes
void dir_ui_set_icon_callback(dir_ui_icon_fn icon_of);
int dir_ui_recursion_depth();

// The handlers of event 4 of "coreutils_fileutils" are registered as this
// type cast to kdx_notify_fn; they are called with their notify id and data,
// the folder and arg, in order, until one answers 0.
using fileutils_handler_fn = int (*)(int notify_id, intptr_t data, const pfa* dir, int arg);
// The key of "coreutils_fileutils" (registered on first use) for adding the
// handlers.
int fileutils_notify_application();
// Tells the handlers of a folder (a file's own folder for a file): the last
// handler's answer, 1 without handlers or item.
int fileutils_notify(int arg, const pfa* item);

// Slots and their index, for diagnostics and tests (each takes the lock).
int pdui_slot_is_free(int slot);
int pdui_slot_valid(int slot);
int pdui_slot_references(int slot);  // -1 for a slot out of range
int pdui_compare_slots(int a, int b);
int pdui_dump_row(int slot);  // "%02d: %d refs to %s %s"; 0
int pdui_dump_all();          // every slot and the index; 0
void pdui_trace_row(const char* text, int slot);
