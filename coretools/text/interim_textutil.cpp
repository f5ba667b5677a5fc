// The language-text switch and the build's version text before the text
// utilities exist.

#include "msgload_internal.h"

namespace {
int gLangTextDirs = 0;
}

void lang_set_lang_text_dirs(int on) { gLangTextDirs = on; }
int lang_get_lang_text_dirs() { return gLangTextDirs; }
const char* kdx_version_text() { return "2902008090"; }
