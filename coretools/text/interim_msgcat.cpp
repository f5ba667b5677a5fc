// Interim message catalogue: the texts of interim_msgcat.txt, compiled in,
// formatted with the object model's formatter, in the text directories of
// the current language. Replaced by the text services' catalogue loader.

#include "coretools/msgcat.h"

#include "coretools/text.h"

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "interim_msgcat_data.inc"  // kInterimMsgcat: the data file's text

namespace {

const std::map<int, std::string>& messages() {
    static const std::map<int, std::string>* table = [] {
        auto* t = new std::map<int, std::string>();
        std::string_view all(kInterimMsgcat);
        while (!all.empty()) {
            const auto end = all.find('\n');
            std::string_view line = all.substr(0, end);
            all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
            if (line.empty() || line[0] == '#')
                continue;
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

const char* envOr(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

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

// ===========================================================================
// Look-ups of the message layer before the catalogue's stores exist: the
// texts a test sets with interim_msg_set_texts, compared exactly (a class
// prefix "%C" and its letter skipped).
// ===========================================================================

#include "coretools/message.h"
#include "msginternal.h"

#include <cstring>
#include <vector>

namespace {

struct InterimTexts {
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    std::map<int, std::u16string> ids;
};

InterimTexts& interimTexts() {
    static InterimTexts texts;
    return texts;
}

void putText(wchar16* dst, int room, const std::string& text) {
    int i = 0;
    for (; i < room - 1 && text[i]; ++i)
        dst[i] = static_cast<unsigned char>(text[i]);
    dst[i] = 0;
}

}  // namespace

void interim_msg_set_texts(const std::vector<std::pair<std::u16string, std::u16string>>& keys,
                           const std::map<int, std::u16string>& ids) {
    interimTexts().keys = keys;
    interimTexts().ids = ids;
}

namespace {

// Letters and digits compared without regard to case; nothing else counts.
bool sameKey(const std::u16string& a, const std::u16string& b) {
    auto pick = [](const std::u16string& s) {
        std::u16string out;
        for (char16_t c : s) {
            if (c >= u'A' && c <= u'Z')
                out.push_back(static_cast<char16_t>(c - u'A' + u'a'));
            else if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c > 0x7F)
                out.push_back(c);
        }
        return out;
    };
    return pick(a) == pick(b);
}

}  // namespace

const wchar16* msg_lookup_key(const wchar16* key, int* class_out, int) {
    if (class_out)
        *class_out = -1;
    if (!key)
        return nullptr;
    for (auto& [stored, text] : interimTexts().keys) {
        const bool classed = stored.size() > 2 && stored[0] == u'%' && stored[1] == u'C';
        if (sameKey(classed ? stored.substr(3) : stored, key)) {
            if (class_out)
                *class_out = classed ? stored[2] : -1;
            return text.c_str();
        }
    }
    return nullptr;
}

const char* msg_lookup_key_mb(const char* key, const void*) {
    static char buffer[780];
    if (!key)
        return nullptr;
    std::u16string wide(std::strlen(key) + 1, u'\0');
    if (!wcs_from_utf8(wide.data(), key))
        return nullptr;
    const wchar16* text = msg_lookup_key(wide.c_str(), nullptr, 0);
    if (!text)
        return nullptr;
    std::string narrow(static_cast<std::size_t>(wcs_len(text)) * 4 + 1, '\0');
    wcs_to_utf8(narrow.data(), text);
    std::strncpy(buffer, narrow.c_str(), sizeof buffer - 1);
    return buffer;
}

int msg_translate(int id, wchar16** text_out) {
    static wchar16 buffer[4096];
    const auto it = interimTexts().ids.find(id);
    if (it != interimTexts().ids.end()) {
        wcs_ncpy(buffer, it->second.c_str(), 4095);
        buffer[4095] = 0;
    } else {
        putText(buffer, 4096,
                "msg_translate: ERROR: message file " + std::to_string((id >> 20) & 0xfff) +
                    " not found");
    }
    if (text_out)
        *text_out = buffer;
    return it != interimTexts().ids.end() ? 1 : 0;
}
