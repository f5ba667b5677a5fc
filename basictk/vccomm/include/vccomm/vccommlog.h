#pragma once
// The comm log: the trace of the message-passing layer and the RPC endpoint.
//
// The trace goes to standard output when VC_COUT is present in the
// environment, and to the application log file once vcCOUTInitialize has
// opened it (only when VC_LOG_DIR names a folder). Both are off by default;
// a write then costs one cached flag test and one pointer test.
//
// The four data items are exported from the adapter library by name, so any
// module built against this layer writes into the same file under the same
// lock and shares the time stamp. vcLogMutex is taken innermost and held for
// one write only.
//
// Each write decides on its own whether it carries a time stamp ("h:m:s: ",
// no leading zeros): it does when at least one second has passed since the
// previous stamp. A message written in several writes can therefore carry
// the stamp in the middle of its line.

#include "vccomm/vccommrec.h"

#include "btk/stream.h"
#include "btk/thread.h"
#include "btk/time.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#define VCCOMM_EXPORT __attribute__((visibility("default")))

// ===========================================================================
// Exported data
// ===========================================================================

// The time of the latest log write (the load time until the first).
extern VCCOMM_EXPORT btkTime vcCurTime;
// The application log file; null until vcCOUTInitialize opens it. Never
// closed by the library.
extern VCCOMM_EXPORT btkFileStream* vcLogFile;
// Guards every write to vcLogFile; a non-null value switches file logging on.
extern VCCOMM_EXPORT thrMutex* vcLogMutex;
// The time of the latest time stamp written (the load time until the first).
extern VCCOMM_EXPORT btkTime vcTimeStamp;

// ===========================================================================
// Switches
// ===========================================================================

// True when VC_COUT is present (its value is not looked at). Asked once and
// cached for the life of the process, until vcCOUTReset.
bool vcCOUTEnabled();
void vcCOUTReset();
// Opens the application log file "<prefix>_<year>_<month>_<day>_<hour>_
// <minute>_<second>.log" in VC_LOG_DIR, the fields from vcCurTime. False
// (and nothing written) when VC_LOG_DIR is absent; false with "Can't open App
// log file <path>" on standard output when the file cannot be created. A
// second call keeps the first file and answers true.
bool vcCOUTInitialize(const char* prefix);
// Prepares the environment for full logging from VC_FULL_LOG: sets
// VC_LOG_DIR, VC_PDM_COUT and VCONF_SLAVE_TMP_DIR to its folder (or to LOGS
// in the temporary folder when it names no folder).
bool vcFullLogInitialize();

// ===========================================================================
// Writing
// ===========================================================================

// The line end of a log write.
struct vcLogEndLine {};
inline constexpr vcLogEndLine vcLogEnd{};

// One item of a log write: a text, an integer, a record's text or a line end.
class vcLogItem {
public:
    enum Kind { text, number, unsignedNumber, endLine };

    vcLogItem(const char* s) : mKind(text), mText(s != nullptr ? s : "(null)") {}
    vcLogItem(std::string_view s) : mKind(text), mText(s) {}
    vcLogItem(const std::string& s) : mKind(text), mText(s) {}
    vcLogItem(char c) : mKind(text), mOwned(1, c) { mText = mOwned; }
    vcLogItem(int v) : mKind(number), mNumber(v) {}
    vcLogItem(long v) : mKind(number), mNumber(v) {}
    vcLogItem(long long v) : mKind(number), mNumber(v) {}
    vcLogItem(unsigned v) : mKind(unsignedNumber), mUnsigned(v) {}
    vcLogItem(unsigned long v) : mKind(unsignedNumber), mUnsigned(v) {}
    vcLogItem(unsigned long long v) : mKind(unsignedNumber), mUnsigned(v) {}
    vcLogItem(vcLogEndLine) : mKind(endLine) {}
    // The record's text (its ToString).
    vcLogItem(vcCommRecordInterface& record);
    vcLogItem(vcTCRHandleToRecordInterface& handle);
    // The held record's text, empty when the handle holds nothing: a handle
    // held const logs through its record.
    template <class T>
    vcLogItem(const vcTCRHandle<T>& handle) : mKind(text) {
        if (T* record = handle.get()) {
            record->ToString(mOwned);
            mText = mOwned;
        }
    }
    vcLogItem(const vcLogItem&) = delete;
    vcLogItem& operator=(const vcLogItem&) = delete;

    Kind GetKind() const { return mKind; }
    std::string_view GetText() const { return mText; }
    long long GetNumber() const { return mNumber; }
    unsigned long long GetUnsigned() const { return mUnsigned; }

private:
    Kind mKind;
    std::string_view mText;
    btkString mOwned;  // a record's text
    long long mNumber = 0;
    unsigned long long mUnsigned = 0;
};

// True when a log write goes anywhere.
bool vcLogIsOn();

// One log write of the items, in order (see the rule at the top).
void vcLogWriteItems(std::initializer_list<vcLogItem> items);

// One log write: vcLogWrite("Connection ", 3, " lost", vcLogEnd). The items
// (a record's text included) are made only when the log is on.
template <class... Items>
void vcLogWrite(Items&&... items) {
    if (!vcLogIsOn())
        return;
    vcLogWriteItems({vcLogItem(items)...});
}
