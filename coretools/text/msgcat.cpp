// The catalogue's door for the adapter: opening the catalogue in the product's
// home directory, and message identifiers with their arguments turned into
// the object model's string.

#include "coretools/msgcat.h"

#include "coretools/dirvars.h"
#include "coretools/message.h"
#include "coretools/msgfiles.h"
#include "coretools/text.h"

#include "msginternal.h"

#include "btk/env.h"
#include "btk/string.h"

#include <cstring>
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
    // The installed text folders come before the host's working folder,
    // where a stray catalogue of the same name must not replace ours.
    msg_load_catalogue(name.c_str(), 0, "KDX_LANG_TEXT_DIR,KDX_TEXT_DIR");
}

namespace {

xstring* formatInto(xstring* out, int id, int count, const char* kinds, va_list args) {
    wchar16 buffer[1023];
    if (msg_get_formatted_counted(0, 1, buffer, 1023, &id, count, kinds, args))
        *out = xstring(static_cast<const char16_t*>(buffer));
    else
        *out = xstring("");
    return out;
}

}  // namespace

xstring* msg_id_to_xstring_kva(xstring* out, int id, const char* kinds, va_list args) {
    return formatInto(out, id, kinds ? static_cast<int>(std::strlen(kinds)) : 0, kinds, args);
}

xstring* msg_id_to_xstring_k(xstring* out, int id, const char* kinds, ...) {
    va_list args;
    va_start(args, kinds);
    msg_id_to_xstring_kva(out, id, kinds, args);
    va_end(args);
    return out;
}
