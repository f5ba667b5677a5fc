// Thread-count and date-format options.

#include "coretools/options.h"

#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/thread.h"

#include "winshim/sysinfo.h"

#include <atomic>

namespace {

constexpr int kMaxThreads = 4;
constexpr int kDateFormatUnits = 80;

std::atomic<int> gThreadCount{0};  // 0: not set
wchar16 gDateFormat[kDateFormatUnits + 1] = {};

}  // namespace

int set_thread_count_option(void*, const wchar16* value) {
    // With threading off the value is not even parsed, and the option counts as accepted.
    if (!IsThreadingEnabled())
        return 0;
    int count = 0;
    if (!value || wcs_sscanf(value, "%d", &count) != 1 || count <= 0)
        return -1;
    // Larger requests are cut to kMaxThreads: 16 is stored as 4, while 3 stays 3.
    gThreadCount.store(count > kMaxThreads ? kMaxThreads : count);
    return 0;
}

int get_num_threads() {
    if (get_dbg_memory_config() != 0)
        return 1;
    if (const int count = gThreadCount.load())
        return count;
    // Without the option the processor count is returned as it is, not limited to kMaxThreads.
    return static_cast<int>(GetNumberOfProcessors());
}

int set_date_format_option(void*, const wchar16* value) {
    wcs_ncpy(gDateFormat, value, kDateFormatUnits);
    // A value of 80 or more units fills the copied part, so the terminator is set separately.
    gDateFormat[kDateFormatUnits] = 0;
    return 0;
}

const wchar16* get_date_format_option() { return gDateFormat; }
