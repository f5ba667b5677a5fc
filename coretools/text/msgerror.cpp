// The message error file "msgerror.txt" in the current folder: loading
// problems are appended to it, and a flag tells whether any was.

#include "coretools/msgfiles.h"

#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "../runtime/ctinternal.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::mutex gMutex;  // also the keyed search directories' lock
pfa* gLog = nullptr;
int gLogged = 0;
int gOpenFailed = 0;
}  // namespace

int msg_append_error(const wchar16* text) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLogged = 1;
    if (!gLog) {
        gLog = pfa_open_name("msgerror.txt", "a", 0);
        if (!gLog) {
            if (!gOpenFailed)
                dbg_err_order_debug("msg_append_error", "Cannot open file to log errors!");
            gOpenFailed = 1;
            return 0;
        }
    }
    if (text) {
        std::vector<char> utf8(4 * wcs_len(text) + 1);
        wcs_to_utf8(utf8.data(), text);
        pfa_write_file(gLog, static_cast<unsigned>(std::strlen(utf8.data())), utf8.data());
    }
    return 1;
}

void msg_close_error_file() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gLog)
        pfa_dispose(&gLog);
}

std::mutex& coretools::detail::msgErrorFileMutex() { return gMutex; }

int msg_error_logged() { return gLogged; }

void msg_clear_error_logged() { gLogged = 0; }
