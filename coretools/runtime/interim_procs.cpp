// The ASCII name test, before the process module is built.

#include "coretools/procs.h"

namespace {

bool asciiNameChar(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

int is_ascii_name_char(int ch) { return ch >= 0 && asciiNameChar(static_cast<unsigned>(ch)); }

int is_ascii_name_char_w(wchar16 ch) { return asciiNameChar(ch); }
