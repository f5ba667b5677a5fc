// Command execution: the formatting entry points, the program-path and
// environment helpers, the process starters and the batch-file runners.
//
// Divisions, in order:
//   1. Hooks
//   2. Helpers (quoting, $NAME rewriting, %NAME% expansion, splitting)
//   3. Process starters
//   4. The common runner
//   5. Formatting entry points
//   6. Version check, batch files
//   7. Output of a command

#include "coretools/command.h"

#include "coretools/identity.h"
#include "coretools/pfa.h"
#include "coretools/pfu.h"
#include "coretools/procs.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "ctinternal.h"

#include "btk/command.h"
#include "btk/crt.h"
#include "btk/env.h"
#include "btk/mem.h"
#include "winshim/cmdline.h"
#include "winshim/process.h"
#include "winshim/syscall.h"
#include "winshim/sysinfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

// ===========================================================================
// 1. Hooks
// ===========================================================================

void noHook() {}

// Both pointers start at a function that does nothing, and the setters put it back when given
// null, so the call functions need no null test.
command_hook_fn gBeforeHook = noHook;
command_hook_fn gAfterHook = noHook;

// An unset variable and an empty one both come back as an empty string, which is why callers test
// only empty().
std::string envText(const char* name) {
    btkString value;
    if (!btkGetEnv(name, value))
        return {};
    return std::string(value.c_str());
}

// Stricter than btkGetEnv alone: a variable that exists with an empty value counts as not set.
bool envSet(const char* name) {
    btkString value;
    return btkGetEnv(name, value) && value.c_str()[0] != '\0';
}

// The size()+1 carries the terminator along. The block passes to the caller, who releases it with
// rlsmem as quotedCommand does; a null from getmem_null is handed on as null.
char* copyText(const std::string& text) {
    auto* block = static_cast<char*>(getmem_null(text.size() + 1));
    if (block)
        std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

}  // namespace

void set_before_command_hook(command_hook_fn hook) { gBeforeHook = hook ? hook : noHook; }
void set_after_command_hook(command_hook_fn hook) { gAfterHook = hook ? hook : noHook; }
void call_before_command_hook() { gBeforeHook(); }
void call_after_command_hook() { gAfterHook(); }

// ===========================================================================
// 2. Helpers
// ===========================================================================

int quote_if_spaces(const char* text, char** out) {
    // Answers 0 on success and 2 when there is no out pointer or no memory. Null text is treated
    // as empty and still yields a block.
    if (!out)
        return 2;
    std::string t = text ? text : "";
    // One quote anywhere means the caller has already quoted, so the text is left alone: a b
    // becomes "a b", while "a b" c stays as it is.
    if (t.find(' ') != std::string::npos && t.find('"') == std::string::npos)
        t = "\"" + t + "\"";
    *out = copyText(t);
    return *out ? 0 : 2;
}

// Answers 1 only for a name that is not a directory and passes the access check. The directory
// test matters to quote_program_path: without it the folder C:\Program Files could be taken for
// the program when the longer prefixes do not exist.
int is_existing_file(const char* path) {
    if (!path || !*path)
        return 0;
    pfa* handle = pfa_new_from_name(path);
    if (!handle)
        return 0;
    int ok = 0;
    if (!pfa_is_dir(handle)) {
        pfa_put_obj_type(handle, -6);
        ok = pfa_access(handle, 1) == 1 ? 1 : 0;
    }
    // Reached by directories and files alike, so the handle is released whichever way the checks
    // went.
    pfa_free_kdx_file(&handle);
    return ok;
}

