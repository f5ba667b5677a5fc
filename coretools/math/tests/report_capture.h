#pragma once
// The core's reports captured for a test: sets the run mode and the
// diagnostics switch, and takes what the reporters print (through the
// debugger sink, where the core's console output goes while one is
// "attached"). dbg_err_crash never ends the test. The run mode and the
// switch are put back on destruction.

#include <string>

#include "btk/uwin.h"
#include "coretools/report.h"
#include "coretools/runmode.h"

class ReportCapture {
public:
    explicit ReportCapture(int runMode, bool diagnostics = false) {
        mRunMode = set_run_mode(runMode);
        mEnabled = dbg_err_is_enabled();
        dbg_err_set_enabled(diagnostics ? 1 : 0);
        dbg_err_set_crash_mode(0);  // serious reports print and go on
        btkSetDebuggerPresent(1);
        btkClearDebugOutput();
    }
    ~ReportCapture() {
        btkSetDebuggerPresent(-1);
        dbg_err_set_enabled(mEnabled);
        set_run_mode(mRunMode);
    }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    std::string text() const { return btkDebugOutput(); }
    void clear() { btkClearDebugOutput(); }
    // The line dbg_err_order_debug prints for a name and a message.
    static std::string expectedOrderDebug(const std::string& name, const std::string& message) {
        return name + ":  " + message + " (ORDER_DEBUG)\n";
    }

private:
    int mRunMode;
    int mEnabled;
};
