// Fuzz entry for values: the first byte chooses. Below 128: the rest is a
// binary part decoded as compact values of every kind (chosen by the first
// byte's low bits and the values' own order), field headers and array
// states, into bounded destinations guarded by canaries; bit 6 reads it as
// an EUC-JP file through the transcoding string sets. From 128: the rest is
// a text scanned as every kind, in exact and decimal mode, into bounded
// destinations. Format errors are expected; crashes, sanitizer reports and
// a touched canary are findings.

#include "fuzz_entry.h"

#include "coretools/pfa.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcvalue.h"

#include "btk/mem.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

#define check(condition) FUZZ_CHECK("ugcvalue_fuzz", condition)

const char* partFile() { return fuzzScratchFile("ugcvalue_fuzz"); }

// A destination of 16 elements with canaries on both sides.
struct Guarded {
    char before[8];
    unsigned char value[16 * 8];
    char after[8];
    void reset() {
        std::memcpy(before, "BEFORE!", 8);
        std::memset(value, 0, sizeof value);
        std::memcpy(after, "AFTER!!", 8);
    }
    void verify() const {
        check(std::memcmp(before, "BEFORE!", 8) == 0);
        check(std::memcmp(after, "AFTER!!", 8) == 0);
    }
};

void freePointers(Guarded& g, int count) {
    void* slots[16];
    std::memcpy(slots, g.value, sizeof slots);
    for (int i = 0; i < count; ++i)
        rlsmem(slots[i]);
}

// The byte the next read takes, or 0 when the buffer holds none: only
// bytes before buf_len are data, as the byte layer's own readers guard
// (haveByte, compact.cpp); past them lie a refill's leftovers.
unsigned nextByte(const ugc_file* h) {
    return h->buf && h->bin_ptr >= h->buf && h->bin_ptr < h->buf + h->buf_len ? *h->bin_ptr : 0;
}

void decodeCompact(const uint8_t* data, size_t size, int mode) {
    FILE* out = std::fopen(partFile(), "wb");
    if (!out)
        return;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    ugc_file* h = nullptr;
    if (ugc_alloc_file(&h) != 0)
        return;
    pfa_parse_name(h->pfa, 1, partFile());
    ugc_set_open_mode(h, 1);
    if (pfa_fopen(h->pfa, 0, h->fopen_mode) == 0 && ugc_write_buffer_alloc(h) == 1) {
        h->flags |= UGC_BINARY;
        h->part_left = static_cast<int>(size);
        h->version = 1420;
        ugc22_fill_buffer(h);
        ugc_setup_transcoding(h, (mode & 0x40) ? 1 : 0, (mode & 0x40) ? 0 : 1, 0);
        ugc_setup_type_tables(h);
        ugc22_begin_struct(h);
        Guarded g;
        unsigned kind = mode & 0x3F;
        for (int step = 0; step < 200; ++step) {
            g.reset();
            const int type = 1 + static_cast<int>(kind % 11);
            const bool pointer = (type == 3 || type == 10) && (kind & 0x10);
            const int count = 1 + static_cast<int>((kind >> 2) % 4);
            const uint32_t flags = static_cast<uint32_t>(type) | (pointer ? DD_POINTER : 0) |
                                   ((kind & 0x20) ? DD_FIT_WSTRING : 0);
            try {
                switch (kind % 13) {
                    case 11: {
                        const int number = ugc22_read_field_id(h);
                        h->header_read = 0;
                        if (number > 0) {
                            int dims[4];
                            ugc22_read_arr_change(h, number, dims);
                        }
                        break;
                    }
                    case 12:
                        ugc22_skip_data(h, type, count);
                        break;
                    default:
                        if (type == 3 || type == 10) {
                            // Buffers of 8 elements each, or pointer slots.
                            const int n = pointer ? count : (type == 3 ? count : 2);
                            ugc22_read_data(h, flags, g.value, n, 8, nullptr, nullptr);
                            if (pointer)
                                freePointers(g, n);
                        } else {
                            const void* source = nullptr;
                            int pending = 0;
                            ugc22_read_data(h, flags, g.value, count, 0, &source, &pending);
                        }
                        break;
                }
            } catch (const ugc_format_error&) {
                check(ugc_get_status(h) == UGC_E_FORMAT);
                g.verify();
                break;
            }
            g.verify();
            kind = kind * 7 + 3 + nextByte(h);
        }
    }
    pfa_close(h->pfa);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
}

void scanText(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ugc_file* h = nullptr;
    if (ugc_alloc_handle(&h) != 0)
        return;
    Guarded g;
    for (int hex = 0; hex < 2; ++hex) {
        h->hex_doubles = hex;
        for (int type = 0; type < 16; ++type) {
            for (uint32_t extra : {0u, DD_POINTER, DD_FROM_DEFAULT, DD_FIT_WSTRING}) {
                g.reset();
                const uint32_t flags = static_cast<uint32_t>(type) | extra;
                const int capacity = type == 10 ? 16 : 32;
                ugc_scan_value(h, text.c_str(), static_cast<int>(flags), g.value, capacity);
                if ((extra & DD_POINTER) && (type == 3 || type == 10))
                    freePointers(g, 1);
                g.verify();
            }
        }
    }
    double d;
    float f;
    ugc_hex_to_double(text.c_str(), &d);
    ugc_hex_to_float(text.c_str(), &f);
    ugc_dispose(&h, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !partFile())
        return 0;
    if (data[0] < 128)
        decodeCompact(data + 1, size - 1, data[0]);
    else
        scanText(data + 1, size - 1);
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    std::vector<std::string> seeds;
    // Compact values of several kinds, a declarator and array states, and
    // texts of numbers, hexadecimal forms and strings.
    const unsigned char compact[] = {1,   7, 230, 3, 15,  0,   12,   0x9A, 237, 1,   2,    3,
                                     4,   5, 6,   7, 8,   232, 0xE5, 'a',  0,   245, 0x80, 0xC8,
                                     224, 1, 'x', 0, 248, 5,   250,  3,    2,   3,   4,    251};
    for (unsigned char first : {0, 1, 2, 5, 11, 0x40, 0x4A}) {
        std::string s(1, static_cast<char>(first));
        s.append(reinterpret_cast<const char*>(compact), sizeof compact);
        seeds.push_back(s);
    }
    for (const char* t : {"3FF", "3FD5R", "400921FB54442D18", "1.5", "-0x1.8p1", "inf",
                          "12345678901234567890", "\xE6\x97\xA5\xE6\x9C\xAC", "NULL", ""}) {
        seeds.push_back(std::string(1, '\x80') + t);
    }
    return seeds;
}
