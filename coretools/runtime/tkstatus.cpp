// The toolkit's status names, MIME type registration and the value printers.

#include "coretools/tkstatus.h"

#include "coretools/appmode.h"
#include "coretools/pfa.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/uwin.h"
#include "btk/xar.h"
#include "winshim/registry.h"

#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// Turns toolkit status codes into names, registers a MIME type under HKEY_CLASSES_ROOT and prints
// int arrays and formatted text. The status table is generated from one macro list, so codes and
// names cannot drift apart. Registration validates its arguments first, then writes the extension,
// content type, command and icon keys, leaving those that already exist alone. The array printers
// share one bracketed layout; the expandable array version checks the element size and then hands
// over to the plain one.
struct StatusRow {
    int code;
    const char* name;
};

// #name turns the list's identifier into the text, so a name added to the list appears in the
// table without further edits.
#define KDX_TK_STATUS_TABLE_ROW(name, code) {code, #name},
constexpr StatusRow kStatusRows[] = {KDX_TK_STATUS_LIST(KDX_TK_STATUS_TABLE_ROW)};
#undef KDX_TK_STATUS_TABLE_ROW
// Stops the build when the list and the separately kept count disagree.
static_assert(sizeof kStatusRows / sizeof kStatusRows[0] == KDX_TK_STATUS_COUNT);

// A key counts as existing when it opens for querying.
bool classKeyExists(const std::string& key) {
    HKEY h = nullptr;
    // Any failure to open counts as missing, a denied access included, and the caller then tries
    // to write the key.
    if (uRegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// Turns reg_set_sz's result into a bool, with 1 as the only success. The length passed leaves out
// the terminator.
bool setClassValue(const std::string& key, const char* value, const std::string& text) {
    return reg_set_sz(HKEY_CLASSES_ROOT, key.c_str(), value, static_cast<int>(text.size()),
                      text.c_str()) == 1;
}

std::string joined(const char* a, const std::string& b, const char* c = "") {
    std::string text(a);
    text.append(b);
    text.append(c);
    return text;
}

constexpr int kPrintBuffer = 1004;

}  // namespace

// Returns the first row with this code, so if two names share a code the earlier one wins. An
// unknown code gives an empty string, not null.
const char* kdx_tk_status_name(int status) {
    for (const StatusRow& row : kStatusRows)
        if (row.code == status)
            return row.name;
    return "";
}

// Returns a MIME_REGISTER_ code. Only icon may be null. A failed write ends the call at once and
// leaves the keys written before it in place.
int register_mime_type(const char* content_type, const char* program, const char* description,
                       const char* class_name, const char* icon, const char* extensions,
                       int count) {
    if (count < 0)
        return MIME_REGISTER_BAD_COUNT;
    if (count == 0)
        return MIME_REGISTER_DONE;
    if (!content_type || !program || !description || !class_name || !extensions)
        return MIME_REGISTER_BAD_COUNT;
    // Each slot holds at most three characters and its terminator; a slot without a
    // terminator would run into the next one.
    for (int i = 0; i < count; ++i)
        if (!std::memchr(extensions + i * MIME_EXTENSION_SLOT, '\0', MIME_EXTENSION_SLOT))
            return MIME_REGISTER_BAD_COUNT;
    // Building a string straight from the slot relies on the terminator check above.
    auto extension = [&](int i) { return std::string(extensions + i * MIME_EXTENSION_SLOT); };

    // Runs from the last slot to the first. An extension that already has a key keeps its present
    // class and content type.
    for (int i = count - 1; i >= 0; --i) {
        const std::string key = joined(".", extension(i));
        if (classKeyExists(key))
            continue;
        if (!setClassValue(key, nullptr, class_name) ||
            !setClassValue(key, "Content Type", content_type))
            return MIME_REGISTER_WRITE_FAILED;
    }
    const std::string typeKey = joined("MIME\\Database\\Content Type\\", content_type);
    // The first extension is the one recorded for the content type, so the order of the slots
    // matters to the caller.
    if (!classKeyExists(typeKey) && !setClassValue(typeKey, "Extension", joined(".", extension(0))))
        return MIME_REGISTER_WRITE_FAILED;
    const std::string commandKey = joined("", class_name, "\\shell\\open\\command");
    // The class description is tied to the command key: if a command is already registered,
    // neither is written.
    if (!classKeyExists(commandKey)) {
        // The file argument is quoted too, so a name with blanks stays one argument.
        if (!setClassValue(class_name, nullptr, description) ||
            !setClassValue(commandKey, nullptr, joined("\"", program, "\" \"%1\"")))
            return MIME_REGISTER_WRITE_FAILED;
    }
    if (icon) {
        const std::string iconKey = joined("", class_name, "\\DefaultIcon");
        if (!classKeyExists(iconKey) && !setClassValue(iconKey, nullptr, icon))
            return MIME_REGISTER_WRITE_FAILED;
    }
    return MIME_REGISTER_DONE;
}

// Formats first, then sends the result to stream, or to stderr when stream is null. Output is cut
// at 1003 characters.
void print_to_stream(FILE* stream, const char* format, ...) {
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    const char* text = mbs_vsprintf(nullptr, format, args);
    va_end(args);
    if (!text)
        return;
    char buffer[kPrintBuffer];
    std::strncpy(buffer, text, sizeof buffer - 1);
    // strncpy writes no terminator when the text fills the space it was given.
    buffer[sizeof buffer - 1] = '\0';
    // Going through "%s" keeps percent signs in the finished text from being read as a format
    // again.
    spg_fprintf(stream ? stream : stderr, "%s", buffer);
}

// Prints label[1, 2, 3] and a newline. Null values or a count of zero or less print empty
// brackets.
int pfa_print_int_array(pfa* stream, const char* label, const int* values, int count) {
    pfa_log_printf(stream, "%s[", label ? label : "");
    for (int i = 0; i < count && values; ++i)
        pfa_log_printf(stream, "%s%d", i == 0 ? "" : ", ", values[i]);
    pfa_log_printf(stream, "]\n");
    return 1;
}

int pfa_print_xarray(pfa* stream, const char* label, const void* array) {
    pfa_log_printf(stream, "%s", label ? label : "");
    if (!array) {
        pfa_log_printf(stream, "%ws\n", u"<NULL>");
        return 1;
    }
    int elemSize = 0;
    int count = 0;
    // The elements are printed as ints, so they must be int-sized.
    if (debug_xar_invalid(array) || xar_params(array, &elemSize, &count, nullptr, nullptr) != 0 ||
        elemSize != static_cast<int>(sizeof(int))) {
        pfa_log_printf(stream, "%ws\n", u"<INVALID>");
        return 1;
    }
    // The label is already out, so an empty one is passed to avoid printing it twice.
    return pfa_print_int_array(stream, "", static_cast<const int*>(array), count);
}

// Writes the same layout into out, without a newline. No size is passed, so the caller must
// provide room for the label, the brackets, the terminator and, per value, up to 11 characters
// plus a two-character separator.
int format_int_array(char* out, const char* label, const int* values, int count) {
    if (!out)
        return 0;
    char* at = out;
    mbs_sprintf(at, "%s[", label ? label : "");
    // Moving to the terminator just written makes the next piece overwrite it, which joins the
    // pieces without rescanning from the start.
    at += std::strlen(at);
    for (int i = 0; i < count && values; ++i) {
        mbs_sprintf(at, "%s%d", i == 0 ? "" : ", ", values[i]);
        at += std::strlen(at);
    }
    std::strcpy(at, "]");
    return 0;
}