// Answers 1 when the text needed no quoting or a program was found in it, and 0 when no prefix is
// a file. Even then out receives an unquoted copy, so callers can use the text without looking at
// the answer. The block belongs to the caller.
int quote_program_path(const char* command, char** out) {
    if (!out)
        return 0;
    const std::string text = command ? command : "";
    *out = nullptr;
    // Without a blank there is nothing to quote, and with a quote present the caller has marked
    // the program already; neither case touches the disk.
    if (text.find(' ') == std::string::npos || text.find('"') != std::string::npos) {
        *out = copyText(text);
        return 1;
    }
    // The longest prefix of whole words that is an existing file: a shorter one
    // (C:\Program beside C:\Program Files\...) must never win.
    for (std::size_t end = text.size(); end > 0;) {
        // For C:\Program Files\app.exe -v the whole text is tried first and is no file; the cut
        // before -v leaves C:\Program Files\app.exe, and the result is "C:\Program Files\app.exe"
        // -v.
        const std::string prefix = text.substr(0, end);
        if (is_existing_file(prefix.c_str())) {
            *out = copyText("\"" + prefix + "\"" + text.substr(end));
            return 1;
        }
        // The search starts at end - 1, the last character of the prefix just tried, so each round
        // shortens it and the loop must finish.
        const std::size_t blank = text.rfind(' ', end - 1);
        if (blank == std::string::npos)
            break;
        end = blank;
        // A run of blanks is dropped whole, so a shortened prefix never ends in one. The blanks
        // are not lost: they stay in the part appended after the closing quote.
        while (end > 0 && text[end - 1] == ' ')
            --end;
    }
    *out = copyText(text);
    return 0;
}

