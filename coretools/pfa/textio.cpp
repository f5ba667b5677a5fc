// Text streams: each open stream settles its file's encoding at the first
// read or write (a byte-order mark, else the requested or default one) and,
// when that differs from the program's, passes text through a pivot of
// UTF-16 units that remembers the file offset of every unit, so positions
// survive transcoding. Bytes a caller's buffer could not take wait in the
// stream for the next read; a line read never splits a character when a
// whole one fits.
//
// Divisions, in order:
//   1. Stream state
//   2. Plain and converted reads
//   3. Settling the encoding
//   4. The read engine
//   5. Encodings and converters
//   6. Reading
//   7. Writing
//   8. Pushing back, positions and cookies
//   9. Re-encoding whole files
//   10. The log printer

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/lang.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/abort.h"
#include "btk/crt.h"
#include "btk/mem.h"
#include "btk/text.h"
#include "btk/uconv.h"

#include "pfainternal.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

// ===========================================================================
// 1. Stream state
// ===========================================================================

namespace {

constexpr int kPositioned = 15;
constexpr int kReading = 18;
constexpr int kWriting = 21;
constexpr int kSubstitute = 26;
constexpr int kChunk = 1020;  // file bytes per conversion; never more units than the pivot holds
constexpr int kOverflow = 68;
constexpr int kMaxBytesPerUnit = 4;  // program bytes one UTF-16 unit can need
constexpr int kTrapWriteFailed = 8;  // the trap a failed formatted write raises

btkUConv* fileConv(pfa_stream* s) { return static_cast<btkUConv*>(s->converter_in); }
btkUConv* programConv(pfa_stream* s) { return static_cast<btkUConv*>(s->converter_out); }

int switchOnce(int& cache, const char* name) {
    if (cache < 0)
        cache = btk_getenv(name) ? 1 : 0;
    return cache;
}
int gWriteUnicode = -1;
int gAlwaysTranscode = -1;

int checkStream(const pfa* handle) {
    if (!pfa_is_valid(handle) || handle->obj_type == PFA_TYPE_DIR)
        return PFA_E_NOT_VALID;
    return (handle->flags & PFA_F_OPEN) ? 0 : PFA_E_INACTIVE;
}

// The stream whose state a text operation uses: the substitute's own when
// the handle has one.
pfa* streamOwner(pfa* handle) {
    while (handle && (handle->flags & PFA_F_SUBSTITUTE) && handle->stream && handle->stream->handle)
        handle = reinterpret_cast<pfa*>(handle->stream->handle);
    return handle;
}

bool transcodes(const pfa_stream* s) { return s->converter_in || s->converter_out; }

void clearPivot(pfa_stream* s) {
    s->pivot_read = s->pivot_write = 0;
    s->raw_pos = s->raw_len = 0;
    s->leftover_len = s->leftover_pos = 0;
    s->at_end = 0;
}

int64_t locationPosition(pfa* handle) {
    int pos = 0;
    return pfaloc_call_FLP(handle, PfaGetFilePosition, &pos) == 0 ? pos : -1;
}

// The stream stands at the start of a file that holds nothing (a standard
// stream, or one without positions, never counts as one).
bool isEmptyFile(pfa* handle) {
    if (handle->loc_type == PfaStdio || locationPosition(handle) != 0 ||
        pfaloc_call_FL(handle, PfaUnwindFile) != 0)
        return false;
    const int64_t end = locationPosition(handle);
    int start = 0;
    pfaloc_call_FLP(handle, PfaSetFilePosition, &start);
    return end == 0;
}

// ===========================================================================
// 2. Plain and converted reads
// ===========================================================================

// Bytes of the narrow character that starts with `lead`: UTF-8 in unicode
// mode (up to 4), else the language's EUC lengths.
int characterLength(unsigned char lead) {
    if (btkUnicodeIsEnabled() && lead >= 0xF0)
        return 4;
    return mb_char_length(lead);
}

// Plain reads of the location, after any bytes held back for the caller.
// A line that fills the buffer and ends inside a character gives that
// character back (to the held bytes, or to the file), whenever the narrow
// form is multibyte: always in unicode mode, where narrow text is UTF-8 in
// every language.
int plainRead(pfa* handle, pfa_stream* s, int size, int* got, char* out, bool line) {
    *got = 0;
    while (s->leftover_pos < s->leftover_len && *got < size - (line ? 1 : 0)) {
        const char c = s->leftover[s->leftover_pos++];
        out[(*got)++] = c;
        if (line && c == '\n')
            return 0;
    }
    const bool keepWhole = line && (btkUnicodeIsEnabled() || lang_is_multibyte(lang_get_current()));
    const int room = size - *got;
    int n = 0;
    int status = 0;
    int64_t noted = -1;
    if (room > (line ? 1 : 0)) {
        noted = keepWhole ? locationPosition(handle) : -1;
        status = line ? pfaloc_call_FLPPI(handle, PfaFgets, out + *got, &n, room)
                      : pfaloc_call_FLPPI(handle, PfaReadFile, out + *got, &n, room);
        if (n > 0)
            *got += n;
    }
    if (keepWhole && *got > 0 && *got == size - 1 && out[*got - 1] != '\n') {
        int whole = 0;
        for (int len = 0; whole < *got; whole += len) {
            len = characterLength(static_cast<unsigned char>(out[whole]));
            if (whole + len > *got)
                break;
        }
        const int back = *got - whole;
        const int fromFile = std::min(back, std::max(n, 0));
        if (back > 0 && (fromFile == 0 || noted >= 0)) {
            if (fromFile > 0) {
                int pos = static_cast<int>(noted + n - fromFile);
                pfaloc_call_FLP(handle, PfaSetFilePosition, &pos);
            }
            s->leftover_pos -= back - fromFile;  // held bytes come before the file's
            *got = whole;
            out[whole] = '\0';
            if (whole == 0)
                return PFA_E_NOT_VALID;
        }
    }
    if (status == PFA_E_QUIT || status == 0)
        return *got > 0 ? 0 : PFA_E_QUIT;
    return *got > 0 ? 0 : status;
}

// Reads and converts the next chunk into the (empty) pivot; false at the end
// with nothing converted.
bool refill(pfa* handle, pfa_stream* s) {
    s->pivot_read = s->pivot_write = 0;
    if (s->at_end)
        return false;
    // The file is read ahead in large pieces; each conversion takes at most
    // a chunk of them, so the pivot never overflows.
    if (s->raw_pos >= s->raw_len) {
        int n = 0;
        const int status = pfaloc_call_FLPPI(handle, PfaReadFile, s->raw, &n, PFA_READ_AHEAD);
        s->raw_pos = 0;
        s->raw_len = n < 0 || (status != 0 && status != PFA_E_QUIT) ? 0 : n;
    }
    const char* chunk = s->raw + s->raw_pos;
    const int got = std::min(kChunk, s->raw_len - s->raw_pos);
    s->raw_pos += got;
    const int64_t start = s->base_offset;
    const bool last = got == 0;
    if (last)
        s->at_end = 1;
    const char* source = chunk;
    char16_t* target = s->pivot;
    // UTF-16 files: every unit comes from two bytes in order (a bad one
    // becomes one substitute unit), so the offsets are counted, not asked
    // of the converter, which is much slower with them.
    const int encoding = s->found_encoding;
    const bool pairs =
        encoding == BTK_ENC_UTF16LE || encoding == BTK_ENC_UTF16BE || encoding == BTK_ENC_UNICODE;
    const int held = pairs ? btkUConv_ToPivotPending(fileConv(s)) : 0;
    const int st =
        btkUConv_ToPivotWithOffsets(fileConv(s), &target, s->pivot + PFA_PIVOT_UNITS, &source,
                                    chunk + got, pairs ? nullptr : s->offsets, last);
    if (st != 0 && st != kOverflow)
        dbg_err_info("pfa_read_file", "unexpected result %d", st);
    s->pivot_write = static_cast<int>(target - s->pivot);
    int32_t* const offsets = s->offsets;  // locals: the stores cannot alias them
    const int units = s->pivot_write;
    const int32_t base = static_cast<int32_t>(start);
    if (pairs) {
        for (int i = 0; i < units; ++i)
            offsets[i] = base - held + 2 * i;
    } else {
        for (int i = 0; i < units; ++i)
            offsets[i] = offsets[i] >= 0 || !last ? base + offsets[i] : base;
    }
    s->base_offset = start + got;
    return s->pivot_write > 0;
}

// The program's bytes of one character (1 or 2 units) at the pivot's read
// position; its length.
int characterBytes(pfa_stream* s, char* out, int cap, int* units) {
    const char16_t first = s->pivot[s->pivot_read];
    *units = (first >= 0xD800 && first < 0xDC00 && s->pivot_read + 1 < s->pivot_write) ? 2 : 1;
    const char16_t* source = s->pivot + s->pivot_read;
    char* target = out;
    btkUConv_FromPivot(programConv(s), &target, out + cap, &source, source + *units, 1);
    return static_cast<int>(target - out);
}

// UTF-16 to UTF-8 for the program converter's commonest case, up to the
// first lone surrogate; the converter holds nothing across such a run.
void utf8Run(const char16_t** source, const char16_t* end, char** target) {
    const char16_t* p = *source;
    auto* o = reinterpret_cast<unsigned char*>(*target);
    while (p < end) {
        const unsigned u = *p;
        if (u < 0x80) {
            *o++ = static_cast<unsigned char>(u);
            ++p;
        } else if (u < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (u >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
            ++p;
        } else if (u < 0xD800 || u >= 0xE000) {
            *o++ = static_cast<unsigned char>(0xE0 | (u >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
            ++p;
        } else if (u < 0xDC00 && p + 1 < end && p[1] >= 0xDC00 && p[1] < 0xE000) {
            const unsigned c = 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00);
            *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            p += 2;
        } else {
            break;
        }
    }
    *source = p;
    *target = reinterpret_cast<char*>(o);
}

// Converts whole characters from the pivot straight into the caller's
// buffer while they surely fit (a line: up to its '\n'); the bytes written.
// The last few bytes of a buffer go character by character.
int convertRun(pfa_stream* s, char* out, int room, bool line) {
    int end = s->pivot_write;
    if (line) {
        const char16_t* nl =
            std::char_traits<char16_t>::find(s->pivot + s->pivot_read, end - s->pivot_read, u'\n');
        if (nl)
            end = static_cast<int>(nl - s->pivot) + 1;
    }
    end = std::min(end, s->pivot_read + room / kMaxBytesPerUnit);
    // A pair's high half waits for its partner.
    if (end > s->pivot_read && s->pivot[end - 1] >= 0xD800 && s->pivot[end - 1] < 0xDC00)
        --end;
    if (end <= s->pivot_read)
        return 0;
    const char16_t* source = s->pivot + s->pivot_read;
    char* target = out;
    if (btkUConv_Encoding(programConv(s)) == BTK_ENC_UTF8)
        utf8Run(&source, s->pivot + end, &target);
    // What is left (a lone surrogate onwards) the converter substitutes.
    if (source < s->pivot + end)
        btkUConv_FromPivot(programConv(s), &target, out + room, &source, s->pivot + end, 0);
    s->pivot_read = static_cast<int>(source - s->pivot);
    return static_cast<int>(target - out);
}

// Converted reading: up to size bytes (a line: up to '\n', size - 1 bytes).
int readConverted(pfa* handle, pfa_stream* s, int size, int* got, char* out, bool line) {
    const int limit = line ? size - 1 : size;
    *got = 0;
    while (*got < limit) {
        if (s->leftover_pos < s->leftover_len) {
            const char c = s->leftover[s->leftover_pos++];
            out[(*got)++] = c;
            if (line && c == '\n')
                return 0;
            continue;
        }
        if (s->pivot_read >= s->pivot_write) {
            bool converted = false;
            while (!(converted = refill(handle, s)) && !s->at_end) {
            }
            if (!converted)
                break;
        }
        // A high surrogate at the pivot's end waits for its partner.
        if (s->pivot_read + 1 == s->pivot_write && s->pivot[s->pivot_read] >= 0xD800 &&
            s->pivot[s->pivot_read] < 0xDC00 && !s->at_end) {
            const char16_t high = s->pivot[s->pivot_read];
            const int32_t offset = s->offsets[s->pivot_read];
            refill(handle, s);  // at the end the half is delivered substituted
            std::memmove(s->pivot + 1, s->pivot, sizeof(char16_t) * s->pivot_write);
            std::memmove(s->offsets + 1, s->offsets, sizeof(int32_t) * s->pivot_write);
            s->pivot[0] = high;
            s->offsets[0] = offset;
            ++s->pivot_write;
        }
        if (const int bulk = convertRun(s, out + *got, limit - *got, line)) {
            *got += bulk;
            if (line && out[*got - 1] == '\n')
                return 0;
            continue;
        }
        char bytes[sizeof s->leftover];
        int units = 1;
        const int n = characterBytes(s, bytes, sizeof bytes, &units);
        const bool newline = units == 1 && s->pivot[s->pivot_read] == u'\n';
        const int room = limit - *got;
        if (n > room && line && *got > 0)
            return 0;  // the whole character comes with the next line read
        const int offset = s->offsets[s->pivot_read];
        s->pivot_read += units;
        const int now = std::min(n, room);
        std::memcpy(out + *got, bytes, now);
        *got += now;
        if (now < n) {
            std::memcpy(s->leftover, bytes + now, n - now);
            s->leftover_len = n - now;
            s->leftover_pos = 0;
            s->leftover_offset = offset;
        }
        if (line && newline)
            return 0;
    }
    return *got > 0 || size == 0 ? 0 : PFA_E_QUIT;
}

// ===========================================================================
// 3. Settling the encoding
// ===========================================================================

void allocPivot(pfa_stream* s) {
    if (!s->pivot) {
        s->pivot = static_cast<char16_t*>(getmem(sizeof(char16_t) * PFA_PIVOT_UNITS));
        s->offsets = static_cast<int32_t*>(getmem(sizeof(int32_t) * PFA_PIVOT_UNITS));
        s->raw = static_cast<char*>(getmem(PFA_READ_AHEAD));
    }
    clearPivot(s);
}

// Settles the stream from the file's first bytes (reading) or puts the
// mark to write into `mark` (writing); answers the mark's length.
int decide(pfa* handle, pfa_stream* s, bool reading, const unsigned char* first, int n,
           char* mark) {
    const int requested = handle->encoding;
    int encoding = requested;
    int markLength = 0;
    if (requested == -3 || (requested == -4 && s->binary)) {
        encoding = -3;
    } else if (reading) {
        if (encoding == -4)
            encoding = -1;
        const int found = btkUtfTypeFromBOM(first, n, &markLength);
        if (found && markLength)
            encoding = found;
        else
            markLength = 0;
    } else {
        if (encoding == -4)
            encoding = pfa_default_write_encoding();
        encoding = pfa_normalize_encoding(encoding);
        if (pfa_encoding_is_utf(encoding))
            markLength = btkUtfTypeToBOM(encoding, mark, 4);
    }
    s->transcoding = 1;
    s->text_start = markLength;
    s->found_encoding = encoding == -3 ? -3 : pfa_normalize_encoding(encoding);
    if (encoding != -3 && (!pfa_same_encoding(s->found_encoding, pfa_program_encoding()) ||
                           switchOnce(gAlwaysTranscode, "PFA_ALWAYS_TRANSCODE"))) {
        s->converter_in = pfa_create_converter(s->found_encoding, kSubstitute);
        s->converter_out = pfa_create_converter(pfa_program_encoding(), kSubstitute);
        if (!s->converter_in || !s->converter_out) {
            btkUConv_Dispose(fileConv(s));
            btkUConv_Dispose(programConv(s));
            s->converter_in = s->converter_out = nullptr;
        }
    }
    return markLength;
}

// ===========================================================================
// 4. The read engine
// ===========================================================================

int readLow(pfa* handle, int size, int* n_read, char* buffer, bool line) {
    if (n_read)
        *n_read = 0;
    if (const int code = checkStream(handle))
        return code;
    if (!n_read || !buffer || size < 0)
        return PFA_E_INVALID_INPUT;
    if (size == 0 || (line && size == 1)) {
        if (line && size == 1)
            buffer[0] = '\0';
        return 0;
    }
    pfa* owner = streamOwner(handle);
    pfa_stream* s = owner->stream;
    if (!s)
        return PFA_E_CANT_OPEN;
    if (!s->transcoding) {
        // The first bytes settle the encoding; what is not a mark is kept for
        // the caller, so streams that cannot seek are read only once.
        unsigned char first[4];
        int n = 0;
        int64_t at = locationPosition(owner);
        if (owner->encoding == -3 || (owner->encoding == -4 && s->binary)) {
            decide(owner, s, true, first, 0, nullptr);
        } else {
            const int status = pfaloc_call_FLPPI(owner, PfaReadFile, first, &n, 4);
            if (status != 0 && status != PFA_E_QUIT)
                return status;
            if (n < 0)
                n = 0;
            const int mark = decide(owner, s, true, first, n, nullptr);
            if (at < 0)
                at = 0;
            if (transcodes(s)) {
                allocPivot(s);
                s->last_op = kReading;
                // Convert the probe's bytes after the mark as the first chunk.
                const char* source = reinterpret_cast<const char*>(first) + mark;
                char16_t* target = s->pivot;
                btkUConv_ToPivotWithOffsets(fileConv(s), &target, s->pivot + PFA_PIVOT_UNITS,
                                            &source, reinterpret_cast<const char*>(first) + n,
                                            s->offsets, n == 0);
                s->pivot_write = static_cast<int>(target - s->pivot);
                for (int i = 0; i < s->pivot_write; ++i)
                    s->offsets[i] = static_cast<int32_t>(at + mark + std::max(0, s->offsets[i]));
                s->base_offset = at + n;
                s->at_end = n == 0;
            } else {
                s->leftover_len = n - mark;
                s->leftover_pos = 0;
                std::memcpy(s->leftover, first + mark, n - mark);
                s->leftover_offset = at + mark;
            }
        }
    }
    int status = 0;
    if (transcodes(s)) {
        if (s->last_op != kReading)
            pfa_switch_direction(owner, kReading);
        status = readConverted(owner, s, size, n_read, buffer, line);
    } else {
        status = plainRead(owner, s, size, n_read, buffer, line);
    }
    if (line && *n_read < size)
        buffer[*n_read] = '\0';
    return status;
}

}  // namespace

// ---- encodings

// ===========================================================================
// 5. Encodings and converters
// ===========================================================================

int pfa_program_encoding() {
    return btkUnicodeIsEnabled() ? 1 : btkLangEucEncoding(btkLangGetCurrent());
}

int pfa_normalize_encoding(int encoding) {
    switch (encoding) {
        case 0:
            return btkLangNativeEncoding(btkLangGetCurrent());
        case -1:
            return btkLangEucEncoding(btkLangGetCurrent());
        case -2:
            return pfa_program_encoding();
        case -4:
            dbg_err_crash("pfa_normalize_encoding", "ENC_T_UNKNOWN not allowed");
            return pfa_program_encoding();
        default:
            return encoding;
    }
}

int pfa_default_write_encoding() {
    return switchOnce(gWriteUnicode, "PFA_WRITE_UNICODE") || btkUnicodeIsEnabled()
               ? 1
               : btkLangEucEncoding(btkLangGetCurrent());
}

int pfa_encoding_is_utf(int encoding) { return encoding >= 1 && encoding <= 5; }

int pfa_same_encoding(int a, int b) {
    if (a == b)
        return 1;
    if (a == -4 || b == -4)
        return 0;
    return pfa_normalize_encoding(a) == pfa_normalize_encoding(b);
}

void* pfa_create_converter(int encoding, int substitute) {
    return btkUConv_Create(pfa_normalize_encoding(encoding), substitute);
}

void pfa_reset_env_switches() { gWriteUnicode = gAlwaysTranscode = -1; }

int pfa_is_transcoding(const pfa* handle) {
    if (!pfa_is_valid(handle) || !handle->stream)
        return 0;
    const pfa_stream* s = handle->stream;
    return s->transcoding ? transcodes(s) : handle->encoding != -3;
}

void pfa_probe_append_encoding(pfa* handle) {
    if (!pfa_is_valid(handle) || !handle->stream || !handle->stream->handle)
        return;
    pfa_stream* s = handle->stream;
    if (handle->encoding == -4 && !s->transcoding) {
        unsigned char bytes[4] = {};
        int got = 0;
        const int status = pfaloc_call_FLPPI(handle, PfaReadFile, bytes, &got, 4);
        if (status == 0 && got > 0) {
            int markLength = 0;
            int found = btkUtfTypeFromBOM(bytes, got, &markLength);
            if (!found || markLength < 2)
                found = btkLangEucEncoding(btkLangGetCurrent()), markLength = 0;
            const int requested = handle->encoding;
            handle->encoding = found;
            char scratch[4];
            decide(handle, s, false, nullptr, 0, scratch);
            handle->encoding = requested;
            s->text_start = markLength;  // the file has its mark already
        }
    }
    pfaloc_call_FL(handle, PfaCloseFile);
    s->handle = 0;
}

int pfa_switch_direction(pfa* handle, int operation) {
    pfa_stream* s = handle ? handle->stream : nullptr;
    if (!s || s->last_op == operation)
        return 1;
    const int previous = s->last_op;
    if (!s->transcoding || !transcodes(s)) {
        s->last_op = operation;
        return 0;
    }
    // The position as the previous direction knows it: reading runs ahead
    // of the caller, writing leaves the location where the text ends.
    int pos = -1;
    if (previous != kPositioned && previous != 0 && pfa_get_file_position(handle, &pos) != 0)
        pos = -1;
    s->last_op = operation;
    if (operation == kReading && !s->pivot)
        allocPivot(s);
    if (pos >= 0) {
        pfa_set_file_position(handle, pos);
        s->last_op = operation;
    }
    return 0;
}

int pfa_stream_stop_transcoding(pfa* handle) {
    if (pfa_is_valid(handle) && handle->stream) {
        pfa_stream* s = handle->stream;
        if (transcodes(s))
            pfa_switch_direction(handle, kPositioned);
        btkUConv_Dispose(fileConv(s));
        btkUConv_Dispose(programConv(s));
        s->converter_in = s->converter_out = nullptr;
        s->found_encoding = -3;
        handle->encoding = -3;
    }
    return 0;
}

void pfa_stream_free_buffers(pfa_stream* s) {
    if (!s)
        return;
    rlsmem(s->pivot);
    rlsmem(s->offsets);
    rlsmem(s->raw);
    s->pivot = nullptr;
    s->offsets = nullptr;
    s->raw = nullptr;
    clearPivot(s);
}

// ---- reading

// ===========================================================================
// 6. Reading
// ===========================================================================

int pfa_read_file(pfa* handle, int size, int* n_read, void* buffer) {
    return readLow(handle, size, n_read, static_cast<char*>(buffer), false);
}

int pfa_fgets(pfa* handle, int size, int* n_read, char* buffer) {
    int got = 0;
    const int status = readLow(handle, size, n_read ? n_read : &got, buffer, true);
    return status;
}

int pfa_fgetc(pfa* handle) {
    if (checkStream(handle) != 0)
        return -1;
    if (!handle->stream)
        return PFA_E_CANT_OPEN;  // a handle with no stream: 3, as it always answered
    unsigned char c = 0;
    int got = 0;
    const int status = pfa_read_file(handle, 1, &got, &c);
    if (status != 0 && status != PFA_E_QUIT)
        dbg_err_crash("pfa_fgetc", "couldn't read 1 char");
    return got == 1 ? c : -1;
}

// ---- writing

// ===========================================================================
// 7. Writing
// ===========================================================================

int pfa_write_file(pfa* handle, unsigned size, const void* data) {
    if (const int code = checkStream(handle))
        return code;
    if (size == 0)
        return 0;
    pfa* owner = streamOwner(handle);
    pfa_stream* s = owner->stream;
    if (!s)
        return PFA_E_CANT_OPEN;
    const int remote = pfa_remote_mounted_cached(handle) ? 1 : 0;
    char out[PFA_PIVOT_UNITS];
    int markLength = 0;
    if (!s->transcoding) {
        markLength = decide(owner, s, false, nullptr, 0, out);
        // A mark starts only an empty file: text written into one that holds
        // bytes already (an update open) must not overwrite them with a mark.
        if (markLength && !isEmptyFile(owner))
            markLength = s->text_start = 0;
        if (!transcodes(s) && markLength) {
            if (const int code = pfaloc_call_FLPII(owner, PfaWriteFile, out, markLength, 0))
                return code;
            markLength = 0;
        }
    }
    if (!transcodes(s))
        return pfaloc_call_FLPII(owner, PfaWriteFile, const_cast<void*>(data),
                                 static_cast<int>(size), remote);
    if (s->last_op != kWriting)
        pfa_switch_direction(owner, kWriting);
    const char* source = static_cast<const char*>(data);
    const char* sourceEnd = source + size;
    char16_t pivot[PFA_PIVOT_UNITS];
    char16_t* pivotSource = pivot;
    char16_t* pivotTarget = pivot;
    int status = kOverflow;
    while (source < sourceEnd || status == kOverflow) {
        char* target = out + markLength;
        status = btkUConv_TranscodeEx(fileConv(s), programConv(s), &target, out + sizeof out,
                                      &source, sourceEnd, pivot, &pivotSource, &pivotTarget,
                                      pivot + PFA_PIVOT_UNITS, 0, 0);
        if (status != 0 && status != kOverflow)
            dbg_err_crash("pfa_write_file", "uerr = %d", status);
        const int produced = static_cast<int>(target - out);
        markLength = 0;
        if (produced == 0) {
            if (status == kOverflow)
                return PFA_E_INVALID_INPUT;
            break;
        }
        if (const int code = pfaloc_call_FLPII(owner, PfaWriteFile, out, produced, remote))
            return code;
        if (status != 0 && status != kOverflow)
            break;
    }
    return 0;
}

int pfa_write_raw(pfa* handle, int len, const void* data) {
    if (const int code = checkStream(handle))
        return code;
    pfa* owner = streamOwner(handle);
    pfa_switch_direction(owner, kWriting);
    return pfaloc_call_FLPII(owner, PfaWriteFile, const_cast<void*>(data), len,
                             pfa_remote_mounted_cached(handle));
}

int pfa_fputc(int ch, pfa* handle) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return pfa_write_file(handle, 1, &c);
}

int pfa_fputs(pfa* handle, const char* text) {
    if (const int code = checkStream(handle))
        return code;
    if (!text)
        return PFA_E_INVALID_INPUT;
    pfa* owner = streamOwner(handle);
    if (pfa_is_transcoding(owner))
        return pfa_write_file(handle, static_cast<unsigned>(std::strlen(text)), text);
    return pfaloc_call_FLP(handle, PfaFputs, const_cast<char*>(text));
}

int pfa_vfprintf(pfa* handle, const char* format, va_list args) {
    if (const int code = checkStream(handle))
        return code;
    if (!format)
        return PFA_E_NOT_VALID;
    va_list copy;
    va_copy(copy, args);
    const char* formatted = mbs_vsprintf(nullptr, format, copy);  // the engine's buffer
    va_end(copy);
    if (!formatted || !*formatted)
        return 1;
    const std::string text = formatted;  // a write may format again
    return pfa_write_file(handle, static_cast<unsigned>(text.size()), text.data());
}

int pfa_fprintf(pfa* handle, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int status = pfa_vfprintf(handle, format, args);
    va_end(args);
    return status;
}

void pfa_fprintf_or_trap(pfa* handle, const char* format, ...) {
    const char* formatted = nullptr;
    if (format) {
        va_list args;
        va_start(args, format);
        formatted = mbs_vsprintf(nullptr, format, args);  // the engine's buffer
        va_end(args);
    }
    if (!formatted) {
        trp_execute(kTrapWriteFailed);
        return;
    }
    const std::string text = formatted;  // a write may format again
    if (pfa_fputs(handle, text.c_str()) != 0)
        trp_execute(kTrapWriteFailed);
}

int pfa_flush_file(pfa* handle) {
    if (const int code = checkStream(handle))
        return code;
    return pfaloc_call_FL(handle, PfaFlushFile);
}

// ===========================================================================
// 8. Pushing back, positions and cookies
// ===========================================================================

namespace {

// Puts a byte back in front of the bytes held for the caller; false when
// nothing is held there or there is no room.
bool pushBackHeld(pfa_stream* s, int ch) {
    if (s->leftover_pos >= s->leftover_len)
        return false;
    if (s->leftover_pos == 0) {
        if (s->leftover_len >= static_cast<int>(sizeof s->leftover))
            return false;
        std::memmove(s->leftover + 1, s->leftover, s->leftover_len);
        ++s->leftover_len;
        ++s->leftover_pos;
        if (!transcodes(s))
            --s->leftover_offset;  // held bytes count their file offsets
    }
    s->leftover[--s->leftover_pos] = static_cast<char>(ch);
    return true;
}

}  // namespace

int pfa_ungetc(int ch, pfa* handle) {
    if (const int code = checkStream(handle))
        return code;
    pfa* owner = streamOwner(handle);
    pfa_stream* s = owner->stream;
    if (!s)
        return PFA_E_CANT_OPEN;
    if (pushBackHeld(s, ch))
        return 0;
    if (s->transcoding && transcodes(s) && s->pivot) {
        if (btkUConv_FromPivotPending(programConv(s)) > 0)
            dbg_err_crash("pfa_ungetc", "partial chars in buffer, how to push this one?");
        if (s->pivot_read > 0) {
            const char byte = static_cast<char>(ch);
            const char* source = &byte;
            char16_t unit[2];
            char16_t* target = unit;
            const int status =
                btkUConv_ToPivot(programConv(s), &target, unit + 2, &source, &byte + 1, 1);
            if (status == kOverflow || target - unit > 1)
                dbg_err_crash("pfa_ungetc", "need to put back a surrogate?");
            if (target == unit || status != 0)
                return 1;
            s->pivot[--s->pivot_read] = unit[0];
            return 0;
        }
        if (s->pivot_write > 0)
            dbg_err_crash("pfa_ungetc", "no room for ungetc in pivot buffer?");
    }
    return pfaloc_call_FLI(owner, PfaUngetc, ch);
}

int pfa_fseek(pfa* handle, void* dst, int back, int offset, int size) {
    if (const int code = checkStream(handle))
        return code;
    pfa* owner = streamOwner(handle);
    const int status = pfaloc_call_FLPIII(owner, PfaFseek, dst, back, offset, size);
    if (owner->stream)
        owner->stream->leftover_len = owner->stream->leftover_pos = 0;
    pfa_reset_transcoding(owner, -1);
    return status;
}

int pfa_copy_through_cookie(pfa* src, pfa* dst, const char* cookie, int* at_eof) {
    if (!pfa_is_valid(src) || !pfa_is_valid(dst))
        return PFA_E_NOT_VALID;
    if (src->loc_type != dst->loc_type) {
        dbg_err_crash("pfa_copy_through_cookie", "tried to call with different locations %d and %d",
                      src->loc_type, dst->loc_type);
        return PFA_E_NOT_VALID;
    }
    return pfaloc_call_FLFLPP(src, PfaCopyThruCookie, dst, const_cast<char*>(cookie), at_eof);
}

// ---- positions

int pfa_reset_transcoding(pfa* handle, int64_t pos) {
    pfa* owner = streamOwner(handle);
    pfa_stream* s = owner && (owner->flags & PFA_F_OPEN) ? owner->stream : nullptr;
    if (!s || !s->transcoding || !transcodes(s))
        return 0;
    btkUConv_Reset(fileConv(s));
    btkUConv_Reset(programConv(s));
    clearPivot(s);
    if (s->pivot)
        s->base_offset = pos >= 0 ? pos : locationPosition(owner);
    s->last_op = kPositioned;
    return 0;
}

int pfa_get_file_position(pfa* handle, int* pos) {
    if (const int code = checkStream(handle))
        return code;
    if (!pos)
        return PFA_E_INVALID_INPUT;
    pfa* owner = streamOwner(handle);
    pfa_stream* s = owner->stream;
    if (s && s->transcoding && s->leftover_pos < s->leftover_len) {
        // Converted bytes: their character is delivered again; bytes held
        // as read: the next of them.
        *pos = static_cast<int>(s->leftover_offset + (transcodes(s) ? 0 : s->leftover_pos));
        return 0;
    }
    if (s && s->transcoding && transcodes(s) && s->pivot && s->last_op != kWriting) {
        if (s->pivot_read < s->pivot_write)
            *pos = s->offsets[s->pivot_read];
        else
            *pos = static_cast<int>(s->base_offset - btkUConv_ToPivotPending(fileConv(s)));
        return 0;
    }
    return pfaloc_call_FLP(owner, PfaGetFilePosition, pos);
}

int pfa_set_file_position(pfa* handle, int pos) {
    if (const int code = checkStream(handle))
        return code;
    if (pos < 0)
        return PFA_E_INVALID_INPUT;
    pfa* owner = streamOwner(handle);
    pfa_reset_transcoding(owner, pos);
    if (owner->stream && !transcodes(owner->stream))
        owner->stream->leftover_len = owner->stream->leftover_pos = 0;
    return pfaloc_call_FLP(owner, PfaSetFilePosition, &pos);
}

int pfa_rewind_file(pfa* handle) {
    if (const int code = checkStream(handle))
        return code;
    pfa* owner = streamOwner(handle);
    pfa_stream* s = owner->stream;
    if (s && s->text_start > 0)
        return pfa_set_file_position(handle, s->text_start);
    if (s)
        s->leftover_len = s->leftover_pos = 0;
    const int status = pfaloc_call_FL(owner, PfaRewindFile);
    pfa_reset_transcoding(owner, status == 0 ? 0 : -1);
    return status;
}

int pfa_unwind_file(pfa* handle) {
    if (const int code = checkStream(handle))
        return code;
    pfa* owner = streamOwner(handle);
    const int status = pfaloc_call_FL(owner, PfaUnwindFile);
    if (owner->stream)
        owner->stream->leftover_len = owner->stream->leftover_pos = 0;
    pfa_reset_transcoding(owner, -1);
    return status;
}

// ---- re-encoding a file

// ===========================================================================
// 9. Re-encoding whole files
// ===========================================================================

namespace {

// Copies the rest of `in` to `out` after the first piece; the first error,
// or 0. Pieces, not lines: a NUL byte inside a line must not end it.
int copyRest(pfa* in, pfa* out, const char* first, int firstLength) {
    if (firstLength > 0)
        if (const int code = pfa_write_file(out, static_cast<unsigned>(firstLength), first))
            return code;
    char piece[1024];
    for (;;) {
        int got = 0;
        const int status = pfa_read_file(in, sizeof piece, &got, piece);
        if (status == PFA_E_QUIT)
            return 0;
        if (status != 0)
            return status;
        if (const int code = pfa_write_file(out, static_cast<unsigned>(got), piece))
            return code;
    }
}

// Writes `in` (open, its first line read) in `encoding` to a temporary file
// that then replaces the file; the temporary file goes on any failure.
int replaceThroughTemp(pfa* in, int encoding, const char* first, int firstLength) {
    pfa* temp = nullptr;
    if (pfa_alloc_kdx_file(&temp) != 0)
        return 1;
    pfa_copy(in, temp);
    // Created exclusively and owner-only: a file or link that took the name
    // since it was made is never written; a fresh name is tried instead.
    int status = 1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        status = pfa_make_temp_name(temp, PFA_TYPE_UNNAMED);
        if (status == 0)
            status = pfa_put_encode(temp, encoding);
        if (status != 0)
            break;
        const int created = pfa_fopen_private(temp, "w");
        status = created == 0 ? 0 : 1;
        if (created != PFA_E_EXIST)
            break;
    }
    bool opened = status == 0;
    if (status == 0)
        status = copyRest(in, temp, first, firstLength);
    const int inClose = pfa_close(in);
    if (opened) {
        const int tempClose = pfa_close(temp);
        if (status == 0)
            status = tempClose;
    }
    if (status == 0)
        status = inClose;
    if (status == 0)
        status = pfa_move_file(temp, in);
    if (status != 0 && opened) {
        char name[PFA_TEXT_CAP];
        if (pfa_get_file_name(temp, 62, name) == 0)
            Win32_delete_file(name);
    }
    pfa_free_kdx_file(&temp);
    return status;
}

}  // namespace

