// Message look-up: the unformatted text of a key in the hash store or of an
// identifier in its numbered file, with the run modes that mark texts for
// localisation tests.
//
// The answers are static buffers or the catalogue's own texts; callers hold
// the message-layer mutex (the producers do) and format at once.

#include "coretools/message.h"
#include "msginternal.h"
#include "textinternal.h"

#include "coretools/binding.h"
#include "coretools/lang.h"
#include "coretools/msgfiles.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/crt.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

// The buffer has 264 units so that a result of 263 units still has a place for its terminator.
constexpr int kKeyCopySize = 264;    // the key look-up's copy buffer
constexpr int kKeyResultMax = 263;   // what its run-mode variants write
// The size serves as a count of bytes and of units alike. UTF-8 of n bytes gives at most n UTF-16
// units, so 4095 bytes and a terminator fit in 4096 units.
constexpr int kIdBufferSize = 4096;  // the identifier look-up's buffer
constexpr int kNarrowKeySize = 780;  // msg_lookup_key_mb's buffer
constexpr int kTrailPiece = 245;     // characters of a key or text sent to the trail

bool regressionRun() {
    const int mode = get_run_mode();
    return mode == RUN_MODE_REGRESSION_A || mode == RUN_MODE_REGRESSION_B ||
           mode == RUN_MODE_REGRESSION_C || mode == RUN_MODE_REGRESSION_D;
}

// The binding is resolved at the first call and kept for the life of the process.
kdx_func trailWriter() {
    static kdx_func writer = kdx_call("trl_comment_ws");
    return writer;
}

bool trailRequested() {
    // The variable is read once, so changing the environment later has no effect. Its presence
    // counts, not its value.
    static const bool requested = btk_getenv("MSG_DB_TO_TRAIL") != nullptr;
    return requested;
}

void toTrail(const char16_t* label, const wchar16* text) {
    std::u16string line = label;
    const int length = wcs_len(text);
    line.append(text, static_cast<std::size_t>(length < kTrailPiece ? length : kTrailPiece));
    trailWriter()(line.c_str());
}

// Key proper of a stored key, and its class (-1 without a "%C" prefix).
const wchar16* keyAndClass(const wchar16* stored, int* msg_class) {
    // "%CIOpen" gives class 'I' and the key "Open". A stored "%C" with nothing behind it has no
    // class unit, so it stays a plain key with class -1. The result points into `stored`.
    if (stored[0] == u'%' && stored[1] == u'C' && stored[2]) {
        *msg_class = stored[2];
        return stored + 3;
    }
    *msg_class = -1;
    return stored;
}

void appendErrorText(const std::u16string& text) {
    // The error file is closed after each entry, so the entry is finished before a caller goes on
    // to crash().
    msg_append_error(text.c_str());
    msg_close_error_file();
}

// The text into `out` (units of room), never ending on half a pair.
void copyInto(wchar16* out, int room, const wchar16* text) {
    int length = wcs_len(text);
    // `room` counts the terminator and must be at least 1. The source must not overlap `out`,
    // because the copy is a memcpy.
    if (length > room - 1) {
        length = room - 1;
        // A high surrogate as the last kept unit has lost its partner to the cut, so it goes too.
        if (length > 0 && out && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF)
            --length;
    }
    std::memcpy(out, text, sizeof(wchar16) * length);
    out[length] = 0;
}

int limitFor(int fallback) {
    // The setter returns the previous limit, so the limit is read by setting -1 and putting the
    // old value back. A negative limit means none: with a fallback of 263, a limit of 100 gives
    // 100, while -1 or 1040 gives 263.
    const int limit = msg_set_pseudo_translate_limit(-1);
    msg_set_pseudo_translate_limit(limit);
    return limit >= 0 && limit < fallback ? limit : fallback;
}

// Bytes of a UTF-8 text of at most `max` bytes that end at a character.
std::size_t utf8Prefix(const char* text, std::size_t max) {
    // The length of each character is taken from its lead byte; a byte that is no known lead
    // counts as one. For the bytes 61 C3 A9 and a max of 2, the first step keeps 1, the second
    // would reach 3, and the result is 1.
    std::size_t keep = 0;
    while (text[keep]) {
        const unsigned char lead = static_cast<unsigned char>(text[keep]);
        std::size_t step = 1;
        if ((lead & 0xE0) == 0xC0)
            step = 2;
        else if ((lead & 0xF0) == 0xE0)
            step = 3;
        else if ((lead & 0xF8) == 0xF0)
            step = 4;
        if (keep + step > max)
            break;
        keep += step;
    }
    return keep;
}

}  // namespace

