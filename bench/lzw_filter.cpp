// The LZW codec as a standard-input-to-standard-output filter, so that it can
// be timed exactly as the classic tool is (a process reading a file):
//   lzw_filter -c   compress: 131,072-byte calls, option 2, as the file layer calls it
//   lzw_filter -d   expand: 128 KB pieces into an output area that the codec grows

#include "coretools/lzw.h"

#include "btk/mem.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kPiece = 131072;

// Loops because a read from a pipe may return less than asked. A true result with *got below size
// therefore means end of input, and both callers' loops stop on that.
bool readPiece(unsigned char* buf, int size, int* got) {
    *got = 0;
    while (*got < size) {
        const ssize_t n = read(0, buf + *got, static_cast<size_t>(size - *got));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        *got += static_cast<int>(n);
    }
    return true;
}

// A write may take only part of the data, so the rest is retried; size 0 succeeds without writing.
bool writeAll(const unsigned char* data, int size) {
    while (size > 0) {
        const ssize_t n = write(1, data, static_cast<size_t>(size));
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<int>(n);
    }
    return true;
}

int roomOf(void* area, void*) { return static_cast<int>(getmem_area_size(area)); }
// A null area gets its first memory from the pool; an existing one is resized and the pool
// ignored.
void* grow(void* area, int size, void*, btkMemMgr* pool) {
    return area ? relocmem(area, static_cast<size_t>(size))
                : memmgr_getmem(pool, static_cast<size_t>(size));
}

int compress() {
    std::vector<unsigned char> in(kPiece);
    // 262,400 bytes, fixed: unlike expand, this direction passes no callback to enlarge its
    // output.
    std::vector<unsigned char> outArea(2 * kPiece + 256);
    unsigned char* out = outArea.data();
    lzw_encoder* state = nullptr;
    int got = 0;
    do {
        if (!readPiece(in.data(), kPiece, &got))
            return 1;
        // Input of exactly 131,072 bytes needs a second read, which gets 0 and stops here. Empty
        // input still makes one call with 0 bytes, because state is null then.
        if (got == 0 && state)
            break;
        const int n = compress_buffer(&out, in.data(), &state, got, 2);
        if (n < 0 || !writeAll(out, n))
            return 1;
    } while (got == kPiece);
    const int n = compress_buffer_finish(&out, &state);
    return n >= 0 && writeAll(out, n) ? 0 : 1;
}

int expand() {
    std::vector<unsigned char> in(kPiece);
    std::vector<uint32_t> index(LZW_INDEX_AREA_SIZE / 4);
    void* dict = nullptr;
    lzw_decoder* state = nullptr;
    // Comes from getmem, not a vector, because grow may pass it to relocmem. The codec can replace
    // the pointer, so output is written from the current `out`.
    auto* out = static_cast<unsigned char*>(getmem(1572864));
    int got = 0;
    int result = 0;
    do {
        if (!readPiece(in.data(), kPiece, &got)) {
            result = 1;
            break;
        }
        const int n = uncompress_buffer(in.data(), got, &out, &state, index.data(), &dict, roomOf,
                                        grow, nullptr, nullptr);
        if (n < 0 || !writeAll(out, n)) {
            result = 1;
            break;
        }
    } while (got == kPiece);
    // Reached after a failed read or write too; its output is then dropped, and out is released on
    // either path.
    const int n =
        uncompress_buffer_finish(&out, &state, index.data(), &dict, roomOf, grow, nullptr);
    if (result == 0 && (n < 0 || !writeAll(out, n)))
        result = 1;
    rlsmem(out);
    return result;
}

}  // namespace

// Exit status is 0 on success, 1 when reading, writing or the codec fails, 2 on wrong arguments.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-c") == 0)
        return compress();
    if (argc == 2 && std::strcmp(argv[1], "-d") == 0)
        return expand();
    std::fprintf(stderr, "usage: lzw_filter -c | -d  (standard input to standard output)\n");
    return 2;
}
