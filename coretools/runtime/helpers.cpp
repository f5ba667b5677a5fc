// Portability stubs and small helpers: remote-copy paths, the formatter's
// precision callback, rounding and bit helpers.

#include "coretools/helpers.h"

#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Holds small helpers that mostly stand alone, and stubs that do no work beyond an optional trace
// line. The remote-path translation writes into one static buffer, so its result must be used or
// copied before the next call. The stubs print their name only when the run mode is not 0, and
// those with a result answer 0. The memory and bit helpers accept null pointers and then do
// nothing.
constexpr size_t kRcpBufferSize = 1032;
char gRcpBuffer[kRcpBufferSize];

void dummy(const char* name) {
    if (get_run_mode() != 0)
        spg_printf("DUMMY - %s\n", name);
}

void dummyOnce(std::atomic<bool>& printed, const char* name) {
    // The run mode is tested first, so calls made in mode 0 do not use up the single print.
    if (get_run_mode() != 0 && !printed.exchange(true))
        spg_printf("DUMMY - %s\n", name);
}

std::atomic<bool> gGetpidPrinted{false};
std::atomic<bool> gGetppidPrinted{false};

// An unchanged copy in the static buffer; a text that does not fit is
// answered itself rather than cut.
const char* copyOut(const char* text) {
    const size_t n = std::strlen(text);
    if (n >= kRcpBufferSize)
        return text;
    std::memcpy(gRcpBuffer, text, n + 1);
    return gRcpBuffer;
}

}  // namespace

// Rewrites host:D:path as a network share: srv:C:\tmp\a becomes \\srv\C$\tmp\a. Other forms come
// back unchanged, either as the argument itself or as a copy in the static buffer, so the caller
// must not free the result.
const char* translate_rcp_path(const char* remote) {
    if (!remote)
        return nullptr;
    const char* first = std::strchr(remote, ':');
    if (!first) {
        spg_printf("No host specifiers in rcp cmd - \"%s\", no translation.\n", remote);
        return remote;
    }
    // A single letter before the first colon, as in C:\tmp, is taken for a drive and not for a
    // host. Such a path skips the message below.
    const bool driveColon =
        first == remote + 1 && std::isalpha(static_cast<unsigned char>(remote[0]));
    if (!std::strchr(first + 1, ':') && !driveColon) {
        spg_printf("No drive specifier in rcp cmd - \"%s\", no translation.\n", remote);
        return remote;
    }
    // host:D:path
    if (first[1] && std::isalpha(static_cast<unsigned char>(first[1])) && first[2] == ':') {
        const size_t hostLength = static_cast<size_t>(first - remote);
        const char* path = first + 3;
        // Counts the two leading backslashes, host, backslash, drive letter with '$', a possible
        // separator, path and NUL. For srv:C:tmp that is 2 + 3 + 1 + 2 + 1 + 3 + 1 = 13. The
        // separator is counted even if the path brings its own.
        const size_t needed = 2 + hostLength + 1 + 2 + 1 + std::strlen(path) + 1;
        if (needed > kRcpBufferSize)
            return copyOut(remote);
        char* out = gRcpBuffer;
        *out++ = '\\';
        *out++ = '\\';
        std::memcpy(out, remote, hostLength);
        out += hostLength;
        *out++ = '\\';
        *out++ = first[1];
        *out++ = '$';
        if (*path != '\\')
            *out++ = '\\';
        std::strcpy(out, path);
        return gRcpBuffer;
    }
    return copyOut(remote);
}

