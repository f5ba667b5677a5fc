// Formatting and scanning through the base library's engines: never the C
// library's printf family, so %ws (UTF-16 text) works everywhere.

#include "coretools/helpers.h"
#include "coretools/names.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "textinternal.h"

#include "btk/format.h"
#include "btk/mem.h"
#include "btk/text.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Formats and scans text for the mbs_ functions, which take narrow text, and the wcs_ functions,
// which take wide text with a narrow format. Narrow formatting meets in mbs_vsprintf, which picks
// the Unicode or the legacy engine; the legacy one calls back into the helpers here for
// conversion, cutting and character lengths. Scanning meets in mbs_vsscanf_low, which presents a
// string to the engine as a complete stream. Stream scans first read one line, and wide scans
// first convert into a shared buffer.
int cutForPrecision(const char* text, int precision) {
    std::string copy(text);
    // A precision of 5 gives the conversion "%.5s", the form in which cut_string_to_precision
    // takes the limit.
    const std::string conversion = "%." + std::to_string(precision) + "s";
    cut_string_to_precision(conversion.c_str(), copy.data());
    // The engine hands over at most `precision` bytes of a narrow argument: a
    // character cut off at the end is dropped, never printed in part.
    const std::size_t length = std::strlen(copy.c_str());
    // Steps over whole characters only. If the cut leaves "ab" and the first byte of a two-byte
    // character, length is 3; keep goes to 1 and 2, the next step would reach 4, and the answer is
    // 2.
    std::size_t keep = 0;
    while (keep < length) {
        const std::size_t next =
            keep + static_cast<std::size_t>(mb_char_length(static_cast<unsigned char>(copy[keep])));
        if (next > length)
            break;
        keep = next;
    }
    return static_cast<int>(keep);
}

void pathDelimiters(char* text, int) { convert_path_delims(text, 4); }

int charLength(const char* at) { return mb_char_length(static_cast<unsigned char>(*at)); }

// Filled by position, so the order must match the fields of btkLegacyFormatCallbacks.
const btkLegacyFormatCallbacks kLegacyCallbacks = {wcs_to_utf8, cutForPrecision, pathDelimiters,
                                                   charLength};

// The string is complete from the start, so a request for more input is answered with -1.
int noMoreInput(btkScanStream*, void*) { return -1; }

const btkScanCallbacks kStringScanCallbacks = {nullptr, noMoreInput, noMoreInput};

// wcs_sscanf's narrow copy; grown, never shrunk.
std::vector<char>& scanBuffer() {
    static std::vector<char> buffer;
    return buffer;
}

// Takes one line per call, in pieces of the buffer's size. Whatever the format does not use of the
// piece read is dropped with the local buffer and does not return to the stream. The answer is -1
// when no line can be read.
int scanLine(FILE* stream, const char* format, va_list args) {
    char line[512];
    if (!btk_fgets(line, static_cast<int>(sizeof line), stream))
        return -1;
    return mbs_vsscanf(line, format, args);
}

}  // namespace

int text_scan_buffer_size() { return static_cast<int>(scanBuffer().size()); }

// The functions below that print pass a null dst and take the text from the engine's own buffer.
// No size is handed on for dst, so the caller must provide enough room.
char* mbs_vsprintf(char* dst, const char* format, va_list args) {
    if (btkUnicodeIsEnabled())
        return kdx_vsnprintf_low(dst, -1, format, args);
    return kdx_vsnprintf_low_legacy(dst, -1, format, &kLegacyCallbacks, args);
}

char* mbs_sprintf(char* dst, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = mbs_vsprintf(dst, format, args);
    va_end(args);
    return text;
}

int mbs_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = mbs_vsprintf(nullptr, format, args);
    va_end(args);
    if (!text || !*text)
        return 0;
    // The engine's buffer is reused by the next format: print a copy.
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(getmem(length + 1));
    if (!copy)
        return 0;
    std::memcpy(copy, text, length + 1);
    // The text goes through "%s" so that a percent sign in it is not read as a conversion.
    spg_printf("%s", copy);
    rlsmem(copy);
    return static_cast<int>(length);
}

// Answers the bytes written; 0 stands for an empty text as well as for a failed write.
int mbs_fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = mbs_vsprintf(nullptr, format, args);
    va_end(args);
    if (!text || !*text)
        return 0;
    if (btk_fputs(text, stream) == -1)
        return 0;
    return static_cast<int>(std::strlen(text));
}

int mbs_fputs(const char* s, FILE* stream) {
    if (!s || btk_fputs(s, stream) == -1)
        return -1;
    return static_cast<int>(std::strlen(s));
}

// The format is UTF-8 and is converted first, because the wide engine takes it as UTF-16. A format
// that cannot be converted leaves dst empty and answers -1.
int wcs_sprintf(wchar16* dst, const char* format, ...) {
    if (!dst || !format)
        return -1;
    char16_t stackFormat[512];
    char16_t* wideFormat = stackFormat;
    char16_t* allocated = nullptr;
    int status = btkStrUtf8ToUtf16(stackFormat, 512, nullptr, format, -1);
    // Only a format too long for the 512 units on the stack is converted again into allocated
    // memory, which both exits below release.
    if (status == BTK_E_BUFFER_OVERFLOW) {
        status = btkStrUtf8ToUtf16Alloc(&allocated, nullptr, format, -1);
        wideFormat = allocated;
    }
    if (status != 0 || !wideFormat) {
        dst[0] = 0;
        rlsmem(allocated);
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int count = btk_vswprintf(dst, -1, wideFormat, args);
    va_end(args);
    rlsmem(allocated);
    return count;
}

int mbs_vsscanf_low(const char* text, void* stream_arg, const char* format, va_list args) {
    if (!text || !format)
        return -1;
    btkScanStream stream;
    stream.start = stream.pos = text;
    // The end points at the terminator, which is therefore not part of the input.
    stream.end = text + std::strlen(text);
    return btk_scanf_stream_low(&stream, &kStringScanCallbacks, format, args, stream_arg);
}

int mbs_vsscanf(const char* text, const char* format, va_list args) {
    return mbs_vsscanf_low(text, nullptr, format, args);
}

int mbs_sscanf(const char* text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int fields = mbs_vsscanf(text, format, args);
    va_end(args);
    return fields;
}

int wcs_sscanf(const wchar16* text, const char* format, ...) {
    if (!text || !format)
        return -1;
    std::vector<char>& buffer = scanBuffer();
    // Four bytes per unit is ample, as UTF-8 needs at most three for one UTF-16 unit and four for
    // a surrogate pair. A text of 3 units asks for 13 bytes with the terminator.
    const std::size_t need = 4 * static_cast<std::size_t>(wcs_len(text)) + 1;
    if (buffer.size() < need)
        buffer.resize(need);
    if (!wcs_to_utf8(buffer.data(), text))
        return -1;
    va_list args;
    va_start(args, format);
    const int fields = mbs_vsscanf(buffer.data(), format, args);
    va_end(args);
    return fields;
}

// Reads a single line of standard input, so fields spread over several lines need several calls.
int mbs_scanf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int fields = scanLine(btk_get_stdin(), format, args);
    va_end(args);
    return fields;
}

int mbs_fscanf(FILE* stream, const char* format, ...) {
    if (!stream)
        return -1;
    va_list args;
    va_start(args, format);
    const int fields = scanLine(stream, format, args);
    va_end(args);
    return fields;
}