// The result is the store's own text or, in the marking run modes, the static copy, which a later
// call overwrites. A missing key gives null with the class left at -1.
const wchar16* msg_lookup_key(const wchar16* key, int* class_out, int report_missing) {
    static wchar16 copy[kKeyCopySize];
    trailWriter();
    if (class_out)
        *class_out = -1;
    if (!key)
        return nullptr;
    MsgStores* stores = msg_stores();
    // A store that was not loaded is reported whatever `report_missing` says, unlike a missing key
    // further down.
    if (!stores->loaded) {
        mbs_printf("Message DB wasn't loaded.\nMessage not found : %ws\n", key);
        spg_printf("Please check text tree.\n");
        appendErrorText(u"\nMessage DB wasn't loaded.\nMessage Not Found:\n  " +
                        std::u16string(key) + u"\n");
        if (regressionRun())
            crash();
        return nullptr;
    }
    const MsgHashSlot* found = nullptr;
    int foundClass = -1;
    if (stores->size > 0 && stores->table) {
        int slot = msg_key_hash(key);
        // The probe is linear and starts at the key's hash, wrapping at the end: in a table of 5,
        // slot 4 is followed by slot 0. An empty slot ends the chain, so a key must not be removed
        // by merely emptying its slot. The count of visited slots ends the search in a full table.
        for (int visited = 0; visited < stores->size; ++visited) {
            const MsgHashSlot& s = stores->table[slot];
            if (!s.key)
                break;
            int msgClass = -1;
            // The caller's key carries no class prefix, so the stored one is stripped before the
            // two are compared.
            if (msg_key_match(keyAndClass(s.key, &msgClass), key)) {
                found = &s;
                foundClass = msgClass;
                break;
            }
            slot = (slot + 1) % stores->size;
        }
    }
    if (!found) {
        if (report_missing && !is_normal_run_mode()) {
            report_missing_trans_entry(key, u"hash-based message lookup");
            appendErrorText(u"Message '" + std::u16string(key) + u"' not found.\n");
        }
        return nullptr;
    }
    if (trailRequested() && kdx_is_bound("trl_comment_ws")) {
        toTrail(u"MSG_DB KEY ", found->key);
        toTrail(u"MSG_DB MSG ", found->text);
    }
    if (class_out)
        *class_out = foundClass;
    const int mode = get_run_mode();
    if (mode == RUN_MODE_MSG_PSEUDO) {
        msg_pseudo_translate(copy, found->text, limitFor(kKeyResultMax), 0);
        return copy;
    }
    if (mode == RUN_MODE_MSG_HASH_MARK) {
        // The mark takes 11 of the 263 units, which leaves 252 for the text.
        std::u16string marked = u"hash-based_";
        marked += found->text;
        copyInto(copy, kKeyResultMax + 1, marked.c_str());
        return copy;
    }
    if (mode == RUN_MODE_MSG_KEY_CLASS_TAG) {
        const int length = msg_class_tag(foundClass, copy);
        // A room of 261 leaves three of the 264 units for the tag in front.
        copyInto(copy + length, 261, found->text);
        return copy;
    }
    // No copy is made here, so writing through this pointer changes what later look-ups return.
    return found->text;
}

const char* msg_lookup_key_mb(const char* key, const void* /*ignored*/) {
    static char buffer[kNarrowKeySize];
    if (!key)
        return nullptr;
    // One unit for each byte and a terminator is enough, as UTF-8 never decodes to more units than
    // it has bytes.
    std::u16string wide(std::strlen(key) + 1, u'\0');
    if (!wcs_from_utf8(wide.data(), key))
        return nullptr;
    // The class is not wanted and a missing key is not reported; the caller just gets null.
    const wchar16* text = msg_lookup_key(wide.c_str(), nullptr, 0);
    if (!text)
        return nullptr;
    std::string narrow(static_cast<std::size_t>(wcs_len(text)) * 4 + 1, '\0');
    if (!wcs_to_utf8(narrow.data(), text))
        return nullptr;
    // A longer text is cut at a character, inside the buffer.
    const std::size_t keep = utf8Prefix(narrow.c_str(), sizeof buffer - 1);
    std::memcpy(buffer, narrow.c_str(), keep);
    buffer[keep] = 0;
    return buffer;
}