namespace {

// The ranges are spelled out, so the answer depends neither on the locale nor on the sign of char.
bool isNameChar(char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// $NAME of a defined, non-empty variable becomes %NAME%; other '$' stay.
std::string rewriteDollarNames(const std::string& text) {
    // Only the spelling changes here, no value is inserted. With HOME set, $HOME\x becomes
    // %HOME%\x; with it unset or empty the text stays $HOME\x.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$') {
            std::size_t j = i + 1;
            while (j < text.size() && isNameChar(text[j]))
                ++j;
            // The name is empty for a '$' followed by no name character, as in $$HOME: the first
            // '$' is copied as it is and the second one starts the name.
            const std::string name = text.substr(i + 1, j - i - 1);
            if (!name.empty() && envSet(name.c_str())) {
                out += "%" + name + "%";
                // Steps to the last character of the name, because the loop's own ++i then moves
                // past it.
                i = j - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

// Answers 0 when the whole result fits and 1 when it was cut or there is no room to write at all.
// Inserted values are not scanned again, so a '%' inside a value stays plain text.
int expand_percent_env(const char* text, char* out, int out_size) {
    if (!out || out_size < 1)
        return 1;
    std::string result;
    const std::string t = text ? text : "";
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '%') {
            const std::size_t close = t.find('%', i + 1);
            if (close != std::string::npos) {
                const std::string name = t.substr(i + 1, close - i - 1);
                btkString value;
                // Only existence is tested, so a variable with an empty value expands to nothing
                // instead of keeping its %NAME%.
                if (!name.empty() && btkGetEnv(name.c_str(), value)) {
                    result += value.c_str();
                    i = close;
                    continue;
                }
                // For an unknown name the closing '%' is not copied yet, because it may open the
                // next name. With A unset and B holding x, %A%B% gives %Ax: first %A is copied,
                // then %B% is replaced.
                result += t.substr(i, close - i);
                i = close - 1;
                continue;
            }
        }
        result += t[i];
    }
    // The +1 counts the terminator: an out_size of 4 holds three characters, and a fourth causes
    // the cut.
    const bool cut = result.size() + 1 > static_cast<std::size_t>(out_size);
    if (cut)
        result.resize(static_cast<std::size_t>(out_size) - 1);
    std::memcpy(out, result.c_str(), result.size() + 1);
    return cut ? 1 : 0;
}

// Words are copied one after another into buffer and argv points into it, so buffer must live as
// long as argv is used. Only blanks separate words. A text of blanks alone succeeds with argv[0]
// null, which callers must test for themselves.
int split_args(const char* text, char* buffer, int buffer_size, char** argv, int max_args) {
    if (!argv || max_args < 1)
        return -1;
    // Set before the other arguments are checked, so that a failed call still leaves a properly
    // ended list.
    argv[0] = nullptr;
    if (!text || !buffer || buffer_size < 1)
        return -1;
    int count = 0;
    int used = 0;
    const char* p = text;
    while (true) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        const char* start = p;
        while (*p && *p != ' ')
            ++p;
        const int length = static_cast<int>(p - start);
        // One slot is kept for the closing null, so max_args of 3 admits two words. Each word
        // needs its length plus a terminator: ab c takes 3 + 2 = 5 bytes of buffer.
        if (count >= max_args - 1 || used + length + 1 > buffer_size) {
            // The words split so far remain readable after the failure, and the list ends behind
            // them.
            argv[count] = nullptr;
            return -1;
        }
        std::memcpy(buffer + used, start, static_cast<std::size_t>(length));
        buffer[used + length] = '\0';
        argv[count++] = buffer + used;
        used += length + 1;
    }
    argv[count] = nullptr;
    return 0;
}

int hide_own_console_window(void* window, long) {
    ShowWindow(static_cast<HWND>(window), SW_HIDE);
    return 0;  // stops the enumeration
}

// ===========================================================================
// 3. Process starters
// ===========================================================================

namespace {

// "<COMSPEC> /c <command>", or false when there is no interpreter or no console.
bool interpreterLine(const std::string& command, int tempSwitch, std::string& line) {
    // Looked up first, so that no console is allocated when there is no interpreter to run.
    const std::string comspec = envText("COMSPEC");
    if (comspec.empty())
        return false;
    if (!AllocConsole())
        return false;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // The console is needed only to see whether all three standard handles can be had. It is freed
    // before they are judged, so neither outcome leaves it behind.
    FreeConsole();
    if (!in || in == INVALID_HANDLE_VALUE || !out || out == INVALID_HANDLE_VALUE || !err ||
        err == INVALID_HANDLE_VALUE)
        return false;
    // The interpreter's path may contain blanks and is quoted by itself; the command behind /c is
    // appended as the caller wrote it.
    const std::string quoted = winshim::quoteArgument(comspec);
    // Each right side is built completely before line is assigned, which lets exec_command_ex pass
    // one string as both command and line. On a false return line has not been changed.
    if (tempSwitch)
        line = quoted + " /e:" + std::to_string(tempSwitch) + " /c " + command;
    else if (is_win95_platform())
        line = quoted + " /e:8196 /c " + command;
    else
        line = quoted + " /c " + command;
    return true;
}

// The answer of quote_program_path can be ignored, because it supplies text in either case. The
// raw command is the fallback for when no copy could be allocated.
std::string quotedCommand(const char* command) {
    char* quoted = nullptr;
    quote_program_path(command, &quoted);
    std::string text = quoted ? quoted : (command ? command : "");
    rlsmem(quoted);
    return text;
}

// The defaults describe a process that did not start: ok is FALSE and both handles are null, so a
// plain {} can be returned and passed to closeInfo.
struct Started {
    BOOL ok = FALSE;
    PROCESS_INFORMATION info{};
};

// What a started process gets besides its command line.
constexpr unsigned kStdHandles = 1;  // the caller's standard handles
constexpr unsigned kHideWindow = 2;  // a hidden window

// The starters' rule: a command run through the interpreter takes the
// caller's standard handles and its window is not hidden.
unsigned startupFor(bool viaShell, bool hidden) {
    // The interpreter case wins over hidden, so at most one bit is returned. Callers that want
    // both, such as kdx_spawn_for_version_check, combine the bits themselves.
    return viaShell ? kStdHandles : hidden ? kHideWindow : 0;
}

// Every starter ends here. The line must already be quoted as needed, since no separate program
// name is passed and the program is taken from the line's first word. An empty directory means the
// caller's current one.
Started create(const std::string& line, DWORD flags, unsigned startupKind,
               const std::string& directory) {
    Started s;
    STARTUPINFOA startup{};
    startup.cb = 68;
    if (startupKind & kStdHandles) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    if (startupKind & kHideWindow) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    // The command line parameter of process creation is writable, so it gets its own terminated
    // copy and the caller's string cannot be altered.
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    s.ok = uCreateProcess(nullptr, text.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          directory.empty() ? nullptr : directory.c_str(), &startup, &s.info);
    return s;
}

// Accepts the result of a failed start, whose handles are null, and clears the structure so that a
// second call closes nothing twice. Closing the handles does not end the process.
void closeInfo(PROCESS_INFORMATION& info) {
    if (info.hThread)
        CloseHandle(info.hThread);
    if (info.hProcess)
        CloseHandle(info.hProcess);
    info = {};
}

// Returns an empty string when TMP is unset or, with checked, when the access test fails; create
// then uses the caller's directory, so the command still runs.
std::string tmpDirectory(bool checked) {
    const std::string tmp = envText("TMP");
    if (tmp.empty())
        return {};
    if (checked && pfa_access_by_name(tmp.c_str(), 2) != 1)
        return {};
    return tmp;
}

// The interpreter receives the command as written, while a direct start needs the program path
// quoted first. Either way the process is detached and nobody waits for it here.
Started startBackground(const char* command, int viaShell, int inTmp) {
    std::string line;
    if (viaShell) {
        if (!interpreterLine(command ? command : "", 0, line))
            return {};
    } else {
        line = quotedCommand(command);
    }
    return create(line, DETACHED_PROCESS, startupFor(viaShell != 0, false),
                  inTmp ? tmpDirectory(true) : "");
}

// Waits for a started process: its exit code, or kCodeUnknown when the wait
// or the reading fails (with SIGCHLD ignored the kernel reaps the child and
// its code is lost); never a success that was not seen.
constexpr DWORD kCodeUnknown = static_cast<DWORD>(-1);

DWORD waitForExitCode(HANDLE process) {
    DWORD code = kCodeUnknown;
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code))
        return kCodeUnknown;
    return code;
}

