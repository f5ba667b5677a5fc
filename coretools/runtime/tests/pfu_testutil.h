#pragma once
// Helpers of the portable file layer's tests: the error log's banners captured
// in a file of a temporary folder while alive.

#include "coretools/report.h"

#include "ct_testutil.h"

#include <string>

namespace cttest {

class FatalLog {
public:
    FatalLog() {
        set_fatal_crash_flag(0);
        set_error_log_flag(1);
        set_error_log_file((mDir.path() + "/err.log").c_str());
    }
    ~FatalLog() {
        set_error_log_flag(0);
        set_error_log_file("");
    }
    FatalLog(const FatalLog&) = delete;
    FatalLog& operator=(const FatalLog&) = delete;

    // Whether a banner of `name` with `message` was written.
    bool logged(const std::string& name, const std::string& message) {
        const std::string text = readFile(mDir.path() + "/err.log");
        return text.find("in " + name + " : ***\n\t" + message) != std::string::npos;
    }

private:
    TempDir mDir;
};

}  // namespace cttest
