// Debug logs, the environment report, the wait for a CAD adapter call and
// the locale and catalogue set-up.
#include "adapter/debuglog.h"

#include <btk/log.h>
#include <btk/thread.h>
#include <coretools/exit.h>
#include <coretools/msgcat.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <winshim/path.h>
#include <winshim/syscall.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "adapter/texthelpers.h"
#include "appfilelocations.h"

namespace {

// Writes debug lines either to a file of its own or through the log manager, and prepares the
// process for the core libraries. debugLogPath builds a file name from the environment and passes
// a new log to the one process-wide holder, which owns it and opens it when needed. Lines then go
// from the holder to the current log, which applies its own level check. The holder also keeps a
// stack of named states that is printed with each event record. The rest reports environment
// variables, waits for an adapter call while running its idle work, and sets up threading, locale
// and message catalogue.
DebugLogClock& clockFn() {
    static DebugLogClock c;
    return c;
}

// Formats twice: the first pass only measures the length, the second fills the buffer. The
// measuring pass uses a copy because a va_list can't be read a second time. An error and an empty
// result both give an empty string.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    // One character more than the text, because vsnprintf also writes a terminator; the resize
    // below takes it off again.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The folder part of a Windows text (up to its last "\"), and the rest.
std::string folderOf(const std::string& path) {
    // "C:\logs\a.log" gives "C:\logs". A text without a backslash gives an empty string, and
    // DebugLog::open then creates no folder.
    const auto cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Creates the file only when it is not there; its descriptor or -1.
std::FILE* createNew(const std::string& linux) {
    // O_EXCL makes the call fail with EEXIST if the file is there, and DebugLog::open relies on
    // that error to try another name.
    const int fd =
        winshim::sys::open(linux.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    // allow(call-table): a C stream over a descriptor the table opened: C streams stay outside the
    // table (a write is failed by a file-size limit)
    return fd < 0 ? nullptr : ::fdopen(fd, "a");
}

// Borrowed from the log manager: close() only forgets the pointer and deletes nothing.
btkLogger* gManagedLogger = nullptr;

}  // namespace

// An empty clock brings debugLogNow back to the local system time.
void setDebugLogClock(DebugLogClock clock) { clockFn() = std::move(clock); }

std::tm debugLogNow() {
    if (clockFn())
        return clockFn()();
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

// ===========================================================================
// DebugLog
// ===========================================================================

DebugLog::DebugLog(const char* fileName, int level, int flushInterval)
    : mBaseName(fileName ? fileName : ""),
      mFileName(mBaseName),
      mLevel(level),
      mFlushInterval(flushInterval < 0 ? 0 : flushInterval) {}

DebugLog::~DebugLog() {
    if (mIsOpen)
        close();
}

void DebugLog::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(level, format, args);
    va_end(args);
}

void DebugLog::logV(int level, const char* format, va_list args) {
    if (mIsOpen && level <= mLevel)
        write(format, args);
}

// A failure is silent: mIsOpen stays false, and logV then drops the lines.
void DebugLog::open() {
    if (mIsOpen)
        return;
    std::string linux;
    if (!winshim::toLinuxPath(mFileName, linux) || linux.empty())
        return;
    const std::string folder = folderOf(mFileName);
    if (!folder.empty())
        ensureDirectory(folder);
    if (mOpenedBefore) {
        // Our own file: every open starts it anew.
        winshim::sys::unlink(linux.c_str());
        // mFileName still holds the name found by the first open, so a log that had to move to a
        // "_2" name is created there again.
        mFile = createNew(linux);
    } else {
        mFile = createNew(linux);
        // Taken already (another adapter, the same second): write beside it.
        for (int n = 2; !mFile && errno == EEXIST && n < 100; ++n) {
            // The number goes before the extension: "a.log" becomes "a_2.log", then "a_3.log", up
            // to "a_99.log". A name without ".log" gets the number at its end. Each try starts
            // from mBaseName, so the suffixes do not pile up.
            const auto dot = mBaseName.rfind(".log");
            const std::string other = mBaseName.substr(0, dot) + "_" + std::to_string(n) +
                                      (dot == std::string::npos ? "" : ".log");
            if (winshim::toLinuxPath(other, linux) && (mFile = createNew(linux)))
                mFileName = other;
        }
    }
    if (mFile) {
        mIsOpen = true;
        mOpenedBefore = true;
    }
}

void DebugLog::close() {
    if (!mIsOpen)
        return;
    mIsOpen = false;
    std::fflush(mFile);
    std::fclose(mFile);
    mFile = nullptr;
}

void DebugLog::write(const char* format, va_list args) {
    const std::tm t = debugLogNow();
    // tm counts months from 0 and years from 1900: tm_mon 2, tm_mday 7 and tm_year 124 print as
    // 03/07/2024, month first.
    std::fprintf(mFile, "%.2d/%.2d/%.2d %.2d:%.2d:%.2d [Thread:%ld]: ", t.tm_mon + 1, t.tm_mday,
                 t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                 // allow(call-table): the thread id for a log line: no file touched
                 static_cast<long>(::syscall(SYS_gettid)));
    std::vfprintf(mFile, format, args);
    std::fputc('\n', mFile);
    // The test comes before the count goes up, so a flush follows every interval plus one lines:
    // each line with interval 0, every third line with interval 2.
    if (mLinesSinceFlush >= mFlushInterval) {
        std::fflush(mFile);
        mLinesSinceFlush = 0;
    } else {
        ++mLinesSinceFlush;
    }
}

// ===========================================================================
// ManagedDebugLog
// ===========================================================================

ManagedDebugLog::ManagedDebugLog(const char* path, int level, bool useLogManager)
    : DebugLog("", level, 0), mUseLogManager(useLogManager), mPath(path ? path : "") {}

// Has to close here. A call from the base destructor would reach DebugLog::close, which flushes
// and closes mFile, and this class never opens that file.
ManagedDebugLog::~ManagedDebugLog() {
    if (mIsOpen)
        close();
}

// The level is checked by the log manager for the "mhvxapp" area, not against mLevel. Without the
// log manager, every line is dropped.
void ManagedDebugLog::logV(int level, const char* format, va_list args) {
    if (!mUseLogManager || !btkLogManager::AreaIsLoggable("mhvxapp", level))
        return;
    const std::string text = vformat(format, args);
    btkLogGetOStream("mhvxapp", level) << text << "\n";
}

void ManagedDebugLog::open() {
    if (mUseLogManager) {
        btkLogManager* manager = btkLogManager::Create();
        const auto cut = mPath.rfind('\\');
        // Keeps the trailing backslash, so that folder and file name joined give the path again:
        // "C:\logs\a.log" splits into "C:\logs\" and "a.log".
        const std::string folder = cut == std::string::npos ? "" : mPath.substr(0, cut + 1);
        const std::string file = cut == std::string::npos ? mPath : mPath.substr(cut + 1);
        std::string linuxFolder;
        winshim::toLinuxPath(folder, linuxFolder);
        if (!linuxFolder.empty())
            ensureDirectory(folder);
        // The Linux folder gets its slash back here. If the translation left it empty, the folder
        // is passed in its Windows form.
        manager->Tie("*", "", (linuxFolder.empty() ? folder : linuxFolder + "/").c_str(),
                     file.c_str());
        gManagedLogger = manager->GetLogger("mhvxapp", "Cad Adapter");
        if (gManagedLogger)
            gManagedLogger->SetCurrent();
    }
    // Set even without the log manager, so the holder does not call open() again for each line.
    mIsOpen = true;
}

void ManagedDebugLog::close() {
    gManagedLogger = nullptr;
    mIsOpen = false;
}

// ===========================================================================
// DebugLogHolder
// ===========================================================================

DebugLogHolder& DebugLogHolder::instance() {
    // Created on first use and held by a plain pointer, so it is not destroyed at exit and static
    // destructors can still log through it.
    static DebugLogHolder* holder = new DebugLogHolder();
    return *holder;
}

DebugLogHolder::~DebugLogHolder() {
    mStates.clear();
    mCurrent.reset();
}

// Takes ownership of target in every case, also when it returns false. A null target leaves the
// current log in place. A target with the current log's base name is deleted and the current one
// stays, with true as the answer; another base name replaces the current log.
bool DebugLogHolder::setLog(DebugLog* target) {
    std::unique_ptr<DebugLog> owned(target);
    if (mCurrent && !owned)
        return false;
    // Compares base names because open() may have moved the current log to a numbered file name.
    if (mCurrent && mCurrent->getBaseName() != owned->getBaseName())
        mCurrent.reset();
    if (!owned)
        return false;
    if (!mCurrent) {
        mCurrent = std::move(owned);
        mCurrent->open();
    }
    return true;
}

void DebugLogHolder::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(level, format, args);
    va_end(args);
}

void DebugLogHolder::logV(int level, const char* format, va_list args) {
    if (!mCurrent)
        return;
    // A closed log is opened again by the next line, so close() on the holder lasts only until
    // something is logged.
    if (!mCurrent->isOpen())
        mCurrent->open();
    mCurrent->logV(level, format, args);
}

// Writes to a log that the holder does not own. It is opened if needed and left open; closing and
// deleting it stay with the caller.
void DebugLogHolder::logTo(DebugLog* target, int level, const char* format, ...) {
    if (!target)
        return;
    if (!target->isOpen())
        target->open();
    va_list args;
    va_start(args, format);
    target->logV(level, format, args);
    va_end(args);
}

void DebugLogHolder::setLevel(int level) {
    if (mCurrent)
        mCurrent->setLevel(level);
}
int DebugLogHolder::getLevel() { return mCurrent ? mCurrent->getLevel() : 0; }
const char* DebugLogHolder::getFileName() { return mCurrent ? mCurrent->getFileName() : nullptr; }
void DebugLogHolder::open() {
    if (mCurrent)
        mCurrent->open();
}
void DebugLogHolder::close() {
    if (mCurrent)
        mCurrent->close();
}
void DebugLogHolder::reset() { mCurrent.reset(); }

// ===========================================================================
// Event records
// ===========================================================================

void DebugLogHolder::pushState(const char* name) {
    // A null or empty name pushes nothing, so such a call needs no matching popState.
    if (!name || !*name)
        return;
    const std::tm t = debugLogNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, " %.4d_%.2d_%.2d-%.2d_%.2d_%.2d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    mStates.push_back(std::string(name) + stamp);
}

void DebugLogHolder::popState() {
    if (!mStates.empty())
        mStates.pop_back();
}

// The pointer leads into the top entry of the stack and must not be kept across a pushState or
// popState.
const char* DebugLogHolder::currentState() const {
    return mStates.empty() ? "idle" : mStates.back().c_str();
}

void DebugLogHolder::logEvent(int level, const char* source, const char* first, const char* second,
                              const char* third) {
    // Passing null for %s is undefined, so a null text is replaced by a visible word.
    auto text = [](const char* s) { return s ? s : "(null)"; };
    const TimeWithMilliseconds now = nowWithMilliseconds();
    // The milliseconds follow the seconds directly and are padded to three digits: 1700000000 and
    // 7 give 1700000000007. Without the padding the number would be two digits short.
    log(level, "%s\t%s\t%s\t%s\t%s\t%ld%.3d", currentState(), text(source), text(first),
        text(second), text(third), static_cast<long>(now.seconds), now.milliseconds);
}

void DebugLogHolder::logFixedSourceEvent(int level, const char* first, const char* second,
                                         const char* third) {
    logEvent(level, "Orlaine", first, second, third);
}

// ===========================================================================
// Set-up and helpers
// ===========================================================================

std::string getEnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void debugLogPath(const char* name, int role) {
    // Without VC_LOG_DIR no log is set, and the holder keeps whatever it had.
    std::string folder = getEnvText("VC_LOG_DIR");
    if (folder.empty())
        return;
    const std::string flag = getEnvText("USE_Q7_DEBUG_LOGS");
    bool plain = !flag.empty() && (flag[0] == 't' || flag[0] == 'T');
    folder += "\\";
    if (role == DebugLogCadApp) {
        folder += "cadapp\\";
    } else if (role == DebugLogCadClient) {
        folder += "cadclnt\\";
    } else if (role == DebugLogCadFileSync) {
        folder += "cadfilesync\\";
        // The file sync role always writes its own file, whatever the environment flag says.
        plain = true;
    }
    const std::tm t = debugLogNow();
    char file[300];
    // For the name "sync" on 7 March 2024 at 09:05:02 this gives
    // "sync_3_2024_03_07-09_05_02_debug.log".
    std::snprintf(file, sizeof file, "%s_%d_%.4d_%.2d_%.2d-%.2d_%.2d_%.2d_debug.log", name, 3,
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const std::string path = folder + file;
    // A managed log uses the log manager only for the CAD application role; with any other role it
    // is a log that drops its lines.
    DebugLog* target = plain ? new DebugLog(path.c_str(), 3, 0)
                             : new ManagedDebugLog(path.c_str(), 3, role == DebugLogCadApp);
    DebugLogHolder::instance().setLog(target);
}

namespace mhvxHelper {

void printEnvironment(const char* title) {
    std::string text = title ? title : "";
    for (const char* v : {"ZERITH_HVX_HOME", "ZERITH_WLD_ROOT", "ZERITH_BRT_ROOT",
                          "MHVX_ADAPTERS_PATH", "VC_LOG_DIR", "GLIMMAR_HOME", "ZIP_EXEC",
                          "CADADAPTER_WORKER_MODE", "ZERITH_LOG_ACTIVATE", "ZERITH_LOG_CONFIG"})
        text += std::string("\n") + v + "=" + getEnvText(v);
    // The text goes in as an argument, not as the format, so a percent sign in a variable's value
    // is printed as it is.
    DebugLogHolder::instance().log(3, "mhvxHelper::printEnvironment: %s", text.c_str());
}

// Runs the adapter's idle work until the call is marked done. An exception from onIdle does not
// end the wait, and only the first one is logged.
void waitForCadAdapterCall(CadAdapterCall& call) {
    bool reported = false;
    while (!call.done) {
        bool failed = false;
        try {
            call.adapter->onIdle();
        } catch (xthrowable* raw) {
            xcaught<xthrowable> e(raw);
            failed = true;
        }
        if (failed) {
            if (!reported)
                DebugLogHolder::instance().log(
                    0,
                    "mhvxHelper::waitForCadAdapterCall: caught unknown exception on "
                    "adapter::onIdle()");
            reported = true;
            continue;
        }
        // Looks at the flag again, because the call may have finished during onIdle; the last
        // pause of 100 ms is then saved.
        if (!call.done)
            thrThread::MSleep(100);
    }
}

}  // namespace mhvxHelper

namespace {

// The core's last step when it asks to end the process: inside the host the
// request is logged and refused, and the core carries on after its report.
int keepHostRunning(int status) {
    DebugLogHolder::instance().log(
        0, "mhvxHelper: the core asked to end the process with status %d; the host keeps running",
        status);
    return 0;
}

}  // namespace

void initLocaleAndCatalogue() {
    // Installed before the other steps, so a request to end the process that comes up during the
    // set-up already reaches keepHostRunning.
    set_zerith_exit_func(keepHostRunning);
    if (!IsThreadingEnabled()) {
        // Must come before EnableThreading, and both are skipped if threading is already on.
        SetSignalThreadNeeded(false);
        EnableThreading();
    }
    std::setlocale(LC_ALL, getEnvText("LANG").c_str());
    std::optional<std::string> home;
    xstring dir;
    // If no product home is found, dir stays as default-constructed and the catalogue is still
    // initialized with it.
    if (findProductHome(home) == kLocationOk && home)
        dir = xstring(home->c_str());
    msg_init_catalogue(xstring("q7mhvx.ndx"), dir);
}