// The return value tells whether the process started, and exitCode tells the rest: 0 when it did
// not start, 1 when it started without a wait, otherwise the child's code. A 0 in exitCode
// therefore means success only together with a return of 1.
int runAndWait(const std::string& line, int wait, int viaShell, const std::string& directory,
               bool hidden, unsigned* exitCode) {
    Started s =
        create(line, wait ? 0 : DETACHED_PROCESS, startupFor(viaShell != 0, hidden), directory);
    unsigned code = s.ok ? 1u : 0u;
    if (s.ok && wait)
        code = waitForExitCode(s.info.hProcess);
    if (exitCode)
        *exitCode = code;
    closeInfo(s.info);
    return s.ok ? 1 : 0;
}

}  // namespace

// The line is used exactly as given, so the caller must have quoted the program path.
bool coretools::detail::startDetached(const std::string& line) {
    Started s = create(line, DETACHED_PROCESS, 0, "");
    closeInfo(s.info);
    return s.ok != FALSE;
}

// The answer covers the start alone, 1 or 0; how the process ends is not observed.
int start_process(const char* command, int via_shell, int in_tmp) {
    Started s = startBackground(command, via_shell, in_tmp);
    closeInfo(s.info);
    return s.ok ? 1 : 0;
}

// The process handle passes to the caller, who has to close it. The thread handle is closed here
// because nothing else would get hold of it.
void* start_process_handle(const char* command, int via_shell, int in_tmp) {
    Started s = startBackground(command, via_shell, in_tmp);
    if (!s.ok)
        return nullptr;
    if (s.info.hThread)
        CloseHandle(s.info.hThread);
    return s.info.hProcess;
}

// Without the interpreter the line runs exactly as given, with no search for the program path,
// unlike exec_command_full. When no interpreter line can be built, exit_code is left untouched, so
// callers should initialise it.
int exec_command_ex(const char* command, int wait, int via_shell, int in_tmp, unsigned* exit_code) {
    std::string line = command ? command : "";
    if (via_shell && !interpreterLine(line, 0, line))
        return 0;
    return runAndWait(line, wait, via_shell, in_tmp ? tmpDirectory(false) : "", false, exit_code);
}

int exec_command_full(const char* command, int wait, int via_shell, int, int in_tmp,
                      unsigned* exit_code, int hidden) {
    // This quoted form serves the direct start only: with via_shell the interpreter line is built
    // from the raw command and replaces it. The hidden flag likewise counts only for a direct
    // start.
    std::string line = quotedCommand(command);
    if (via_shell && !interpreterLine(command ? command : "", 0, line))
        return 0;
    return runAndWait(line, wait, via_shell, in_tmp ? tmpDirectory(false) : "", hidden != 0,
                      exit_code);
}

int exec_program(const char* program, const char* arguments, int wait, int via_shell, int,
                 int in_tmp, int hidden, unsigned* exit_code) {
    // A separate program cannot be combined with the interpreter. The refusal is marked by -2 in
    // exit_code, before anything starts.
    if (via_shell && program) {
        if (exit_code)
            *exit_code = static_cast<unsigned>(-2);
        return 0;
    }
    std::string line;
    // A given program is one complete path and is quoted directly. Without it arguments holds the
    // whole command, and the program has to be found inside that text.
    if (program)
        line = winshim::quoteArgument(program) + " " + (arguments ? arguments : "");
    else
        line = quotedCommand(arguments);
    if (via_shell && !interpreterLine(quotedCommand(arguments), 0, line))
        return 0;
    // The creation flags are 0 even without a wait, so unlike runAndWait this never detaches the
    // process.
    Started s =
        create(line, 0, startupFor(via_shell != 0, hidden != 0), in_tmp ? tmpDirectory(false) : "");
    // Read straight after the failed start, before another call can replace the error. In
    // exit_code it stands where a child's code would, so the return value must be checked first.
    if (!s.ok) {
        if (exit_code)
            *exit_code = GetLastError();
        return 0;
    }
    if (wait) {
        const DWORD exit = waitForExitCode(s.info.hProcess);
        if (exit_code)
            *exit_code = exit;
    } else if (exit_code) {
        *exit_code = 1;
    }
    closeInfo(s.info);
    return 1;
}

