#pragma once
// Reports made while alive are printed (a debugging run mode with the
// diagnostics switch on, never crashing) and captured, so a test can ask
// whether a function reported a given text.

#include "coretools/report.h"
#include "coretools/runmode.h"

#include "ct_testutil.h"

#include <string>

namespace cttest {

class ReportCapture {
public:
    ReportCapture() : mRunMode(set_run_mode(7)), mEnabled(dbg_err_is_enabled()) {
        dbg_err_set_enabled(1);
        dbg_err_set_crash_mode(0);
        mOut.take();
    }
    ~ReportCapture() {
        set_run_mode(mRunMode);
        dbg_err_set_enabled(mEnabled);
        dbg_err_set_crash_mode(-1);
    }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    // Everything printed since the last take.
    std::string take() { return mOut.take(); }
    // Whether "name:  message" was printed since the last take.
    bool reported(const std::string& name, const std::string& message) {
        return take().find(name + ":  " + message) != std::string::npos;
    }

private:
    CapturedOutput mOut;
    int mRunMode;
    int mEnabled;
};

}  // namespace cttest
