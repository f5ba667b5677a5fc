// Base-library logging (btk/log.h): areas with level thresholds, sinks, loggers.
//
// Divisions, in order:
//   1. registry: areas, level rules, sinks (one lock; sinks are called outside it)
//   2. the file sink and the line stream
//   3. btkLogCapture
//   4. btkLogManager
//   5. btkLogger, btkLocalLogger
#include "btk/log.h"

#include "btk/fs.h"
#include "btk/thread.h"

#include <fcntl.h>
#include <fnmatch.h>

#include <cstdio>
#include <map>

// ---------------------------------------------------------------------------
// 1. registry: areas, level rules, sinks (one lock; sinks are called outside it)
// ---------------------------------------------------------------------------

namespace {

// Shared ownership lets Dispatch go on using a sink that RemoveSink or Reset drops meanwhile.
struct SinkEntry {
    std::string pattern;
    std::shared_ptr<btkLogSink> sink;
};

// The mutex guards every other member. levelOf and hasSink take the registry as an argument and do
// not lock: their callers already hold the mutex, which must not be locked twice by one thread.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::string> areas;             // name -> description
    std::vector<std::pair<std::string, int>> levelRules;  // applied in order, later wins
    std::vector<SinkEntry> sinks;
    std::map<std::string, btkLogger*> roots;  // area -> root logger
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: static destructors may still log
    return *r;
}

// Shell-style pattern, case-sensitive; with no flags set, "*" also matches across '/'.
bool matches(const std::string& pattern, const std::string& area) {
    return fnmatch(pattern.c_str(), area.c_str(), 0) == 0;
}

int levelOf(Registry& r, const std::string& area) {
    // Without a matching rule the threshold is 0, so level 0 still passes. With rules ("*", 2)
    // then ("net", 5), "net" gets 5 and other areas 2; a later ("*", 1) brings "net" down to 1 as
    // well.
    int level = 0;
    for (const auto& [pattern, l] : r.levelRules)
        if (matches(pattern, area))
            level = l;
    return level;
}

bool hasSink(Registry& r, const std::string& area) {
    for (const auto& s : r.sinks)
        if (matches(s.pattern, area))
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// 2. the file sink and the line stream
// ---------------------------------------------------------------------------

// Appends lines to one file; the line head is time, thread, area, level, logger.
class FileSink : public btkLogSink {
public:
    // O_APPEND puts each write at the file's current end, so earlier contents stay.
    bool Open(const std::string& path) { return mBuf.Open(path, O_WRONLY | O_CREAT | O_APPEND); }
    void Write(const btkLogRecord& rec) override {
        char head[96];
        std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%06lld %llu %s %d ",
                      rec.time.GetYear(), rec.time.GetMonth(), rec.time.GetDayOfMonth(),
                      rec.time.GetHour(), rec.time.GetMin(), rec.time.GetSec(),
                      static_cast<long long>(rec.time.GetMicroseconds()),
                      static_cast<unsigned long long>(rec.threadId), rec.area.c_str(), rec.level);
        // The whole line is built before the lock is taken and goes out in one Write, so lines of
        // different threads do not mix within this sink. After the time and thread, area "net" at
        // level 2 with logger "net/io" reads "net 2 [net/io] text".
        std::string line = head;
        if (!rec.logger.empty())
            line += "[" + rec.logger + "] ";
        line += rec.text;
        line += '\n';
        std::lock_guard<std::mutex> lock(mMutex);
        mBuf.Write(line.data(), line.size());
    }

private:
    // Needed because Dispatch calls sinks without the registry's lock: two threads can be in Write
    // at once.
    std::mutex mMutex;
    btkFileBuf mBuf{0};  // unbuffered: a line is in the file once written
};

// The per-thread line collector behind btkLogGetOStream.
class LineBuf : public btkStreamBuf {
public:
    void Target(const char* area, int level) {
        std::string a = area ? area : "";
        // An unfinished line goes out under its old area and level before these change. With the
        // same target it stays pending, so one line can be built over several btkLogGetOStream
        // calls.
        if ((a != mArea || level != mLevel) && !mPending.empty())
            Emit();
        mArea = a;
        mLevel = level;
    }
    long Read(char*, size_t) override { return -1; }
    bool Write(const char* data, size_t size) override {
        // Each newline ends a record: "a\nb" emits "a" and keeps "b" pending. A newline with
        // nothing pending emits an empty text.
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == '\n')
                Emit();
            else
                mPending += data[i];
        }
        return true;
    }