// ===========================================================================
// 4. The common runner
// ===========================================================================

namespace {

// Two cases go to a batch file: a line end anywhere, or more than three quotes. "a b" c has two
// quotes and runs directly; "a b" "c d" has four and does not.
bool needsBatchFile(const std::string& command) {
    const std::size_t newline = command.find('\n');
    if (newline != std::string::npos)
        return true;
    int quotes = 0;
    for (char c : command)
        quotes += c == '"' ? 1 : 0;
    return quotes > 3;
}

// The command in an owner-only temporary batch file, run by the interpreter and
// deleted afterwards; -1 when it cannot be written.
int runThroughBatchFile(const std::string& command) {
    pfa* handle = pfa_open_private_temp(CMD_BATCH_OBJ_TYPE, "w");
    if (!handle)
        return -1;
    pfa_put_encode(handle, -1);
    const bool written = pfa_fprintf(handle, "%s\n", command.c_str()) >= 0;
    // The close must come before the interpreter opens the file, and its result counts because
    // buffered text may fail to reach the disk only at that point.
    const bool closed = pfa_close(handle) == 0;
    char name[4096] = "";
    int result = -1;
    // Runs only a file that was written and closed without error, since a cut batch file could
    // execute half a command.
    if (written && closed && pfa_get_full_name(handle, name) == 0)
        result = btk_system(winshim::quoteArgument(name).c_str());
    // Done after a failed write as well, so no temporary file is left, and before the handle that
    // names the file is released.
    pfa_delete_file(handle, 0);
    pfa_free_kdx_file(&handle);
    return result;
}

}  // namespace

int kdx_exec_command_low(const char* command, int mode, int* status) {
    if (status)
        *status = 0;
    // Kept beside the rewritten text because the background branch starts the command as the
    // caller wrote it, without the $NAME rewriting or the path quoting.
    const std::string original = command ? command : "";
    std::string text = original;
    if (text.find('$') != std::string::npos)
        text = rewriteDollarNames(text);
    // Quoting follows the rewriting, so the search for the program sees the text that will be run.
    const std::string quoted = quotedCommand(text.c_str());
    call_before_command_hook();
    int result;
    if (mode == CMD_MODE_BACKGROUND) {
        result = start_process(original.c_str(), 1, 0);
    } else if (is_win95_platform()) {
        char buffer[CMD_ARGV_BUFFER_SIZE];
        char* argv[CMD_ARGV_MAX];
        // A command that does not fit the argument list and one without any word both fail with -1
        // before anything is spawned.
        if (split_args(quoted.c_str(), buffer, sizeof buffer, argv, CMD_ARGV_MAX) != 0 || !argv[0])
            result = -1;
        else
            result = static_cast<int>(btk_spawnvp(_P_WAIT, argv[0], argv));
    } else if (needsBatchFile(quoted)) {
        result = runThroughBatchFile(quoted);
    } else {
        result = btk_system(quoted.c_str());
    }
    // No branch returns early, so each before hook is matched by an after hook, even when the
    // command failed.
    call_after_command_hook();
    // Negative results are folded into -1. In background mode status keeps the 0 set at the top,
    // because no exit status exists yet.
    if (mode != CMD_MODE_BACKGROUND && status)
        *status = result < 0 ? -1 : result;
    return result;
}

// ===========================================================================
// 5. Formatting entry points
// ===========================================================================

