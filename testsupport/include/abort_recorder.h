/*
 * The constructor swaps in a handler that only stores text, without passing it on to the earlier
 * handler, which the destructor puts back; one mutex guards the list.
 */
#pragma once
// Test helper: records every _btkAbort report for its lifetime and returns.

#include "btk/abort.h"

#include <mutex>
#include <string>
#include <vector>

class AbortRecorder {
public:
    AbortRecorder() {
        mPrevious = btkSetAbortHandler([this](const char* text, const char*, int) {
            std::lock_guard<std::mutex> lock(mMutex);
            // A null text is stored as an empty string.
            mTexts.emplace_back(text ? text : "");
        });
    }
    ~AbortRecorder() { btkSetAbortHandler(mPrevious); }

    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTexts;
    }

private:
    btkAbortHandler mPrevious;
    std::mutex mMutex;
    std::vector<std::string> mTexts;
};
