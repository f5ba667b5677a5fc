// Message classes, the report of missing translations and the
// pseudo-translation of the localisation test mode.

#include "coretools/message.h"
#include "msginternal.h"

#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/crt.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// ===========================================================================
// The class table, searched from the last row to the first
// ===========================================================================

struct ClassRow {
    // The class letter as a number, or -1 for unclassed messages.
    int key;
    const char16_t* tag;
    // Starts with the key's letter in every row but the first; msg_class_index_by_name relies on
    // that.
    const char* name;
};

// Row 0 must stay the unclassed one: msg_class_tag falls back to it, and the name functions treat
// rows from 1 up as real classes.
constexpr ClassRow kClasses[] = {
    {-1, u"U:", "Unclassed"}, {'P', u"P:", "Prompt"}, {'I', u"I:", "Info"},
    {'W', u"W:", "Warning"},  {'E', u"E:", "Error"},  {'C', u"C:", "Critical"},
    {'D', u"D:", "Default"},  {'L', u"L:", "Label"},  {'Q', u"Q:", "Query"},
};
constexpr int kClassRows = sizeof kClasses / sizeof kClasses[0];

}  // namespace

// Answers the row number, 3 for 'W', or -1 for an unknown class. The class -1 itself is a key and
// gives row 0.
int msg_class_index(int msg_class) {
    for (int row = kClassRows - 1; row >= 0; --row)
        if (kClasses[row].key == msg_class)
            return row;
    return -1;
}

// An unknown class gets the tag "U:". The buffer must hold three units, two for the tag and one
// for the terminator, and the answer is then 2; a null buffer gives 0.
int msg_class_tag(int msg_class, wchar16* out) {
    int row = msg_class_index(msg_class);
    if (row < 0)
        row = 0;
    if (!out)
        return 0;
    wcs_cpy(out, kClasses[row].tag);
    return wcs_len(out);
}

// Null both for unclassed and for unknown classes, so callers must test before printing.
const char* msg_class_name(int msg_class) {
    const int row = msg_class_index(msg_class);
    return row >= 1 ? kClasses[row].name : nullptr;
}

int msg_class_index_by_name(const char* name) {
    if (!name || !*name)
        return -1;
    // The first letter picks the row and the full comparison then confirms it, with case:
    // "Warning" gives row 3, "Wide" gives -1. The cast keeps a byte 0xFF from turning into -1, the
    // unclassed key. "Unclassed" is not found either, since no key is 'U'.
    const int row = msg_class_index(static_cast<unsigned char>(name[0]));
    if (row < 0 || std::strcmp(name, kClasses[row].name) != 0)
        return -1;
    return row;
}

// Gives the class letter, 'W' for "Warning". No match gives 0, not the -1 that the table uses for
// unclassed.
int msg_class_from_name(const char* name) {
    const int row = msg_class_index_by_name(name);
    return row < 1 ? 0 : kClasses[row].key;
}

// ===========================================================================
// Missing translations
// ===========================================================================

int report_missing_trans_entry(const wchar16* item, const wchar16* where) {
    // The environment is asked once per process, so setting the variable after the first report
    // has no effect.
    static std::once_flag tested;
    static std::atomic<int> crashOnMissing{0};
    // Comes before the crash test, so the item's name is reported even when the crash follows.
    dbg_err_info("MISSING_TRANS_ENTRY", "Item '%ws' is missing from the language version of %ws",
                 item ? item : u"", where ? where : u"");
    std::call_once(tested, [] {
        const char* value = btk_getenv("CRASH_ON_MISSING_TRANS_ENTRY");
        // Values of 32 bytes or more are ignored rather than compared.
        if (!value || !*value || std::strlen(value) >= 32)
            return;
        std::string lower(value);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "true") {
            crashOnMissing.store(1);
            dbg_err_info("report_missing_trans_entry",
                         "Crash on missing translation entries enabled.");
        }
    });
    // Inside a host the installed exit function turns the crash into a report.
    if (crashOnMissing.load())
        dbg_err_crash("report_missing_trans_entry",
                      "Missing translation entry, forcing application to crash.");
    return 1;
}

// ===========================================================================
// Pseudo-translation
// ===========================================================================