namespace {

enum class Formatted { ok, bad, tooLong };

// The caller's format into text, at most CMD_MAX_LENGTH characters.
Formatted formatCommand(const char* name, const char* format, va_list args, std::string& text) {
    // A null format and a failed formatting share one path: both leave result null and are logged
    // as a bad format.
    const char* result = format ? mbs_vsprintf(nullptr, format, args) : nullptr;
    if (!result) {
        log_fatal_error(name, "bad format %s", format ? format : "(null)");
        return Formatted::bad;
    }
    text = result;
    // The limit itself is allowed; a text one character longer is refused.
    if (text.size() > static_cast<std::size_t>(CMD_MAX_LENGTH)) {
        log_fatal_error(name, "resulting command string too long");
        return Formatted::tooLong;
    }
    return Formatted::ok;
}

// A line end in the formatted text that the caller's format does not hold:
// a formatted argument that would start a second program (a command with a
// line end runs line by line through a batch file). Reported.
bool lineEndFromArgument(const char* name, const char* format, const std::string& text) {
    // Needs a non-null format, which formatOneCommand guarantees by calling this only after
    // formatCommand succeeded. The counts decide: a format with one line end may yield one, and a
    // second can only have come from an argument.
    const std::string_view f = format;
    if (std::count(text.begin(), text.end(), '\n') <= std::count(f.begin(), f.end(), '\n'))
        return false;
    log_fatal_error(name, "line end in a formatted argument, not run: %s", text.c_str());
    return true;
}

// The caller's format into text, refused (as a bad format) when an argument
// brings a line end.
Formatted formatOneCommand(const char* name, const char* format, va_list args, std::string& text) {
    const Formatted f = formatCommand(name, format, args, text);
    if (f == Formatted::ok && lineEndFromArgument(name, format, text))
        return Formatted::bad;
    return f;
}

// The return value separates run from not run, and the command's own result travels through
// status: a result of 3 gives a return of 0 with 3 in status. After a refused format nothing runs
// and status is -1.
int systemCallV(const char* name, int* status, int mode, const char* format, va_list args) {
    std::string text;
    if (formatOneCommand(name, format, args, text) != Formatted::ok) {
        if (status)
            *status = -1;
        return CMD_STATUS_FAILED;
    }
    return kdx_exec_command_low(text.c_str(), mode, status) < 0 ? CMD_STATUS_FAILED : 0;
}

}  // namespace

// A refused format and a command that could not be run both answer with a negative value;
// otherwise the runner's result is returned unchanged.
int kdx_exec_command(int mode, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const Formatted f = formatOneCommand("kdx_exec_command", format, args, text);
    va_end(args);
    if (f != Formatted::ok)
        return -1;
    return kdx_exec_command_low(text.c_str(), mode, nullptr);
}

int kdx_system_call(int* status, int mode, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = systemCallV("kdx_system_call", status, mode, format, args);
    va_end(args);
    return result;
}

// Uses formatCommand without the line-end check, because the text is a script that may hold
// several commands. A refused format answers 0 here, not -1, and calls neither hook.
int kdx_system_script_call(int mode, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const Formatted f = formatCommand("kdx_system_script_call", format, args, text);
    va_end(args);
    if (f != Formatted::ok)
        return 0;
    call_before_command_hook();
    const int result = btkExecuteShellCommands(text.c_str(), mode != CMD_MODE_BACKGROUND);
    call_after_command_hook();
    return result;
}

// Answers 1 when started and 0 otherwise. This path goes straight to start_process, so the command
// hooks are not called.
int kdx_exec_background_shell(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const Formatted f = formatCommand("kdx_exec_background_shell", format, args, text);
    va_end(args);
    return f == Formatted::ok ? start_process(text.c_str(), 1, 0) : 0;
}

// Null stands for a refused format as well as a failed start. A returned handle must be closed by
// the caller.
void* kdx_exec_background_shell_handle(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const Formatted f = formatCommand("kdx_exec_background_shell", format, args, text);
    va_end(args);
    return f == Formatted::ok ? start_process_handle(text.c_str(), 1, 0) : nullptr;
}

// Starts the program without the interpreter, in the TMP directory if that passes the access check
// and otherwise in the caller's.
int kdx_start_background_process(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const Formatted f = formatCommand("kdx_start_background_process", format, args, text);
    va_end(args);
    return f == Formatted::ok ? start_process(text.c_str(), 0, 1) : 0;
}

// Three answers: -1 for a refused format, 0 when the process did not start, 1 when it did. The
// exit code is collected in a local variable and not passed on.
int kdx_exec_command_new(int wait, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const Formatted f = formatCommand("kdx_exec_command_new", format, args, text);
    va_end(args);
    if (f != Formatted::ok)
        return -1;
    unsigned code = 0;
    return exec_command_ex(text.c_str(), wait, 1, 0, &code);
}

