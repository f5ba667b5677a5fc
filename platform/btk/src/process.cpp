/*
 * Starts processes through btksys and tracks one at a time by its pid. Each starter passes the new
 * pid to Hold, which resets the state; Wait later records the end, and IsRunning is a Wait with a
 * zero limit.
 */
#include "btk/process.h"

#include "sys.h"

#include <climits>

// A child's record holds its process descriptor until released, reaped or
// not: a long-lived host starting many children keeps none of them.
btkProcess::~btkProcess() {
    if (mPid > 0 && !mDetached)
        btksys::releaseChild(mPid);
}

bool btkProcess::Hold(pid_t pid, bool detached) {
    // Must come before mPid is overwritten, or the old child's pid is lost and its record stays.
    if (mPid > 0 && !mDetached)
        btksys::releaseChild(mPid);
    mPid = pid;
    mEnded = false;
    mDetached = detached;
    mExitCode = STILL_ACTIVE;
    return true;
}

bool btkProcess::Create(const char* commandLine, const char* workDir, int) {
    // mEnded turns true only in Wait, so a child that has exited still blocks a new start until
    // Wait or IsRunning notices.
    if (!commandLine || (mPid > 0 && !mEnded))
        return false;
    pid_t pid = -1;
    if (!btksys::spawn(commandLine, workDir ? workDir : "", pid))
        return false;
    return Hold(pid, false);
}

bool btkProcess::Start(const char* program, const std::vector<std::string>& argv,
                       const char* workDir, int) {
    if (!program || (mPid > 0 && !mEnded))
        return false;
    pid_t pid = -1;
    if (!btksys::spawnArgv(program, argv, workDir ? workDir : "", pid))
        return false;
    return Hold(pid, false);
}

bool btkProcess::CreateDetached(const char* commandLine, const char* workDir, int) {
    if (!commandLine || (mPid > 0 && !mEnded))
        return false;
    pid_t pid = -1;
    if (!btksys::spawnDetached(commandLine, workDir ? workDir : "", pid))
        return false;
    return Hold(pid, true);
}

bool btkProcess::Wait(const btkTimeval& limit) {
    if (mPid <= 0)
        return false;
    if (mEnded)
        return true;
    int64_t ms = limit.ToMilliseconds();
    // -5 ms becomes 0, and 3000000000 ms, too large for an int, becomes -1.
    int timeout = ms < 0 ? 0 : (ms > INT_MAX ? -1 : static_cast<int>(ms));
    // mExitCode stays STILL_ACTIVE on this path, even once the process is gone.
    if (mDetached) {
        // Not our child: whether it still runs is all that can be known.
        mEnded = btksys::waitGone(mPid, timeout);
        return mEnded;
    }
    int code = 0;
    if (btksys::waitChild(mPid, timeout, &code) == winshim::kWaitEnded) {
        mEnded = true;
        mExitCode = code;
    }
    return mEnded;
}

bool btkProcess::IsRunning() { return mPid > 0 && !Wait(btkTimeval(0, 0)); }

int btkProcess::GetProcessCurrentState(pid_t pid) { return btksys::processRuns(pid) ? 1 : 0; }
