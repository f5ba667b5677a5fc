#pragma once
// Logging of the base library.
//
// Areas are named channels with a level threshold: a line of level L (0 =
// errors ... 3 = most detailed) is written when L <= the area's level and a
// sink listens to the area. Levels are set by pattern (`SetAreaLevel("*",
// 3)`), also for areas created later; the default level is 0.
//
// Sinks: a file tied to areas (`Tie`) and any btkLogSink a caller adds, such
// as btkLogCapture in tests. A line is handed to the sinks when it ends (at
// `endl` or "\n" on the stream that btkLogGetOStream answers).
//
// Loggers name who writes: a line carries the current logger's full name
// ("mhvxapp/cipsoap_srv"). The current logger is the one a btkLocalLogger
// made current on this thread, else the process-wide one (`SetCurrent`).
//
// Thread safety: everything here may be called from any thread; each thread
// writes its lines through its own stream.

#include "btk/stream.h"
#include "btk/string.h"
#include "btk/time.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct btkLogRecord {
    std::string area;
    int level = 0;
    std::string logger;  // full name of the current logger ("" when none)
    std::string text;    // without the line end
    btkTime time;
    uint64_t threadId = 0;
};

class btkLogSink {
public:
    virtual ~btkLogSink() = default;
    virtual void Write(const btkLogRecord& record) = 0;
};

// Collects records in memory (for tests).
class btkLogCapture : public btkLogSink {
public:
    void Write(const btkLogRecord& record) override;
    std::vector<btkLogRecord> Records() const;
    std::vector<std::string> Texts() const;
    void Clear();

private:
    mutable std::mutex mMutex;
    std::vector<btkLogRecord> mRecords;
};

class btkLogger;

class btkLogManager {
public:
    // The process's manager, made on the first call.
    static btkLogManager* Create();
    static btkLogManager* GetInstance() { return Create(); }

    // Registers an area (idempotent); safe from static initialisers.
    static bool CreateArea(const char* name, const char* description);
    static bool AreaExists(const char* name);
    static bool AreaIsLoggable(const char* area, int level);
    // Level for every area whose name matches the glob pattern, now and later.
    static void SetAreaLevel(const char* areaPattern, int level);

    // Appends every line of the matching areas to the file `folder` + `file`
    // (the folder text may end with a separator). The second argument is
    // accepted and unused. False when the file cannot be opened.
    bool Tie(const char* areaPattern, const char* reserved, const char* folder, const char* file);
    static void AddSink(const std::shared_ptr<btkLogSink>& sink, const char* areaPattern = "*");
    static void RemoveSink(const std::shared_ptr<btkLogSink>& sink);
    // Drops every sink, tie and level rule (for tests).
    static void Reset();

    // The root logger of `area` (created with the area when missing); owned
    // by the manager.
    btkLogger* GetLogger(const char* area, const char* title);

    // Hands a finished line to the sinks of its area.
    static void Dispatch(const btkLogRecord& record);
};

// The calling thread's stream for (area, level). Text written to it becomes
// a line when "\n" or endl arrives. Write only when AreaIsLoggable answered
// true; lines of areas or levels that are not loggable are dropped.
btkOStream& btkLogGetOStream(const char* area, int level);

class btkLogger {
public:
    // Made by the manager (roots) or by CreateNested (children).
    btkLogger(btkLogger* parent, const char* name, const char* title, const char* area);
    btkLogger(const btkLogger&) = delete;
    btkLogger& operator=(const btkLogger&) = delete;

    static btkLogger* GetCurrent();
    // Makes this the process-wide current logger (the manager or a holder
    // keeps it alive).
    void SetCurrent();
    // A new child of the current logger (of a default root when none is
    // current); the caller owns one reference. `error`, when given, gets 0.
    static btkLogger* CreateNestedOnCurrent(const char* name, const char* title,
                                            int* error = nullptr);
    btkLogger* CreateNested(const char* name, const char* title);

    const btkString& GetName() const { return mName; }
    const btkString& GetTitle() const { return mTitle; }
    const btkString& GetArea() const { return mArea; }
    btkString GetFullName() const;
    btkLogger* GetParent() const { return mParent; }

    bool IsLoggable(int level) const { return btkLogManager::AreaIsLoggable(mArea.c_str(), level); }
    btkOStream& GetOStream(int level) { return btkLogGetOStream(mArea.c_str(), level); }

    void AddRef() { mRefs.fetch_add(1); }
    void Release();
    int CountRefs() const { return mRefs.load(); }

private:
    ~btkLogger();
    friend class btkLogManager;
    friend class btkLocalLogger;

    btkLogger* mParent;  // holds a reference
    btkString mName, mTitle, mArea;
    std::atomic<int> mRefs{1};
};

// Makes a logger current on this thread for a scope and releases the
// reference it was given when the scope ends, restoring the previous one.
class btkLocalLogger {
public:
    explicit btkLocalLogger(btkLogger* logger);
    btkLocalLogger(const char* name, const char* title);  // a nested logger on the current one
    ~btkLocalLogger();
    btkLocalLogger(const btkLocalLogger&) = delete;
    btkLocalLogger& operator=(const btkLocalLogger&) = delete;
    btkLogger* Get() const { return mLogger; }

private:
    btkLogger* mLogger;
    btkLogger* mPrevious;
};
