// The catalogue's door for the adapter: opening the catalogue in the product's
// home directory, and message identifiers with their arguments turned into
// the object model's string.

#include "coretools/msgcat.h"

#include "coretools/dirvars.h"
#include "coretools/message.h"
#include "coretools/msgfiles.h"
#include "coretools/text.h"

#include "btk/env.h"
#include "btk/string.h"

#include <mutex>
#include <string>

namespace {

std::u16string wideOf(const std::string& text) { return xUtf8ToUtf16(text); }

}  // namespace

void msg_init_catalogue(xstring catalogueName, xstring directory) {
    // The directory text starts empty and is filled from the argument or the
    // environment.
    btkZString dirText;
    if (!directory.isNull())
        dirText = directory.str();
    else if (!btkGetEnv("KDX_DIRECTORY", dirText))
        btkGetEnv("ZERITH_HVX_HOME", dirText);
    btkPutEnv("KDX_DIRECTORY", dirText.c_str());

    static std::once_flag tableMade;
    std::call_once(tableMade, [] { init_standard_directories(nullptr); });

    const lang_locale_entry* language = lang_find_entry(lang_get_current());
    const std::string languageName = language ? language->name : "";
    // Without a system directory this reports and sets nothing; the search
    // below then finds no index and the catalogue stays unloaded.
    kdx_set_text_dirs(0, languageName.c_str(), 1);
    kdx_dirvar_set(u"KDX_TEXT_DIR", wideOf(dirText + "/text/" + languageName).c_str());
    kdx_dirvar_set(u"VEDNTLS_LANG_DIR",
                   wideOf(dirText + "/kadrix/sorweltools/text/" + languageName).c_str());
    const std::u16string name = catalogueName.isNull() ? u"" : catalogueName.wide();
    KdxIDMsgInit(name.c_str(), 0);
}

xstring* msg_id_to_xstring_va(xstring* out, int id, va_list args) {
    wchar16 buffer[1023];
    if (msg_id_to_wstr_nva(buffer, 1023, id, args))
        *out = xstring(static_cast<const char16_t*>(buffer));
    else
        *out = xstring("");
    return out;
}

xstring* msg_id_to_xstring(xstring* out, int id, ...) {
    va_list args;
    va_start(args, id);
    msg_id_to_xstring_va(out, id, args);
    va_end(args);
    return out;
}
