// The session logger: its argument fields, the status digits and the launch
// of the logger program.

#include "coretools/logger.h"

#include "coretools/appmode.h"
#include "coretools/lang.h"
#include "coretools/pfa.h"
#include "coretools/text.h"

#include "ctinternal.h"

#include "btk/command.h"
#include "btk/env.h"
#include "btk/mem.h"
#include "winshim/cmdline.h"
#include "winshim/sysinfo.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Gathers what a separate logger program is to be told in one process-wide record and starts that
// program with the record as its command line. Initialisation settles the program's path and the
// process id, the setters fill in texts and flags, and an update turns a kind and the flags into
// the five status digits. A launch then quotes and joins the arguments, starts the program
// detached and puts the status back to its default. An update has to come before its launch,
// because the launch sends whatever the record holds at that moment.
struct LoggerState {
    bool initialised = false;
    std::u16string url;
    std::string path;     // position 0
    std::string urlText;  // the value of "url="
    std::string process;
    std::string status = "00003";
    std::string language;
    std::string version = "UNKNOWN";
    std::string dateCode = "UNKNOWN";
    int idle = 0;
    std::string trail;
    std::string trace;
    bool sendTrail = false;
    bool sendTrace = false;
    int trailFlag = 0;
    int traceFlag = 0;
    int flagA = 0;
    int flagB = 0;
    int flagC = 0;
};

// Built on first use, so a setter may run before session_logger_init; initialisation leaves
// version, trail, trace and flags as they were set.
LoggerState& state() {
    static LoggerState s;
    return s;
}

std::string cut(const char* text) {
    std::string value = text ? text : "";
    if (value.size() > static_cast<std::size_t>(LOGGER_VALUE_MAX))
        value.resize(LOGGER_VALUE_MAX);
    return value;
}

// Restores only what belongs to a single report; flags and texts stay for the next update.
void resetFields() {
    LoggerState& s = state();
    s.status = "00003";
    s.sendTrail = false;
    s.sendTrace = false;
}

// Positions 0..10; the quotes the command line once needed around version,
// trail and trace are not part of the values.
std::vector<std::string> arguments() {
    const LoggerState& s = state();
    // An unsent trail or trace leaves an empty string in its place, so positions stay fixed for
    // session_logger_argument: idle is at 8 with or without them. startLogger drops the empties.
    return {s.path,
            "url=" + s.urlText,
            "nm=gondex",
            "pr=" + s.process,
            "st=" + s.status,
            "la=" + s.language,
            "vr=" + s.version,
            "dc=" + s.dateCode,
            "idle=" + std::to_string(s.idle),
            s.sendTrail ? "trail=" + s.trail : std::string(),
            s.sendTrace ? "trace=" + s.trace : std::string()};
}

bool startLogger() {
    std::string line;
    for (const std::string& arg : arguments()) {
        if (arg.empty())
            continue;
        if (!line.empty())
            line.push_back(' ');
        line.append(winshim::quoteArgument(arg));
    }
    return coretools::detail::startDetached(line);
}

}  // namespace

// Returns 1 when the logger is ready. A repeated call replaces the URL alone and keeps the path
// and process id of the first success; a failed lookup leaves initialised false, so a later call
// tries again.
int session_logger_init(const wchar16* url) {
    LoggerState& s = state();
    std::u16string given = url ? std::u16string(url) : std::u16string();
    if (given.size() > static_cast<std::size_t>(LOGGER_URL_MAX))
        given.resize(LOGGER_URL_MAX);
    // Four bytes for each UTF-16 unit plus the terminator always suffice, since UTF-8 takes at
    // most three for a single unit and four for a surrogate pair.
    std::vector<char> narrow(given.size() * 4 + 1);
    if (!wcs_to_utf8(narrow.data(), given.c_str()))
        return 0;
    s.url = given;
    s.urlText = cut(narrow.data());
    if (s.initialised)
        return 1;
    btkString value;
    std::string path;
    // ZERITH_LOGGER names the program outright and wins; without it both other variables are
    // needed.
    if (btkGetEnv("ZERITH_LOGGER", value)) {
        path = value.c_str();
        if (path.size() > 260)
            path.resize(260);
    } else {
        btkString machine;
        if (!btkGetEnv("KDX_DIRECTORY", value)) {
            mbs_printf("can not get KDX_DIRECTORY\n");
            return 0;
        }
        if (!btkGetEnv("KDX_MACHINE_TYPE", machine)) {
            mbs_printf("can not get KDX_MACHINE_TYPE\n");
            return 0;
        }
        path = std::string(value.c_str()) + "/" + machine.c_str() + "/obj/zerith_logger.exe";
    }
    if (pfa_access_by_name(path.c_str(), 1) != 1) {
        mbs_printf("can not access file %s\n", path.c_str());
        return 0;
    }
    s.path = path;
    s.process = std::to_string(_getpid());
    resetFields();
    s.initialised = true;
    return 1;
}

