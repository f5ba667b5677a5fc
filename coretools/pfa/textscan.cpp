// Formatted input from text streams: one line scanned at a time, or a scan
// buffer that keeps unread text between scans and tops itself up with the
// next line before it runs short.

#include "coretools/pfa.h"

#include "coretools/text.h"

#include "btk/format.h"
#include "btk/mem.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr int kScanLine = 260;

// Directories are refused even when their open flag is set.
bool isOpenStream(const pfa* handle) {
    return pfa_is_valid(handle) && handle->obj_type != PFA_TYPE_DIR && (handle->flags & PFA_F_OPEN);
}

// Keeping reserve below size means a top-up, which runs only with fewer than reserve bytes unread,
// has room to add text.
bool isValidRecord(const pfa_scan_buffer* record) {
    return record && record->buffer && record->size >= 1 && record->reserve >= 1 &&
           record->reserve < record->size;
}

// Reads a line into the record behind `keep` bytes; false when it fails.
bool readLine(pfa* handle, pfa_scan_buffer* record, int keep) {
    int got = 0;
    // The buffer holds size + 1 bytes, so with size 100 and keep 10 the read gets the 91 bytes
    // from index 10 to 100.
    const int status = pfa_fgets(handle, record->size + 1 - keep, &got, record->buffer + keep);
    if (status != 0)
        return false;
    record->fill = keep + got;
    record->buffer[record->fill] = '\0';
    return true;
}

}  // namespace

// Each call scans a fresh line, and whatever the format leaves unread is dropped. Returns 1 when
// no field was converted, otherwise the read status.
int pfa_fscanf(pfa* handle, const char* format, ...) {
    char line[kScanLine];
    int got = 0;
    const int status = pfa_fgets(handle, sizeof line, &got, line);
    if (status != 0 && status != PFA_E_QUIT)
        return status;
    // PFA_E_QUIT still goes through the scan, on an empty line, so a format that converts nothing
    // gives 1 rather than the read status.
    if (status == PFA_E_QUIT)
        line[0] = '\0';
    va_list args;
    va_start(args, format);
    const int fields = format ? mbs_vsscanf(line, format, args) : -1;
    va_end(args);
    return fields < 1 ? 1 : status;
}

int pfa_scan_buffer_create(pfa_scan_buffer** out, int size, int reserve) {
    if (!out || size < 1 || reserve < 1 || reserve >= size)
        return PFA_E_INVALID_INPUT;
    *out = nullptr;
    auto* record = static_cast<pfa_scan_buffer*>(getmem(sizeof(pfa_scan_buffer)));
    char* buffer = record ? static_cast<char*>(getmem(size + 1)) : nullptr;
    if (!buffer) {
        rlsmem(record);
        return PFA_E_NO_SPACE;
    }
    record->size = size;
    record->reserve = reserve;
    // Position equal to fill marks the buffer as used up, so the first scan reads a line.
    record->position = record->fill = size;
    record->buffer = buffer;
    *out = record;
    return 0;
}

int pfa_scan_buffer_free(pfa_scan_buffer** record) {
    if (!record || !isValidRecord(*record))
        return PFA_E_INVALID_INPUT;
    rlsmem((*record)->buffer);
    rlsmem(*record);
    *record = nullptr;
    return 0;
}

// Returns one less than the scanner's count, so one field gives 0 and none gives -1.
int pfa_scan_buffer_scanf(pfa* handle, pfa_scan_buffer* record, const char* format, ...) {
    if (!isOpenStream(handle) || !isValidRecord(record) || record->position < 0 ||
        record->position > record->size || !format)
        return -1;
    if (record->position >= record->fill) {
        if (!readLine(handle, record, 0)) {
            // The negative position makes later calls return -1 at the entry check, without
            // reading again.
            record->position = -1;
            record->at_end = 1;
            return -1;
        }
        record->position = 0;
    } else if (!record->at_end && record->fill - record->position < record->reserve) {
        // With reserve 20, fill 100 and position 90, the 10 unread bytes move to the front and the
        // next line is read in behind them.
        const int unread = record->fill - record->position;
        std::memmove(record->buffer, record->buffer + record->position, unread);
        record->position = 0;
        // Set before the read because readLine leaves fill alone on failure, and the kept text
        // must still be scanned.
        record->fill = unread;
        record->buffer[unread] = '\0';
        if (unread < record->size && !readLine(handle, record, unread))
            record->at_end = 1;
    }
    btkScanStream stream;
    stream.start = stream.pos = record->buffer + record->position;
    stream.end = record->buffer + record->fill;
    va_list args;
    va_start(args, format);
    const int fields = btk_scanf_stream_low(&stream, nullptr, format, args, nullptr);
    va_end(args);
    // A scan without a field leaves position where it was, so the same text is offered again, and
    // at_end stops further top-ups.
    if (fields >= 1)
        record->position += static_cast<int>(stream.pos - stream.start);
    else
        record->at_end = 1;
    return fields - 1;
}
