/*
 * A capturing handler is installed on construction and the displaced one reinstated on
 * destruction, with a mutex guarding the list between them.
 */
#pragma once
// Test helper: records every err_crash report for its lifetime.

#include "btk/mem.h"

#include <mutex>
#include <string>
#include <vector>

class ErrCrashRecorder {
public:
    ErrCrashRecorder() {
        mPrevious = btkSetErrCrashHandler([this](const char* name, const char* text) {
            std::lock_guard<std::mutex> lock(mMutex);
            // Name "pool" and text "full" are stored as "pool: full".
            mTexts.push_back(std::string(name) + ": " + text);
        });
    }
    ~ErrCrashRecorder() { btkSetErrCrashHandler(mPrevious); }

    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTexts;
    }
    // Counts a copy taken under the lock.
    size_t count() { return texts().size(); }

private:
    btkErrCrashHandler mPrevious;
    std::mutex mMutex;
    std::vector<std::string> mTexts;
};