private:
    void Emit() {
        btkLogRecord rec;
        rec.area = mArea;
        rec.level = mLevel;
        // The swap also empties mPending, so the next line starts fresh.
        rec.text.swap(mPending);
        rec.time = btkTime::GetTickCount();
        rec.threadId = thrThread::GetCurrentThreadId();
        // Looked up when the line ends, not when its text was written: the logger current at the
        // newline names the record.
        if (btkLogger* cur = btkLogger::GetCurrent())
            rec.logger = cur->GetFullName();
        // The threshold is applied only here, so text for a silent area is still collected;
        // AreaIsLoggable lets a caller skip that work.
        btkLogManager::Dispatch(rec);
    }

    std::string mArea;
    int mLevel = 0;
    std::string mPending;
};

class LineStream : public btkOStream {
public:
    LineStream() {
        auto buf = std::make_unique<LineBuf>();
        // Taken before the move gives the buffer away; mLine does not own it and is valid only
        // while that buffer stays attached.
        mLine = buf.get();
        Attach(std::move(buf));
    }
    void Target(const char* area, int level) {
        // The same stream serves every message of the thread, so state left by an earlier one is
        // cleared first.
        ClearState();
        mLine->Target(area, level);
    }

private:
    LineBuf* mLine;
};

// The current logger of this thread, set by btkLocalLogger; it takes precedence over gCurrent,
// which serves all threads. Neither pointer holds a reference.
thread_local btkLogger* tLocalCurrent = nullptr;
std::atomic<btkLogger*> gCurrent{nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// 3. btkLogCapture
// ---------------------------------------------------------------------------

void btkLogCapture::Write(const btkLogRecord& record) {
    // Dispatch may call this from several threads at once.
    std::lock_guard<std::mutex> lock(mMutex);
    mRecords.push_back(record);
}

// Returns a copy, so the caller can go through it while other threads keep logging.
std::vector<btkLogRecord> btkLogCapture::Records() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecords;
}

std::vector<std::string> btkLogCapture::Texts() const {
    std::vector<std::string> out;
    // Records takes the lock itself; holding mMutex here as well would deadlock.
    for (const auto& r : Records())
        out.push_back(r.text);
    return out;
}

void btkLogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mRecords.clear();
}

// ---------------------------------------------------------------------------
// 4. btkLogManager
// ---------------------------------------------------------------------------

btkLogManager* btkLogManager::Create() {
    // One instance for the process; the state its methods work on lives in registry().
    static btkLogManager instance;
    return &instance;
}

bool btkLogManager::CreateArea(const char* name, const char* description) {
    if (!name || !*name)
        return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // emplace keeps an existing entry: creating an area again returns true and leaves its first
    // description.
    r.areas.emplace(name, description ? description : "");
    return true;
}

bool btkLogManager::AreaExists(const char* name) {
    // Logging does not depend on this list: Dispatch looks only at level rules and sinks.
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return name && r.areas.count(name) != 0;
}

bool btkLogManager::AreaIsLoggable(const char* area, int level) {
    if (!area)
        return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Both a level within the threshold and a matching sink are needed. The answer can be outdated
    // once the lock is released; Dispatch checks again.
    return level >= 0 && level <= levelOf(r, area) && hasSink(r, area);
}

void btkLogManager::SetAreaLevel(const char* areaPattern, int level) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Rules are added, not replaced, so the newest match decides. A negative level silences the
    // matching areas, as records below 0 are refused.
    r.levelRules.emplace_back(areaPattern ? areaPattern : "*", level);
}

bool btkLogManager::Tie(const char* areaPattern, const char*, const char* folder,
                        const char* file) {
    // A null folder leaves the path empty, and the file name is then used as it is.
    btkFSEntry path(folder ? folder : "");
    path /= file ? file : "";
    auto sink = std::make_shared<FileSink>();
    // The sink is registered only once its file is open, so a failure leaves the registry
    // unchanged.
    if (!sink->Open(path.GetPath()))
        return false;
    AddSink(sink, areaPattern);
    return true;
}

void btkLogManager::AddSink(const std::shared_ptr<btkLogSink>& sink, const char* areaPattern) {
    if (!sink)
        return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A sink added under two patterns has two entries and receives a record twice when both match.
    r.sinks.push_back({areaPattern ? areaPattern : "*", sink});
}

