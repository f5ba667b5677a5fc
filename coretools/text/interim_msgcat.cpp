// Interim message catalogue: the texts of interim_msgcat.txt, compiled in,
// formatted with the object model's formatter, in the text directories of
// the current language. Replaced by the text services' catalogue loader.

#include "coretools/msgcat.h"

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "interim_msgcat_data.inc"  // kInterimMsgcat: the data file's text

namespace {

// The table is built inside the initializer of a function-local static, so it is parsed once, on
// first use, even when several threads arrive together. Later calls return the same map. If an id
// occurs twice, its last line wins.
const std::map<int, std::string>& messages() {
    static const std::map<int, std::string>* table = [] {
        auto* t = new std::map<int, std::string>();
        std::string_view all(kInterimMsgcat);
        while (!all.empty()) {
            const auto end = all.find('\n');
            std::string_view line = all.substr(0, end);
            // The rest must advance before either continue below, or a skipped line would be read
            // forever. A last line without a newline leaves an empty rest and ends the loop.
            all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
            if (line.empty() || line[0] == '#')
                continue;
            // Only the first space separates, so "17 Cannot open %s" becomes id 17 with the text
            // "Cannot open %s".
            const auto space = line.find(' ');
            if (space == std::string_view::npos)
                continue;
            (*t)[std::atoi(std::string(line.substr(0, space)).c_str())] =
                std::string(line.substr(space + 1));
        }
        return t;
    }();
    return *table;
}

// An empty variable counts as unset, so the caller moves on to its next choice.
const char* envOr(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

// The directory argument wins over KDX_DIRECTORY, and that over ZERITH_HVX_HOME. With "/opt/k" and
// a language named "en", KDX_TEXT_DIR becomes "/opt/k/text/en". The variables change for the whole
// process, so call this before other threads use the environment.
void msg_init_catalogue(xstring catalogueName, xstring directory) {
    (void)catalogueName;
    std::string dir;
    if (!directory.isNull() && !directory.str().empty())
        dir = directory.str();
    else if (const char* kdx = envOr("KDX_DIRECTORY"))
        dir = kdx;
    else if (const char* home = envOr("ZERITH_HVX_HOME"))
        dir = home;
    const std::string language = lang_find_entry(lang_get_current())->name;
    setenv("KDX_DIRECTORY", dir.c_str(), 1);
    setenv("KDX_TEXT_DIR", (dir + "/text/" + language).c_str(), 1);
    setenv("VEDNTLS_LANG_DIR", (dir + "/kadrix/sorweltools/text/" + language).c_str(), 1);
    messages();
}

// An unknown id gives an empty text, not an error. The arguments may be consumed here, so a caller
// needing them again must va_copy them first.
xstring* msg_id_to_xstring_va(xstring* out, int id, va_list args) {
    const auto& table = messages();
    const auto it = table.find(id);
    *out = xstring("");
    if (it != table.end())
        out->VPrintf(it->second.c_str(), args);
    return out;
}

xstring* msg_id_to_xstring(xstring* out, int id, ...) {
    va_list args;
    va_start(args, id);
    msg_id_to_xstring_va(out, id, args);
    va_end(args);
    return out;
}