// Shortens `text` in place to the precision of the first conversion, without splitting a
// multi-byte character. With "%.3s", "abcdef" becomes "abc".
void cut_string_to_precision(const char* conversion, char* text) {
    if (!conversion || !text)
        return;
    const char* percent = conversion;
    // A doubled percent sign is literal text, so both characters are passed over until a real
    // conversion is found.
    while ((percent = std::strchr(percent, '%')) && percent[1] == '%')
        percent += 2;
    if (!percent)
        return;
    const char* letter = std::strchr(percent, 's');
    const char* dot = std::strchr(percent, '.');
    // A dot after the 's' belongs to the text that follows the conversion, as in "%s.", and sets
    // no precision.
    if (!dot || (letter && dot > letter))
        return;
    const long precision = std::strtol(dot + 1, nullptr, 10);
    const std::size_t length = std::strlen(text);
    if (precision < 0 || length <= static_cast<std::size_t>(precision))
        return;
    std::size_t keep = 0;
    // The precision counts bytes: with 4 and characters of three bytes each, the second would end
    // at 6, so the cut falls at 3. The text is longer than the precision here, so the loop ends
    // through the break.
    while (keep < length) {
        std::size_t next =
            keep + static_cast<std::size_t>(mb_char_length(static_cast<unsigned char>(text[keep])));
        // A character cut short at the end of the text must not carry the position past the NUL.
        if (next > length)
            next = length;
        if (next > static_cast<std::size_t>(precision)) {
            if (keep == 0)
                keep = next;  // the first character stays whole
            break;
        }
        keep = next;
    }
    text[keep] = '\0';
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double coretools::rt::round_to_int(double x) { return std::round(x); }

void* zero_mem(void* p, int len) {
    if (p && len > 0)
        std::memset(p, 0, static_cast<size_t>(len));
    return p;
}

// The source comes first, the reverse of memcpy. memmove is used, so the two areas may overlap.
void* copy_mem(const void* src, void* dst, int len) {
    if (src && dst && len > 0)
        std::memmove(dst, src, static_cast<size_t>(len));
    return dst;
}

// Answers the word as it was before the change, so a caller can restore it. A null word also gives
// 0.
int set_or_clear_bits(int* word, int mask, int set) {
    if (!word)
        return 0;
    const int old = *word;
    *word = set ? (old | mask) : (old & ~mask);
    return old;
}

int bits_any_set(int a, int b) { return (a & b) > 0 ? 1 : 0; }

// Positions count from 1, so 8 gives 4 and 0 means no bit is set. The test for 0 is needed because
// __builtin_ctz is undefined there.
int lowest_set_bit(int a) {
    const unsigned u = static_cast<unsigned>(a);
    return u == 0 ? 0 : __builtin_ctz(u) + 1;
}

void clear_two_outputs(int* a, int* b) {
    if (a)
        *a = 0;
    if (b)
        *b = 0;
}

// Answers 0, which is not the id of a real process, and keeps its own flag so that the trace line
// appears once.
int pfu_getpid_standin() {
    dummyOnce(gGetpidPrinted, "getpid");
    return 0;
}

int pfu_getppid_standin() {
    dummyOnce(gGetppidPrinted, "getpid");
    return 0;
}

void get_key_buffer() { dummy("get_key_buffer"); }
void x11_encode_true_color() { dummy("x11_encode_true_color"); }
void x11_decode_true_color() { dummy("x11_decode_true_color"); }
void x_create_cmap_graphics() { dummy("x_create_cmap_graphics"); }
void x_create_gc_graphics() { dummy("x_create_gc_graphics"); }
void x_create_visual_graphics() { dummy("x_create_visual_graphics"); }
void x_has_input_device() { dummy("x_has_input_device"); }
void x_pseudocolor_mapsize() { dummy("x_pseudocolor_mapsize"); }
void max_pseudocolor_map_size() { dummy("max_pseudocolor_map_size"); }
void x_setup_color_map() { dummy("x_setup_color_map"); }
void x_setup_gc() { dummy("x_setup_gc"); }

int is_bad_japanese_server() {
    dummy("is_bad_japanese_server");
    return 0;
}

int putxyres() {
    dummy("putxyres");
    return 0;
}

int kdx_set_input_devices_allowed() {
    dummy("kdx_set_input_devices_allowed");
    return 0;
}

int set_get_display_func() {
    dummy("set_get_display_func");
    return 0;
}

int set_init_active_area_func() {
    dummy("set_init_active_area_func");
    return 0;
}

void empty_hook() {}