void btkLogManager::RemoveSink(const std::shared_ptr<btkLogSink>& sink) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Removes every entry of the sink, whatever its pattern. A Dispatch that has already copied
    // its targets may still write to it afterwards.
    std::erase_if(r.sinks, [&](const SinkEntry& e) { return e.sink == sink; });
}

void btkLogManager::Reset() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Areas and root loggers stay, since pointers returned by GetLogger may still be in use.
    r.sinks.clear();
    r.levelRules.clear();
}

btkLogger* btkLogManager::GetLogger(const char* area, const char* title) {
    std::string a = area ? area : "default";
    // Must come before the lock below: CreateArea locks the same mutex.
    CreateArea(a.c_str(), title);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A reference into the map, null on the first request for the area, so the assignment below
    // stores the new root. Later calls return that logger and ignore their title for it.
    btkLogger*& root = r.roots[a];
    if (!root)
        root = new btkLogger(nullptr, a.c_str(), title, a.c_str());  // kept for the process
    return root;
}

void btkLogManager::Dispatch(const btkLogRecord& record) {
    // Targets are copied under the lock and called after it is released, so a sink may itself log
    // or change the sinks without a deadlock, and the copies keep each sink alive until its Write
    // returns.
    std::vector<std::shared_ptr<btkLogSink>> targets;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (record.level < 0 || record.level > levelOf(r, record.area))
            return;
        for (const auto& s : r.sinks)
            if (matches(s.pattern, record.area))
                targets.push_back(s.sink);
    }
    for (const auto& t : targets)
        t->Write(record);
}

btkOStream& btkLogGetOStream(const char* area, int level) {
    // One stream per thread keeps threads from mixing their text. Each call retargets it, so a
    // reference kept from an earlier call writes to the latest area and level.
    thread_local LineStream stream;
    stream.Target(area, level);
    return stream;
}

// ---------------------------------------------------------------------------
// 5. btkLogger, btkLocalLogger
// ---------------------------------------------------------------------------

btkLogger::btkLogger(btkLogger* parent, const char* name, const char* title, const char* area)
    : mParent(parent),
      mName(name ? name : ""),
      mTitle(title ? title : ""),
      mArea(area ? area : "default") {
    // A child keeps its parent alive, which GetFullName needs to walk up the chain.
    if (mParent)
        mParent->AddRef();
}

btkLogger::~btkLogger() {
    // May delete the parent in turn, and so on up the chain.
    if (mParent)
        mParent->Release();
}

void btkLogger::Release() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (mRefs.fetch_sub(1) == 1) {
        btkLogger* expected = this;
        // Clears the process-wide current logger only if it is still this one; a logger set since
        // then stays.
        gCurrent.compare_exchange_strong(expected, nullptr);
        delete this;
    }
}

btkString btkLogger::GetFullName() const {
    // Built from the root down: "io" nested in the root "net" gives "net/io".
    return mParent ? btkString(mParent->GetFullName() + "/" + mName) : mName;
}

btkLogger* btkLogger::GetCurrent() { return tLocalCurrent ? tLocalCurrent : gCurrent.load(); }

// Takes no reference: the caller must keep the logger alive, and the last Release resets the
// pointer.
void btkLogger::SetCurrent() { gCurrent.store(this); }

btkLogger* btkLogger::CreateNested(const char* name, const char* title) {
    // The child logs to its parent's area.
    return new btkLogger(this, name, title, mArea.c_str());
}

btkLogger* btkLogger::CreateNestedOnCurrent(const char* name, const char* title, int* error) {
    if (error)
        *error = 0;
    btkLogger* parent = GetCurrent();
    // With no current logger the root of the "default" area becomes the parent, so there is always
    // one to nest under.
    if (!parent)
        parent = btkLogManager::Create()->GetLogger("default", "Default");
    return parent->CreateNested(name, title);
}

// The previous logger is saved before the body replaces it. No reference is added although the
// destructor releases one, so the caller hands its own reference over. A null logger leaves the
// current one in place.
btkLocalLogger::btkLocalLogger(btkLogger* logger) : mLogger(logger), mPrevious(tLocalCurrent) {
    if (mLogger)
        tLocalCurrent = mLogger;
}

btkLocalLogger::btkLocalLogger(const char* name, const char* title)
    : btkLocalLogger(btkLogger::CreateNestedOnCurrent(name, title)) {}

btkLocalLogger::~btkLocalLogger() {
    // Restored before the release, so the thread's current logger never points to a deleted one.
    // Scopes must end in reverse order, on the thread that opened them.
    tLocalCurrent = mPrevious;
    if (mLogger)
        mLogger->Release();
}