int pfa_convert_file_encoding(pfa* handle, int encoding, int selector) {
    if (pfa_fopen(handle, selector, "r") != 0)
        return PFA_E_NOT_VALID;
    char first[1024];
    int got = 0;
    const int status = pfa_read_file(handle, sizeof first, &got, first);
    if (status != 0 && status != PFA_E_QUIT) {
        pfa_close(handle);
        return 1;
    }
    const int found = pfa_get_encode(handle);
    if (found == pfa_normalize_encoding(encoding))
        return 0;  // already so: left open
    return replaceThroughTemp(handle, encoding, first, got);
}

int pfa_convert_file_euc(const wchar16* name, int version, int from_euc) {
    pfa* handle = name ? pfa_new_from_wide_name(name) : nullptr;
    if (!handle)
        return PFA_E_INVALID_INPUT;
    const int selector = version == 0 ? PFA_VERSION_NEWEST : PFA_VERSION_AS_NAMED;
    if (version > 0)
        pfa_put_version(handle, version);
    pfa_put_encode(handle, from_euc ? -1 : BTK_ENC_UNICODE);
    int status = pfa_fopen(handle, selector, "r");
    if (status != 0) {
        pfa_lowercase_name(handle);
        status = pfa_fopen(handle, selector, "r");
    }
    if (status == 0) {
        char first[1024];
        int got = 0;
        status = pfa_read_file(handle, sizeof first, &got, first);
        if (status != 0 && status != PFA_E_QUIT) {
            status = 1;
        } else if (handle->stream->text_start > 0 &&
                   pfa_encoding_is_utf(handle->stream->found_encoding)) {
            status = 0;  // a file with its own mark is left alone
        } else {
            status = replaceThroughTemp(handle, from_euc ? BTK_ENC_UNICODE : -1, first, got);
        }
        if (pfa_is_open(handle))
            pfa_close(handle);
    }
    pfa_free_kdx_file(&handle);
    return status;
}

// ===========================================================================
// 10. The log printer
// ===========================================================================

int pfa_log_printf(pfa* stream, const char* format, ...) {
    if (!stream)
        stream = pfa_get_stderr();
    va_list args;
    va_start(args, format);
    const char* formatted = format ? mbs_vsprintf(nullptr, format, args) : nullptr;
    va_end(args);
    std::string text = formatted ? formatted : "";
    if (text.size() > 1003)
        text.resize(1003);  // the writer's buffer of 1,004 bytes
    return pfa_fprintf(stream, "%s", text.c_str());
}