int session_logger_start() {
    return state().initialised ? 1 : session_logger_init(LOGGER_DEFAULT_URL);
}

int session_logger_is_active() { return state().initialised ? 1 : 0; }

// Points into the shared record, so the pointer holds only until the URL is set again or the
// logger is reset.
const wchar16* session_logger_get_url_w() { return state().url.c_str(); }

// Rebuilds the status from the default. With flagA and flagC set, flagB clear, application mode 0
// and a kind of 5 that is neither start nor end, the digits become 10105. Returns the language
// argument, or null before initialisation.
const char* session_logger_update_status(int kind) {
    LoggerState& s = state();
    if (!s.initialised)
        return nullptr;
    resetFields();
    // True for every kind except start and end; it gates the third and fourth digits and the
    // trace.
    const bool ending = kind != LOGGER_KIND_START && kind != LOGGER_KIND_END;
    s.status[0] = s.flagA ? '1' : '0';
    s.status[1] = s.flagB ? '1' : '0';
    s.status[2] = s.flagC && ending ? '1' : '0';
    s.status[3] = get_app_mode() == 1 && ending ? '1' : '0';
    // Other kinds keep the 3 that resetFields put in the last place.
    if (kind == 0 || kind == 1 || kind == 2 || kind == 3 || kind == 5)
        s.status[4] = static_cast<char>('0' + kind);
    // Comes after the kind digit so that it overrides it.
    if (get_out_of_memory_status())
        s.status[4] = '4';
    s.sendTrace = ending && s.traceFlag;
    s.sendTrail = s.trailFlag != 0;
    s.language = lang_name_by_id(lang_get_current());
    // Keeps the returned pointer valid after the return, until the next call on the same thread.
    static thread_local std::string field;
    field = "la=" + s.language;
    return field.c_str();
}

void session_logger_launch(int kind) {
    LoggerState& s = state();
    if (!s.initialised)
        return;
    switch (kind) {
        case LOGGER_KIND_START:
        case LOGGER_KIND_END:
        case LOGGER_KIND_CRASH:
        case LOGGER_KIND_STATUS:
        case LOGGER_KIND_ERROR:
            // Every kind starts the logger detached: the session's process (a
            // host's, here) is never replaced by it.
            if (!startLogger())
                mbs_printf("ERROR starting background %s\n", s.path.c_str());
            break;
        default:
            break;
    }
    resetFields();
}

// The order matters: the launch sends the digits the update writes, then clears them.
void session_logger_report_start() {
    session_logger_update_status(LOGGER_KIND_START);
    session_logger_launch(LOGGER_KIND_START);
}

// Makes no update of its own, so the status goes out as it stands, 00003 unless an update came
// before.
void session_logger_launch_exec() { session_logger_launch(LOGGER_KIND_STATUS); }

// A null text makes the field empty; it does not bring back UNKNOWN.
void session_logger_set_version(const char* version, const char* date_code) {
    state().version = cut(version);
    state().dateCode = cut(date_code);
}
void session_logger_set_idle(int idle) { state().idle = idle; }
void session_logger_set_trail(const char* trail) { state().trail = cut(trail); }
void session_logger_set_trace(const char* trace) { state().trace = cut(trace); }

int session_logger_set_trail_flag(int on) {
    const int previous = state().trailFlag;
    state().trailFlag = on;
    return previous;
}

int session_logger_set_trace_flag(int on) {
    const int previous = state().traceFlag;
    state().traceFlag = on;
    return previous;
}

int session_logger_get_trail_flag() { return state().trailFlag; }
int session_logger_get_trace_flag() { return state().traceFlag; }

// The first non-zero value stays until session_logger_reset; a later 0 does not clear it.
void session_logger_set_status_a(int value) {
    if (!state().flagA)
        state().flagA = value;
}
void session_logger_set_status_b(int value) { state().flagB = value; }
void session_logger_mark() { state().flagC = 1; }

// Copies one argument unquoted, and only if it fits whole with its terminator: nm=gondex needs a
// size of 10. An unsent trail succeeds with an empty text.
int session_logger_argument(int position, char* out, int size) {
    if (position < 0 || position >= LOGGER_ARGS || !out || size < 1)
        return 0;
    const std::string arg = arguments()[static_cast<std::size_t>(position)];
    if (arg.size() + 1 > static_cast<std::size_t>(size))
        return 0;
    std::memcpy(out, arg.c_str(), arg.size() + 1);
    return 1;
}

// Clears initialised too, so the next start looks up the program path again.
void session_logger_reset() { state() = LoggerState(); }