int msg_translate(int id, wchar16** text_out) {
    static wchar16 buffer[kIdBufferSize];
    // The top 12 bits are the file and the low 12 the message; msg_get_text reads the 8 bits
    // between as the class. 0x00512003 is file 5, class 0x12, message 3. The mask also removes the
    // sign bits that shifting a negative id brings in.
    const int fileNo = (id >> 20) & 0xfff;
    const int message = id & 0xfff;
    char bareName[300];  // written only where it is read: the rest is not cleared each call
    bareName[0] = '\0';
    bool found = false;
    bool fileFound = false;
    if (msg_ensure_ID_file(fileNo)) {
        fileFound = true;
        const MsgIdFile& file = msg_stores()->ids[fileNo];
        // The offset is checked against the text size before it is used; a negative offset marks a
        // number without a message.
        if (file.offsets && file.text && message <= file.max_msg && file.offsets[message] >= 0 &&
            file.offsets[message] < file.text_size) {
            const char* text = file.text + file.offsets[message];
            const std::size_t length = ::strnlen(text, kIdBufferSize);
            if (length < kIdBufferSize) {
                found = text_from_utf8_n(buffer, text, static_cast<int>(length)) != nullptr;
            } else {
                // A text of 4096 bytes or more is cut at a character.
                const std::string cut(text, utf8Prefix(text, kIdBufferSize - 1));
                found = wcs_from_utf8(buffer, cut.c_str()) != nullptr;
            }
            if (!found)
                buffer[0] = 0;
        }
        // The file name is needed just for the error text and for the hash-mark mode, so an
        // ordinary look-up skips the call.
        if ((!found || get_run_mode() == RUN_MODE_MSG_HASH_MARK) && file.file)
            pfa_get_name(file.file, bareName);
    }
    if (found) {
        const int mode = get_run_mode();
        if (mode == RUN_MODE_MSG_PSEUDO) {
            msg_pseudo_translate(buffer, buffer, limitFor(kIdBufferSize), 0);
        } else if (mode == RUN_MODE_MSG_HASH_MARK) {
            std::u16string marked(std::strlen(bareName) + 1, u'\0');
            wcs_from_utf8(marked.data(), bareName);
            // The string was sized by bytes and is now shortened to its real length. Otherwise the
            // spare nulls would stand before ".msg_" and end the text there. File "ui" and text
            // "Open" give "ui.msg_Open".
            marked.resize(static_cast<std::size_t>(wcs_len(marked.c_str())));
            marked += u".msg_";
            marked += buffer;
            copyInto(buffer, kIdBufferSize, marked.c_str());
        }
    } else {
        // The error text goes into the same buffer, so `text_out` receives something to show even
        // when the result is 0.
        const char* text =
            fileFound
                ? mbs_sprintf(nullptr,
                              "msg_translate: ERROR: message %d not found in file %d (\"%s\")",
                              message, fileNo, bareName)
                : mbs_sprintf(nullptr, "msg_translate: ERROR: message file %d not found", fileNo);
        if (!text || !wcs_from_utf8(buffer, text))
            buffer[0] = 0;
        if (!is_normal_run_mode()) {
            mbs_printf("%ws. ", buffer);
            if (regressionRun()) {
                // In a regression run with a current language, the gap is reported as a missing
                // translation under the file's name; without one the run stops.
                if (lang_get_current() >= 0) {
                    std::u16string where(std::strlen(bareName) + 1, u'\0');
                    wcs_from_utf8(where.data(), fileFound ? bareName : "");
                    report_missing_trans_entry(buffer, where.c_str());
                } else {
                    crash();
                }
            } else {
                spg_printf("\n");
            }
        }
    }
    if (text_out)
        *text_out = buffer;
    return found ? 1 : 0;
}

// `ref` points to an int when `by_id` is set and to a UTF-8 key otherwise. The outputs get their
// "nothing" values first, so each failing return leaves them defined.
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
        // The error text that msg_translate leaves in its buffer is not passed on; `text_out`
        // stays null.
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
    // Here a missing key is reported, unlike in msg_lookup_key_mb. `id_out` stays -1 for a key.
    const wchar16* text = msg_lookup_key(wide.c_str(), &msgClass, 1);
    if (!text)
        return 0;
    if (class_out)
        *class_out = msgClass;
    if (text_out)
        *text_out = const_cast<wchar16*>(text);
    return 1;
}
