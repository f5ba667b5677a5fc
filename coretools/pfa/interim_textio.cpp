// Stream reads and writes before transcoding is built: bytes pass between
// the caller and the location unchanged, the append probe only notes a
// byte-order mark's encoding, and stopping transcoding drops the converters.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "btk/text.h"
#include "btk/uconv.h"

namespace {

// The reading, writing and rewinding calls below pass through here first. A folder or an invalid
// handle gives PFA_E_NOT_VALID, and a handle without PFA_F_OPEN gives PFA_E_INACTIVE.
int checkStream(const pfa* handle) {
    if (!pfa_is_valid(handle) || handle->obj_type == PFA_TYPE_DIR)
        return PFA_E_NOT_VALID;
    return (handle->flags & PFA_F_OPEN) ? 0 : PFA_E_INACTIVE;
}

}  // namespace

int pfa_read_file(pfa* handle, int size, int* n_read, void* buffer) {
    if (n_read)
        *n_read = 0;
    if (const int code = checkStream(handle))
        return code;
    if (!n_read || !buffer || size < 0)
        return PFA_E_INVALID_INPUT;
    if (size == 0)
        return 0;
    const int status = pfaloc_call_FLPPI(handle, PfaReadFile, buffer, n_read, size);
    // A location may report the end together with the last bytes. Those bytes are handed over as a
    // success, so a caller such as convertPieces sees PFA_E_QUIT only when nothing was read.
    return status == PFA_E_QUIT && *n_read > 0 ? 0 : status;
}

int pfa_write_file(pfa* handle, unsigned size, const void* data) {
    if (const int code = checkStream(handle))
        return code;
    if (size == 0)
        return 0;
    return pfaloc_call_FLPII(handle, PfaWriteFile, const_cast<void*>(data), static_cast<int>(size),
                             pfa_remote_mounted_cached(handle));
}

// Only an encoding of -4 makes it read. The stream is closed and its handle zeroed whether or not
// a mark was found, so a second call returns at once.
void pfa_probe_append_encoding(pfa* handle) {
    if (!pfa_is_valid(handle) || !handle->stream || !handle->stream->handle)
        return;
    if (handle->encoding == -4) {
        unsigned char bytes[4] = {};
        int got = 0;
        if (pfaloc_call_FLPPI(handle, PfaReadFile, bytes, &got, 4) == 0) {
            int markLength = 0;
            const int found = btkUtfTypeFromBOM(bytes, got, &markLength);
            handle->stream->found_encoding =
                found && markLength >= 2 ? found : btkLangEucEncoding(btkLangGetCurrent());
        }
    }
    pfaloc_call_FL(handle, PfaCloseFile);
    handle->stream->handle = 0;
}

int pfa_stream_stop_transcoding(pfa* handle) {
    if (pfa_is_valid(handle) && handle->stream) {
        btkUConv_Dispose(static_cast<btkUConv*>(handle->stream->converter_in));
        btkUConv_Dispose(static_cast<btkUConv*>(handle->stream->converter_out));
        // Cleared so that a second call can't dispose of the same converters again.
        handle->stream->converter_in = handle->stream->converter_out = nullptr;
        handle->stream->transcoding = 0;
        handle->encoding = -3;
    }
    return 0;
}

// Lines and single bytes, read one byte at a time.
int pfa_fgetc(pfa* handle) {
    if (checkStream(handle) != 0)
        return -1;
    unsigned char c = 0;
    int got = 0;
    pfaloc_call_FLPPI(handle, PfaReadFile, &c, &got, 1);
    // The byte count alone decides, so the end of the data and a failed read both give -1.
    return got == 1 ? c : -1;
}

// size counts the NUL, so at most size - 1 bytes are read and a longer line continues in the next
// call: with size 4, "abcdef\n" arrives as "abc", "def" and "\n".
int pfa_fgets(pfa* handle, int size, int* n_read, char* buffer) {
    int got = 0;
    int& n = n_read ? *n_read : got;
    n = 0;
    if (const int code = checkStream(handle))
        return code;
    if (!buffer || size < 1)
        return PFA_E_INVALID_INPUT;
    while (n < size - 1) {
        const int c = pfa_fgetc(handle);
        if (c < 0)
            break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[n] = 0;
    // A size of 1 has room for the NUL alone and succeeds without reading.
    return n == 0 && size > 1 ? PFA_E_QUIT : 0;
}

int pfa_rewind_file(pfa* handle) {
    if (const int code = checkStream(handle))
        return code;
    return pfaloc_call_FL(handle, PfaRewindFile);
}
