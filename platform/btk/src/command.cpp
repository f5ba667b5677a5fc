// Command runners on the process layer (see btk/command.h).
#include "btk/command.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "winshim/cmdline.h"
#include "winshim/env.h"

namespace {

// The interpreter named by COMSPEC: its text, and its program when it
// exists. False when COMSPEC is unset or empty.
bool comspec(std::string& text, std::string& program) {
    if (!winshim::getEnvironment("COMSPEC", text) || text.empty())
        return false;
    // A COMSPEC that names no existing program still answers true, with program empty, so callers
    // can tell "set but not found" from "not set".
    if (!winshim::findProgram(text, program))
        program.clear();
    return true;
}

// Starts argv (argv[0] given) of `program`; waits when `wait`. The exit code,
// 0 when not waiting, -1 on failure.
long run(const std::string& program, const std::vector<std::string>& argv, bool wait,
         const std::string& recordedAs) {
    // While recording, nothing is started: the command line is noted and the recorder's code
    // stands in for the exit code.
    if (int code = 0; winshim::processRecording(&code)) {
        winshim::recordCommandLine(recordedAs);
        return wait ? code : 0;
    }
    winshim::StartOptions options;
    pid_t pid;
    if (!wait) {
        // startDetached takes a command line; quote each argument for it.
        std::string line;
        // The program path is not passed on here; the line begins with argv[0], which names what
        // to start. Quoting keeps an argument with spaces in one piece when the line is split
        // again.
        for (const auto& a : argv) {
            if (!line.empty())
                line += ' ';
            line += winshim::quoteArgument(a);
        }
        // A detached start answers the child's process id, so callers that promise 0 must map it
        // themselves.
        return winshim::startDetached(line, options, &pid) ? pid : -1;
    }
    if (!winshim::startProcess(program, argv, options, pid))
        return -1;
    int code = -1;
    // The exit code counts only when the wait saw the child end; every other outcome answers -1.
    return winshim::finishChild(pid, &code) == winshim::kWaitEnded ? code : -1;
}

}  // namespace

BOOL uCreateProcess(const char* applicationName, char* commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL bInheritHandles, DWORD creationFlags, void* environment,
                    const char* currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
    return CreateProcessA(applicationName, commandLine, processAttributes, threadAttributes,
                          bInheritHandles, creationFlags, environment, currentDirectory,
                          startupInfo, processInformation);
}

int btk_system(const char* text) {
    std::string name, program;
    const bool set = comspec(name, program);
    // Null text only asks whether an interpreter is configured; 1 does not promise that its
    // program was found.
    if (!text)
        return set ? 1 : 0;
    // A missing program is tolerated while recording, since nothing will be started.
    if (!set || (program.empty() && !winshim::processRecording()))
        return -1;
    // The text stays one argument after /c, and argv[0] is COMSPEC's own text rather than the
    // resolved path.
    return static_cast<int>(run(program, {name, "/c", text}, true, name + " /c " + text));
}

// Answers the exit code for _P_WAIT and the child's process id for the other two modes; while
// recording, those two answer 0. argv must end with a null pointer and hold at least argv[0].
long btk_spawnvp(int mode, const char* file, const char* const* argv) {
    if (!file || !argv || !argv[0] || (mode != _P_WAIT && mode != _P_NOWAIT && mode != _P_DETACH)) {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> args;
    std::string recorded;
    // One pass builds both forms: args holds the raw arguments for the start, recorded the quoted
    // line for the recorder.
    for (const char* const* a = argv; *a; ++a) {
        args.emplace_back(*a);
        if (!recorded.empty())
            recorded += ' ';
        recorded += winshim::quoteArgument(*a);
    }
    std::string program;
    if (!winshim::processRecording() && !winshim::findProgram(file, program)) {
        errno = ENOENT;
        return -1;
    }
    if (mode == _P_NOWAIT && !winshim::processRecording()) {
        // A child someone may wait for later: ours, released to the reaper.
        winshim::StartOptions options;
        pid_t pid;
        if (!winshim::startProcess(program, args, options, pid))
            return -1;
        winshim::releaseChild(pid);
        return pid;
    }
    return run(program, args, mode == _P_WAIT, recorded);
}

// Runs each non-blank line in an interpreter of its own, so a folder or variable changed by one
// line is gone for the next. A non-zero exit code does not stop the run, only a negative result
// does; the answer is the last line's code.
int btkExecuteShellCommands(const char* commands, int wait) {
    std::string c, program;
    if (!commands || !comspec(c, program) || (program.empty() && !winshim::processRecording()))
        return -1;
    long last = 0;
    std::string all = commands;
    std::size_t start = 0;
    // start may equal the size, which gives the piece after a final newline one blank pass. For
    // "a\nb" (size 3) start goes 0, 2, 4 and the loop ends.
    while (start <= all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(start, end - start);
        // Text with CRLF line ends would otherwise hand the interpreter a trailing carriage
        // return.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        last = run(program, {c, "/c", line}, wait != 0, c + " /c " + line);
        if (last < 0)
            return -1;
    }
    // Without waiting, last holds a process id, so 0 is answered instead.
    return wait ? static_cast<int>(last) : 0;
}

// allow(call-table): the process id, read without the C library's cache: no file touched
int _getpid() { return static_cast<int>(::syscall(SYS_getpid)); }

void _tzset() { ::tzset(); }
