#pragma once
// Helpers shared by the file layer's sources (not part of the layer's
// interface).

#include "coretools/casemap.h"
#include "coretools/pfa.h"
#include "coretools/runmode.h"

#include <string>
#include <type_traits>
#include <vector>

// The run mode that traces the layer's handles, calls and scans.
constexpr int kPfaTraceNumber = RUN_MODE_FILE_TRACE;

// The text of one name field of a handle.
inline std::string fieldOf(const pfa* h, int f) {
    return std::string(h->text + h->bounds[f][0], h->text + h->bounds[f][1]);
}

// A name in lower case, byte by byte.
inline std::string lowered(std::string s) {
    for (char& c : s)
        c = static_cast<char>(char_to_lower(static_cast<unsigned char>(c)));
    return s;
}

// Raising a "ctpfa" event: each handler registered for `event`, in the order
// of registration, is called as `Fn` (its notify id, its data word, then
// `args`). After each call that answers a value, `stop(answer)` decides
// whether the raise ends there with that answer; otherwise the answer is 0.
// Handlers of a type that answers nothing all run.
template <typename Fn, typename Stop, typename... Args>
int ctpfa_raise_until(ctpfa_event event, Stop stop, Args... args) {
    const int app = ctpfa_app_key();
    if (app < 0)
        return 0;
    Kdx_notify_pos pos;
    kdx_notifications_init_loop(app, event, &pos);
    kdx_notify_fn fn = nullptr;
    int id = 0;
    intptr_t data = 0;
    while (kdx_notifications_get_next(app, event, &pos, &fn, &id, &data)) {
        // Handlers are stored under the channel's generic type and called by
        // their event's own.
        const Fn typed = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(fn));
        if constexpr (std::is_void_v<std::invoke_result_t<Fn, int, intptr_t, Args...>>) {
            typed(id, data, args...);
        } else {
            const int answer = typed(id, data, args...);
            if (stop(answer))
                return answer;
        }
    }
    return 0;
}

enum class ctpfa_raise_mode {
    every,          // every handler runs; answers 0
    until_non_zero  // the first non-zero answer ends the raise
};

template <typename Fn, typename... Args>
int ctpfa_raise(ctpfa_event event, ctpfa_raise_mode mode, Args... args) {
    return ctpfa_raise_until<Fn>(
        event,
        [mode](int answer) { return answer != 0 && mode == ctpfa_raise_mode::until_non_zero; },
        args...);
}

// The host's callback slots that only the layer's own code calls.
pfa_host_fn_1 pfa_host_slot_1();
pfa_host_fn_2 pfa_host_slot_2();
pfa_host_fn_10 pfa_host_slot_10();
pfa_host_fn_11 pfa_host_slot_11();

// The standard file system's name methods (registered by pfafs_register)
// and its case answer.
void pfafs_register_names();
void pfafs_register_case_and_remote();
int pfafs_is_remote_mounted(pfa* handle);
int pfafs_claim_location(pfa* handle, void* text, void* colon, void* consumed);
int pfafs_get_location_string(pfa* handle, void* out, void* len, int16_t max);
int pfafs_get_neutral_location(pfa* handle, void* out, void* len, int16_t max);
int pfafs_is_folder(pfa* handle);
int pfafs_make_parent(pfa* handle, pfa* parent);

// Joins a relative name to a base: the base directory, or a file's folder.
int pfa_join_base(const pfa* base, pfa* handle);
// The parent that a user-interface manager gives a directory: 0 done, 14 the
// top, anything else (2 without a manager) leaves it to the layer.
int pfa_ui_mgr_parent(const pfa* dir, pfa* parent);
int pfa_ui_mgr_top_folders(void* list, int flags);
int pfa_ui_mgr_call(void* handle, int result, void* out);
int pfa_ui_mgr_ui_info(pfa* loc, char* text1, char* text2, char* icon, int* out);

// The standard file system's file-stream and C-stream methods, and its
// delete, truncate and rename (registered by pfafs_register).
void pfafs_register_streams();
void pfafs_register_file_ops();
// The directory cache's own handle of a folder's listing (by its location
// text), or null. For tests: the number of drop requests by name so far, of
// cached folders, of slots (free ones too), and releasing every listing not
// lent (answers how many stay).
pfa* pfa_dir_cache_find(const char* location);
// Takes back the listing a closing handle borrowed (clears the entry's lent
// mark under the cache's lock); 0 when the folder has no entry.
int pfa_dir_cache_return_listing(const char* location);
int pfa_dir_cache_invalidation_count();
int pfa_dir_cache_entry_count();
int pfa_dir_cache_slot_count();
int pfa_dir_cache_reset();
// Forgets the home folder so that the next request reads the environment
// again (tests).
void pfa_home_dir_reset();
// Forgets the desktop's "Hidden" answer (tests).
void ctreg_display_hidden_reset();
// Reads PFA_WRITE_UNICODE and PFA_ALWAYS_TRANSCODE again at their next use
// (tests).
void pfa_reset_env_switches();
int net_can_enum(const char* server);  // 1 when the server's shares can be listed
// The directory listing methods of the standard file system (also type 4).
void pfafs_register_listings(int type);
void pfaunc_register_listings();  // the network path's own (full names)

// Wildcard searches: the hits (an expandable array of handles, owned) and a
// copy of the folder searched, handed out by a folder stream.
struct pfafs_search {
    int count;
    int next;
    pfa** hits;
    pfa* dir;
};
struct pfafs_search_state {
    int error = 0;  // set when the walk stopped at the depth limit
};
// The number of hits in and below `dir` (names upper-cased, matched against
// an upper-case pattern), appended to *hits; no deeper than 260 levels.
int pfafs_search_a_dir(pfa* dir, const char* pattern, pfa*** hits, pfafs_search_state* state,
                       int depth);
int pfafs_wildcard_search(pfa* dir, const wchar16* pattern, pfa** out);
void pfafs_free_search(pfafs_search** search);
intptr_t pfafs_new_search_stream(pfafs_search* search);  // a folder stream holding the search
void pfafs_free_search_stream(intptr_t stream);
pfafs_search* pfafs_search_of(pfa_stream* stream);  // null for a plain listing
// An entry's place in a listing read with details (1 the first, 0 none).
intptr_t pfafs_listing_index(const pfa* entry);
void pfafs_put_listing_index(pfa* entry, intptr_t index);

// The attribute and access methods of the standard file system and of the
// network paths (full names), and their workers.
void pfafs_register_attributes();
void pfaunc_register_attributes();
int Win32_pfa_access_work(pfa* handle, int mode, int file_name_only);  // 1 allowed
int Win32_access_check(const char* path, unsigned desired);            // 1 granted
int Win32_can_open_for_write(const char* dir);
int Win32_dir_is_writable(char* dir);  // the trial write
int pfafs_is_executable_ext(const pfa* handle);
int Win32_get_mode(const pfa* handle, char* name, int* mode);
int pfa_get_owners(const char* path, char* owner, char* group, char* owner2);
int pfa_chown(const char* path, const char* owner, const char* group);
int Win32_make_file_hidden(const char* path);

// The network-path and standard-stream types' own methods.
void pfaunc_register_methods();
void pfastdio_register_methods();

// Location methods' helpers: appends text to the caller's location buffer
// (max bytes, length at *len); appends a path in neutral form ("/" alone, else
// folded with a final '/'; no path gives "|" when the name has a location).
int pfa_append_location_text(void* out, void* len, int16_t max, const std::string& text);
void pfa_append_neutral_path(std::string& text, const std::string& path, bool located);
