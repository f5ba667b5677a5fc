#pragma once
// The adapter's diagnostic lines: one process-wide holder of at most one
// debug log target, a plain text file or a hand-over to the base library's
// log manager. Nothing is written unless VC_LOG_DIR names a folder.

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appadapter_x12_i.h"

// The local time the debug logs use; tests install their own.
using DebugLogClock = std::function<std::tm()>;
void setDebugLogClock(DebugLogClock clock);  // an empty function: the real clock
std::tm debugLogNow();

class DebugLog {
public:
    DebugLog(const char* fileName, int level, int flushInterval);
    virtual ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    virtual void log(int level, const char* format, ...);
    virtual void logV(int level, const char* format, va_list args);
    virtual void setLevel(int level) { mLevel = level; }
    virtual int getLevel() { return mLevel; }
    virtual const char* getFileName() { return mFileName.c_str(); }
    // The first open of a target never takes over a file that is already
    // there (another adapter's of the same second): it writes beside it. A
    // later open after close starts its own file again.
    virtual void open();
    virtual void close();
    virtual void write(const char* format, va_list args);
    bool isOpen() const { return mIsOpen; }
    // The name given at construction (the holder compares it).
    const std::string& getBaseName() const { return mBaseName; }

protected:
    std::string mBaseName;
    std::string mFileName;
    std::FILE* mFile = nullptr;
    int mLevel;
    bool mIsOpen = false;
    int mFlushInterval;
    int mLinesSinceFlush = 0;
    bool mOpenedBefore = false;
};

class ManagedDebugLog : public DebugLog {
public:
    ManagedDebugLog(const char* path, int level, bool useLogManager);
    ~ManagedDebugLog() override;
    void log(int, const char*, ...) override {}
    void logV(int level, const char* format, va_list args) override;
    const char* getFileName() override { return mPath.c_str(); }
    void open() override;
    void close() override;
    void write(const char*, va_list) override {}

private:
    bool mUseLogManager;
    std::string mPath;
};

class DebugLogHolder {
public:
    static DebugLogHolder& instance();
    virtual ~DebugLogHolder();

    bool setLog(DebugLog* target);  // takes ownership
    void log(int level, const char* format, ...);
    void logV(int level, const char* format, va_list args);
    void logTo(DebugLog* target, int level, const char* format, ...);
    void setLevel(int level);
    int getLevel();
    const char* getFileName();
    void open();
    void close();
    // Drops the current target (tests).
    void reset();

    std::vector<std::string>& stateStack() { return mStates; }

    // Event records: one tab-separated line per event, "<state>\t<source>\t
    // <first>\t<second>\t<third>\t<seconds><milliseconds as 3 digits>". The
    // state is the top of a stack of names, each stamped with the local time
    // it was entered; "idle" while the stack is empty.
    void pushState(const char* name);  // null or empty: ignored
    void popState();
    const char* currentState() const;
    void logEvent(int level, const char* source, const char* first, const char* second,
                  const char* third);
    // logEvent with the source "Orlaine".
    void logFixedSourceEvent(int level, const char* first, const char* second, const char* third);

private:
    DebugLogHolder() = default;
    std::unique_ptr<DebugLog> mCurrent;
    std::vector<std::string> mStates;
};

// Roles of debugLogPath.
enum DebugLogRole { DebugLogCadApp = 0, DebugLogCadClient = 1, DebugLogCadFileSync = 2 };

void debugLogPath(const char* name, int role);
std::string getEnvText(const char* name);

namespace mhvxHelper {
void printEnvironment(const char* title);
// What waitForCadAdapterCall waits on: the flag an incoming call sets.
struct CadAdapterCall {
    bool done = false;
    xrchandle<AppAdapter_X12> adapter;
};
void waitForCadAdapterCall(CadAdapterCall& call);
}  // namespace mhvxHelper

// The core's exit function installed (a request to end the process is
// logged and refused), threading on, the C locale from LANG, the adapter's
// message catalogue opened with the product home.
void initLocaleAndCatalogue();
