// The ASCII name test, the file layer's drive records and its directory-
// caching mode, before the process module is built.

#include "coretools/procs.h"

#include "coretools/pfa.h"
#include "coretools/report.h"

#include <atomic>

namespace {

std::atomic<int> gCachingMode{2};

bool asciiNameChar(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

int is_ascii_name_char(int ch) { return ch >= 0 && asciiNameChar(static_cast<unsigned>(ch)); }

int is_ascii_name_char_w(wchar16 ch) { return asciiNameChar(ch); }

drive_info* find_drive_info(int letter) { return find_drive_info_low(letter); }

void set_nt_directory_caching(int flag) {
    if (gCachingMode != 0 && flag != 0)
        dbg_err_info("set_nt_directory_caching", "existing dirs may act strange");
    gCachingMode = flag;
}

int get_nt_directory_caching() { return gCachingMode; }
