// The comm log: the exported data items, the VC_COUT switch, the log file
// and the write rule.

#include "vccomm/vccommlog.h"

#include "btk/env.h"
#include "btk/fs.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>

// ===========================================================================
// Exported data
// ===========================================================================

VCCOMM_EXPORT btkTime vcCurTime = btkTime::GetTickCount();
VCCOMM_EXPORT btkFileStream* vcLogFile = nullptr;
VCCOMM_EXPORT thrMutex* vcLogMutex = nullptr;
VCCOMM_EXPORT btkTime vcTimeStamp = vcCurTime;

namespace {

// The two pointers are plain data for the modules that import them; this
// library reads and publishes them atomically, since writers on other threads
// test them without a lock.
thrMutex* logMutex() {
    return std::atomic_ref<thrMutex*>(vcLogMutex).load(std::memory_order_acquire);
}

// The stamp decision reads and updates both times together.
std::mutex sTimeLock;

// The cached VC_COUT answer.
std::atomic<bool> sCoutKnown{false};
std::atomic<bool> sCoutValue{false};

}  // namespace

// ===========================================================================
// Switches
// ===========================================================================

bool vcCOUTEnabled() {
    if (!sCoutKnown.load(std::memory_order_acquire)) {
        sCoutValue.store(btkHasEnv("VC_COUT"), std::memory_order_relaxed);
        sCoutKnown.store(true, std::memory_order_release);
    }
    return sCoutValue.load(std::memory_order_relaxed);
}

void vcCOUTReset() { sCoutKnown.store(false, std::memory_order_release); }

namespace {

// The file opened by vcCOUTInitialize: unbuffered, so every write reaches the
// file at once, and a failing write only records its error bits.
class vcLogStream : public btkFileStream {
public:
    int SetError(int bits) override {
        btkFileStream::SetError(bits);
        return bits;
    }

protected:
    btkFileBuf* CreateFileBuf() override { return new btkFileBuf(0); }
};

}  // namespace

bool vcCOUTInitialize(const char* prefix) {
    btkString folder;
    if (!btkGetEnv("VC_LOG_DIR", folder))
        return false;

    btkTime now;
    {
        std::lock_guard<std::mutex> lock(sTimeLock);
        now = vcCurTime;
    }
    btkZString name(prefix != nullptr ? prefix : "");
    name += "_";
    name.printInt(now.GetYear(false)) += "_";
    name.printInt(now.GetMonth(false)) += "_";
    name.printInt(now.GetDayOfMonth(false)) += "_";
    name.printInt(now.GetHour(false)) += "_";
    name.printInt(now.GetMin(false)) += "_";
    name.printInt(now.GetSec(false)) += ".log";
    btkFSEntry path(folder);
    path /= name;

    if (logMutex() != nullptr && vcLogFile != nullptr)
        return true;

    // Made whole before it is published: a writer that sees the mutex finds
    // an open file behind it.
    // Once published they live as long as the process (exported data items).
    auto mutex = std::make_unique<thrMutex>(0);
    auto file = std::make_unique<vcLogStream>();
    if (!file->Create(path.GetPath(), nullptr, false)) {
        std::cout << "Can't open App log file " << path.GetPath() << std::endl;
        return false;
    }
    std::atomic_ref<btkFileStream*>(vcLogFile).store(file.release(), std::memory_order_release);
    std::atomic_ref<thrMutex*>(vcLogMutex).store(mutex.release(), std::memory_order_release);
    std::cout << "App Log file is written to " << path.GetPath() << std::endl;
    return true;
}

bool vcFullLogInitialize() {
    btkString value;
    if (!btkGetEnv("VC_FULL_LOG", value))
        return false;
    btkFSEntry folder(value);
    if (value.empty() || !folder.Exists() || !folder.IsLinkToDirectory()) {
        folder = btkFSEntry::GetTmpDir();
        folder /= "LOGS";
        value = folder.GetPath();
    }
    if (!folder.CreateDir(true)) {
        // The system's own text: kept verbatim.
        std::cout << "Can not create log dir " << value << std::endl;
        return false;
    }
    btkPutEnv("VC_LOG_DIR", value.c_str());
    btkPutEnv("VC_PDM_COUT", "yes");
    btkPutEnv("VCONF_SLAVE_TMP_DIR", value.c_str());
    return true;
}

// ===========================================================================
// Writing
// ===========================================================================

vcLogItem::vcLogItem(vcCommRecordInterface& record) : mKind(text) {
    record.ToString(mOwned);
    mText = mOwned;
}

vcLogItem::vcLogItem(vcTCRHandleToRecordInterface& handle) : mKind(text) {
    handle.ToString(mOwned);
    mText = mOwned;
}

bool vcLogIsOn() { return vcCOUTEnabled() || logMutex() != nullptr; }

void vcLogWriteItems(std::initializer_list<vcLogItem> items) {
    const bool toCout = vcCOUTEnabled();
    thrMutex* mutex = logMutex();
    if (!toCout && mutex == nullptr)
        return;

    btkString stamp;
    {
        std::lock_guard<std::mutex> lock(sTimeLock);
        vcCurTime = btkTime::GetTickCount();
        btkTimeval since = vcCurTime - vcTimeStamp;
        if (static_cast<double>(since.GetUSec()) / 1000000.0 +
                static_cast<double>(since.GetSec()) >=
            1.0) {
            stamp = btkString::Format("%d:%d:%d: ", vcCurTime.GetHour(false),
                                      vcCurTime.GetMin(false), vcCurTime.GetSec(false));
            vcTimeStamp = vcCurTime;
        }
    }

    if (toCout) {
        std::cout << stamp;
        for (const vcLogItem& item : items) {
            switch (item.GetKind()) {
                case vcLogItem::text:
                    std::cout << item.GetText();
                    break;
                case vcLogItem::number:
                    std::cout << item.GetNumber();
                    break;
                case vcLogItem::unsignedNumber:
                    std::cout << item.GetUnsigned();
                    break;
                case vcLogItem::endLine:
                    std::cout << std::endl;
                    break;
            }
        }
    }

    if (mutex != nullptr) {
        thrMutexLock lock(*mutex);
        btkOStream& out =
            *std::atomic_ref<btkFileStream*>(vcLogFile).load(std::memory_order_acquire);
        out << stamp;
        for (const vcLogItem& item : items) {
            switch (item.GetKind()) {
                case vcLogItem::text:
                    out.Write(item.GetText().data(), item.GetText().size());
                    break;
                case vcLogItem::number:
                    out << item.GetNumber();
                    break;
                case vcLogItem::unsignedNumber:
                    out << item.GetUnsigned();
                    break;
                case vcLogItem::endLine:
                    out << endl;
                    break;
            }
        }
    }
}