int kdx_exec_command_new_ex(int wait, int via_shell, int no_hide, int in_tmp, unsigned* exit_code,
                            const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const Formatted f = formatCommand("kdx_exec_command_new", format, args, text);
    va_end(args);
    if (f != Formatted::ok)
        return -1;
    // A wait switches the interpreter off whatever via_shell says, so via_shell matters only for
    // commands that are not waited for.
    return exec_command_full(text.c_str(), wait, wait ? 0 : via_shell, no_hide, in_tmp, exit_code,
                             0);
}

int kdx_system_call_any(int* status, int mode, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (!is_win95_platform()) {
        const int result = systemCallV("kdx_system_call", status, mode, format, args);
        va_end(args);
        return result;
    }
    std::string text;
    const Formatted f = formatOneCommand("kdx_system_call", format, args, text);
    va_end(args);
    if (f != Formatted::ok) {
        if (status)
            *status = -1;
        return CMD_STATUS_FAILED;
    }
    spg_fprintf(stderr, "going to call run_win95 with %s\n", text.c_str());
    unsigned code = 0;
    // The finished text goes through "%s" because it is formatted a second time here; a command
    // with %TEMP% in it would otherwise be read as a format.
    const int result = kdx_exec_command_new_ex(1, 0, 0, 0, &code, "%s", text.c_str());
    if (status)
        *status = result;
    return result < 0 ? CMD_STATUS_FAILED : 0;
}

namespace {

// kdx_exec_command without the line-end check, for text that runs line by line.
int execLines(int mode, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const Formatted f = formatCommand("kdx_exec_command", format, args, text);
    va_end(args);
    if (f != Formatted::ok)
        return -1;
    return kdx_exec_command_low(text.c_str(), mode, nullptr);
}

}  // namespace

int Dcl_com(const char* command) {
    if (get_run_mode() == CMD_RUN_MODE_TRACE)
        spg_printf("Dcl_com:  %s\n", command ? command : "");
    // Passing the command through "%s" keeps its percent signs literal. Line ends are accepted, so
    // a text of several lines runs as a batch file.
    return execLines(1, "%s", command ? command : "");
}

// ===========================================================================
// 6. Version check, batch files
// ===========================================================================

int kdx_spawn_for_version_check(const char* program, char** args) {
    // One quote is removed at each end because quoteArgument adds its own; a name that arrives
    // quoted would otherwise be quoted twice.
    std::string name = program ? program : "";
    if (!name.empty() && name.front() == '"')
        name = name.substr(1);
    if (!name.empty() && name.back() == '"')
        name.pop_back();
    std::string line = winshim::quoteArgument(name);
    // The list ends at its first null pointer, and a null args means no arguments. Each argument
    // is quoted separately so that its blanks do not split it.
    for (char** a = args; a && *a; ++a) {
        line.push_back(' ');
        line.append(winshim::quoteArgument(*a));
    }
    if (line.size() > static_cast<std::size_t>(CMD_ARGV_BUFFER_SIZE))
        line.resize(CMD_ARGV_BUFFER_SIZE);
    call_before_command_hook();
    // The process is detached but still waited for below. Both startup bits are set directly,
    // since startupFor never returns the pair.
    Started s = create(line, DETACHED_PROCESS, kStdHandles | kHideWindow, "");
    int result = 0;
    if (!s.ok) {
        perror("kdx_spawn_for_version_check() : SPAWN FAILED");
        result = -1;
    } else {
        const DWORD code = waitForExitCode(s.info.hProcess);
        // A non-zero or unknown exit code is only reported. The result stays 0, because -1 is
        // reserved for a process that could not be started.
        if (code != 0) {
            perror("kdx_spawn_for_version_check() : ");
            spg_fprintf(stderr, "SPAWNED PROCESS DID NOT EXIT NORMALLY\n");
        }
        closeInfo(s.info);
    }
    call_after_command_hook();
    return result;
}

// Cuts the caller's text in place: separators become terminators and the words point into line, so
// it must be writable and is used up by the call.
int kdx_spawn_command_line(char* line) {
    if (!line)
        return -1;
    std::vector<char*> words;
    char* p = line;
    words.push_back(p);
    for (; *p; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
            *p = '\0';
            words.push_back(p + 1);
        }
    }
    words.push_back(nullptr);
    // Even an empty line gives one word and the closing null, so the first element and the list
    // behind it exist in every case.
    return kdx_spawn_for_version_check(words[0], words.data() + 1);
}