namespace {

// The default tail (eleven characters, of which at most nine are used).
constexpr char16_t kDefaultTail[] = u"ソ№十申勉強遮縮粛巌握";
// Paired with kAccented by position: the vowel at index 3, 'u', becomes the 'ü' at index 3. Change
// both strings together.
constexpr char16_t kVowels[] = u"aioueAIUOE";
constexpr char16_t kAccented[] = u"áíóüéÁÍÚÓÉ";

struct PseudoState {
    std::u16string tail = kDefaultTail;
    bool replaceVowels = true;
};

// Built once, on the first pseudo-translation. Its side effect, set_crash_by_signal, therefore
// also happens only then, and later changes to PIGLATIN_TAIL are not seen.
const PseudoState& pseudoState() {
    static const PseudoState state = [] {
        PseudoState s;
        set_crash_by_signal(1);
        const char* tail = btk_getenv("PIGLATIN_TAIL");
        if (tail && *tail) {
            // UTF-8 never needs more UTF-16 units than it has bytes, so this size is enough with
            // the terminator. Assigning through c_str drops the unused zeros at the end.
            std::u16string wide(std::strlen(tail) + 1, u'\0');
            if (wcs_from_utf8(wide.data(), tail))
                s.tail = wide.c_str();
        }
        // PIGLATIN_REPLACE_CHARS, when set, keeps the replacement on; it is
        // on without it as well.
        return s;
    }();
    return state;
}

std::atomic<int> sPseudoLimit{-1};

bool isBlank(wchar16 c) { return c == u' ' || c == u'\t' || c == u'\n'; }

bool equals(const wchar16* a, const char16_t* b) { return wcs_cmp(a, b) == 0; }

// Writes an answer text when it fits; answers whether it did.
bool writeAnswer(wchar16* dst, int size, const char16_t* answer) {
    // "YES" needs a size of at least 4. When it does not fit, dst stays as it was, and
    // msg_pseudo_translate answers 0 either way.
    if (size <= wcs_len(answer))
        return false;
    wcs_cpy(dst, answer);
    return true;
}

}  // namespace

int msg_set_pseudo_translate_limit(int limit) { return sPseudoLimit.exchange(limit); }

// Turns a message into a marked, lengthened form that is still readable. Answers 1 when dst holds
// such a text, and 0 for null pointers, a size below 1 and the yes and no answers.
int msg_pseudo_translate(wchar16* dst, const wchar16* src, int size, int /*ignored*/) {
    const PseudoState& state = pseudoState();
    if (!dst || !src)
        return 0;
    // Answer words are compared by programs, so they get a plain fixed form without accents or
    // brackets. Only the listed spellings count; "Yes" is treated as ordinary text.
    if (equals(src, u"yes") || equals(src, u"YES") || equals(src, u"SPG ANSWER YES")) {
        writeAnswer(dst, size, u"YES");
        return 0;
    }
    if (equals(src, u"no") || equals(src, u"NO") || equals(src, u"SPG ANSWER NO")) {
        writeAnswer(dst, size, u"NO");
        return 0;
    }
    const int length = wcs_len(src);
    // Cuts the source to what fits with a terminator. A size of 0 gives -1 and ends below before
    // anything is written.
    const int n = length < size - 1 ? length : size - 1;
    if (n < 0)
        return 0;
    // The source may be the destination itself.
    std::u16string text(src, static_cast<std::size_t>(n));
    // "|||" ends the visible part; it and all that follows are carried over unchanged.
    const std::size_t bars = text.find(u"|||");
    const std::size_t end = bars == std::u16string::npos ? text.size() : bars;

    if (state.replaceVowels) {
        std::size_t i = 0;
        while (i < end) {
            if (isBlank(text[i])) {
                ++i;
                continue;
            }
            // A word that begins like a tag or a format item is skipped up to the next blank, so
            // "%s" stays intact. "%%" and a '<' followed by a space are ordinary text.
            const wchar16 next = i + 1 < end ? text[i + 1] : 0;
            if ((text[i] == u'<' && next != u' ') || (text[i] == u'%' && next != u'%')) {
                while (i < end && !isBlank(text[i]))
                    ++i;
                continue;
            }
            for (; i < end && !isBlank(text[i]); ++i) {
                const char16_t* vowel = std::char_traits<char16_t>::find(kVowels, 10, text[i]);
                if (vowel)
                    text[i] = kAccented[vowel - kVowels];
            }
        }
    }

    // The shortest frame is "[" and "]" plus the terminator, three units beyond the text. With
    // less room only the accented text is written.
    if (size < n + 3) {
        std::memcpy(dst, text.data(), sizeof(wchar16) * text.size());
        dst[text.size()] = 0;
        return 1;
    }
    // Translations tend to be longer than the source, so about a fifth is added. k counts the tail
    // with its closing bracket: 9 characters give 10 * 20 / 100 = 2, one tail character and "]".
    // From 49 characters on it is 10.
    int k = (n + 1) * 20 / 100;
    if (k < 1)
        k = 1;
    if (k > 10)
        k = 10;
    // Text, both brackets, tail and terminator take n + k + 2 units. The earlier size test
    // guarantees that k stays at least 1, so k - 1 below is never negative.
    if (k > size - (n + 2))
        k = size - (n + 2);
    std::u16string closing = state.tail.substr(0, static_cast<std::size_t>(k - 1)) + u"]";
    // The closing part goes before "|||", so "Save|||x" becomes "[Sávé]|||x" when there is room.
    std::u16string result = u"[" + text.substr(0, end) + closing + text.substr(end);
    std::memcpy(dst, result.data(), sizeof(wchar16) * result.size());
    dst[result.size()] = 0;
    return 1;
}
