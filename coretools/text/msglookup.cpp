// Message look-up: the unformatted text of an identifier or of a key.

#include "coretools/message.h"

#include "coretools/text.h"

#include <cstring>
#include <string>

int msg_get_text(int by_id, const void* ref, int* class_out, wchar16** text_out, int* id_out) {
    if (class_out)
        *class_out = -1;
    if (text_out)
        *text_out = nullptr;
    if (id_out)
        *id_out = -1;
    if (!ref)
        return 0;
    if (by_id) {
        const int id = *static_cast<const int*>(ref);
        wchar16* text = nullptr;
        if (!msg_translate(id, &text))
            return 0;
        if (class_out)
            *class_out = (id >> 12) & 0xff;
        if (text_out)
            *text_out = text;
        if (id_out)
            *id_out = id;
        return 1;
    }
    const char* key = static_cast<const char*>(ref);
    std::u16string wide(std::strlen(key) + 1, u'\0');
    if (!wcs_from_utf8(wide.data(), key))
        return 0;
    int msgClass = -1;
    const wchar16* text = msg_lookup_key(wide.c_str(), &msgClass, 1);
    if (!text)
        return 0;
    if (class_out)
        *class_out = msgClass;
    if (text_out)
        *text_out = const_cast<wchar16*>(text);
    return 1;
}