namespace {

constexpr int kBatchNameTries = 1000;  // an unwritable folder must not loop for ever

}  // namespace

int run_via_temp_batch(const char* command, unsigned* exit_code) {
    const std::string quoted = quotedCommand(command);
    const std::string comspec = envText("COMSPEC");
    const std::string tmp = envText("TMP");
    // Both are needed, the interpreter to run the file and TMP to hold it, and both are checked
    // before anything is created.
    if (comspec.empty() || tmp.empty())
        return 0;
    const std::string batchLine = winshim::quoteArgument(comspec) + " /e:4096 /c " + quoted;
    std::string batchName;
    int fd = -1;
    // Names run from ~tempbat0.bat to ~tempbat999.bat. Only a name already taken moves on to the
    // next number; other errors end the search at once, as a new name would not help.
    for (int i = 0; i < kBatchNameTries && fd < 0; ++i) {
        batchName = tmp + "\\~tempbat" + std::to_string(i) + ".bat";
        fd = btk_open(batchName.c_str(), 0x0100 | 0x0400 | 0x0002 | 0x8000, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return 0;
    winshim::sys::UniqueFd batch(fd);
    // Only the command: the child inherits the environment, which never goes to disk.
    const std::string content = batchLine + "\n";
    // A short write counts as failure, so a partly written command is never run.
    const bool written = winshim::sys::write(batch.get(), content.data(), content.size()) ==
                         static_cast<ssize_t>(content.size());
    batch.reset();  // closed before the shell runs it
    int result = 0;
    if (written) {
        // Two interpreters are involved: this line runs the batch file, and the single line in
        // that file starts another one with the command.
        const std::string line =
            winshim::quoteArgument(comspec) + " /e:4096 /c " + winshim::quoteArgument(batchName);
        Started s = create(line, DETACHED_PROCESS, kStdHandles | kHideWindow, "");
        if (s.ok) {
            spg_printf("Process \"%s is called via CreateProcess \"%s\n", batchLine.c_str(),
                       line.c_str());
            // The wait also protects the file, which is deleted below and must exist while the
            // shell reads it. exit_code is written only on this path.
            const DWORD code = waitForExitCode(s.info.hProcess);
            if (exit_code)
                *exit_code = code;
            closeInfo(s.info);
            result = 1;
        } else {
            spg_printf("Process \"%s\" failed\n", batchName.c_str());
        }
    }
    // Reached on each path after the file was created, including a failed write or start.
    btk_unlink(batchName.c_str());
    return result;
}

// Gives -1 when the command was not run, otherwise its exit code. A code that could not be read is
// kCodeUnknown and turns into -1 as well.
int run_batch_command(const char* command) {
    unsigned code = 0;
    if (!run_via_temp_batch(command, &code))
        return -1;
    return static_cast<int>(code);
}

// ===========================================================================
// 7. Output of a command
// ===========================================================================

int read_command_output(const char* command, char* buffer, int* size) {
    if (!buffer || !size)
        return -1;
    // size goes in as the room in buffer and comes back as the number of bytes read; a negative
    // value counts as no room. It is zeroed before the start, so a failed start reports no output.
    const int wanted = *size < 0 ? 0 : *size;
    *size = 0;
    PF_File_Ptr reader = nullptr;
    subproc* process = nullptr;
    int status = pfu_popen(command, 0, 0, 0, nullptr, &reader, &process);
    if (status != PFU_SUCCESS)
        return status;
    int count = 0;
    // One read of at most the wanted bytes; output beyond that is dropped. No terminator is added
    // here, so the caller must go by size.
    status = wanted > 0 ? pfu_fread(reader, wanted, &count, buffer) : PFU_SUCCESS;
    *size = count;
    // Closed before the wait: a child with more to say ends on the broken pipe.
    pfu_fclose(&reader);
    int exit_code = 0;
    const int waited = kdx_wait_for_subproc(1, &process, &exit_code);
    free_subproc(&process);
    // A completed wait answers CMD_OUTPUT_WAITED, and the read's own status is returned only when
    // the wait failed. The child's exit code is not passed on.
    return waited == 0 ? CMD_OUTPUT_WAITED : status;
}
