// Process and thread records over the Windows-services layer's handles,
// subprocess waits, the directory-caching switch and character tests.
//
// Every record's handle is waitable: one wait over up to 1,000 records wakes
// as soon as one of them ends, without a polling step.

#include "coretools/procs.h"

#include "coretools/ctsignal.h"
#include "coretools/pfa.h"
#include "coretools/report.h"

#include "btk/mem.h"
#include "btk/text.h"
#include "winshim/process.h"
#include "winshim/sync.h"
#include "winshim/winshim.h"

#include <atomic>

#include <unistd.h>

namespace {

std::atomic<int> gCachingMode{2};

bool asciiNameChar(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

subproc* make_subproc(int kind, int id, void* handle) {
    auto* record = static_cast<subproc*>(getmem(sizeof(subproc)));
    if (!record)
        return nullptr;
    record->kind = kind;
    record->id = id;
    record->handle = handle;
    return record;
}

void free_subproc(subproc** record_ref) {
    if (!record_ref || !*record_ref)
        return;
    if ((*record_ref)->handle)
        CloseHandle(static_cast<HANDLE>((*record_ref)->handle));
    rlsmem(*record_ref);
    *record_ref = nullptr;
}

int subproc_get_pid(const subproc* record) { return record ? record->id : current_pid(); }

int current_pid() { return static_cast<int>(::getpid()); }

subproc* spawn_thread(int kind, subproc_start_fn start, void* parameter) {
    if (kind == SUBPROC_PROCESS) {
        crash();
        return nullptr;
    }
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, start, parameter, 0, &id);
    if (!h)
        return nullptr;
    subproc* record = make_subproc(SUBPROC_THREAD, static_cast<int>(id), h);
    if (!record)
        CloseHandle(h);
    return record;
}

void exit_thread(unsigned int code) { ExitThread(code); }

int terminate_subproc(subproc* record) {
    if (!record)
        return 0;
    switch (record->kind) {
        case SUBPROC_PROCESS:
            return TerminateProcess(static_cast<HANDLE>(record->handle), static_cast<UINT>(-1));
        case SUBPROC_THREAD:
            return TerminateThread(static_cast<HANDLE>(record->handle), static_cast<DWORD>(-1));
        default:
            return 0;
    }
}

int subproc_running(subproc* record) {
    if (!record) {
        log_fatal_error("subproc_running", "wait failed.");
        return -1;
    }
    const DWORD result = WaitForSingleObject(static_cast<HANDLE>(record->handle), 0);
    if (result == WAIT_TIMEOUT)
        return 1;
    if (result == WAIT_OBJECT_0)
        return 0;
    log_fatal_error("subproc_running", "wait failed.");
    return -1;
}

int kdx_wait_for_subproc(int count, subproc** records, int* exit_code_out) {
    if (count > SUBPROC_WAIT_MAX) {
        log_fatal_error("kdx_wait_for_subproc", "too many processes.");
        return -1;
    }
    if (count <= 0) {
        log_fatal_error("kdx_wait_for_subproc", "too few processes.");
        return -1;
    }
    HANDLE handles[SUBPROC_WAIT_MAX];
    for (int i = 0; i < count; ++i) {
        if (!records || !records[i]) {
            log_fatal_error("kdx_wait_for_subproc", "WaitForMultipleObjects () failed.");
            return -1;
        }
        handles[i] = static_cast<HANDLE>(records[i]->handle);
    }
    const DWORD result =
        WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, INFINITE);
    if (result == WAIT_FAILED || result >= WAIT_OBJECT_0 + static_cast<DWORD>(count)) {
        // A child the kernel already reaped (SIGCHLD ignored) can fail the
        // wait itself: its code is unknown, never a success.
        if (exit_code_out)
            *exit_code_out = -1;
        log_fatal_error("kdx_wait_for_subproc", "WaitForMultipleObjects () failed.");
        return -1;
    }
    const int index = static_cast<int>(result - WAIT_OBJECT_0);
    // A code that cannot be read is -1 ("unknown"), never a success.
    DWORD code = static_cast<DWORD>(-1);
    if (records[index]->kind == SUBPROC_PROCESS) {
        if (!GetExitCodeProcess(handles[index], &code)) {
            code = static_cast<DWORD>(-1);
            log_fatal_error("kdx_wait_for_subproc", "GetExitCodeProcess () failed.");
        }
    } else if (!GetExitCodeThread(handles[index], &code)) {
        code = static_cast<DWORD>(-1);
        log_fatal_error("kdx_wait_for_subproc", "GetExitCodeThread () failed.");
    }
    if (exit_code_out)
        *exit_code_out = static_cast<int>(code);
    return index;
}

subproc* open_subproc(int pid) {
    HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return nullptr;
    subproc* record = make_subproc(SUBPROC_PROCESS, pid, h);
    if (!record)
        CloseHandle(h);
    return record;
}

int process_exists(int pid) {
    subproc* record = open_subproc(pid);
    if (!record)
        return 0;
    free_subproc(&record);
    return 1;
}

void set_termination_handlers(void (*handler)(int)) {
    sig_set_handler(2, handler);
    sig_set_handler(15, handler);
}

void set_nt_directory_caching(int flag) {
    if (gCachingMode != 0 && flag != 0)
        dbg_err_info("set_nt_directory_caching", "existing dirs may act strange");
    gCachingMode = flag;
}

int get_nt_directory_caching() { return gCachingMode; }

int is_ascii_name_char(int ch) { return ch >= 0 && asciiNameChar(static_cast<unsigned>(ch)); }

int is_ascii_name_char_w(wchar16 ch) { return asciiNameChar(ch); }

drive_info* find_drive_info(int letter) { return find_drive_info_low(letter); }

int is_number_text_w(const wchar16* text) {
    if (!text)
        return 0;
    if (*text == '+' || *text == '-')
        ++text;
    for (; *text; ++text)
        if (!btk_iswdigit(*text))
            return 0;
    return 1;
}
