/*
 * Stores each line with its indent and echoes it flushed, all under one lock.
 */
#include "transcript.h"

void Transcript::line(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mLock);
    mLines.push_back(std::string(2 * static_cast<size_t>(mDepth.load()), ' ') + text);
    if (mEcho) {
        std::fprintf(mEcho, "%s\n", mLines.back().c_str());
        std::fflush(mEcho);
    }
}
