// The container's byte layer reading one 100 MB compressed part (text lines
// of a leveled model file), written once at start-up through the layer into
// a file in the page cache:
//   mode 0   the reader refills and decodes each block itself;
//   mode 1   the read-ahead thread reads and decodes the next block while the
//            reader takes the current one;
//   floor    the LZW decoder alone on the stored stream in memory, in the
//            refill's 128 KB pieces and with areas as warm as a reader's,
//            the least any reader can take.
// Prints MB/s of each and the ratios to the floor.

#include "coretools/lzw.h"
#include "coretools/pfa.h"
#include "coretools/ugcio.h"

#include "btk/mem.h"
#include "btk/thread.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kPartSize = 100u << 20;

struct Part {
    std::string path;
    int stored = 0;  // compressed bytes
    std::vector<unsigned char> stream;
};

ugc_file* openHandle(const std::string& path, int mode) {
    ugc_file* h = nullptr;
    ugc_alloc_file(&h);
    pfa_parse_name(h->pfa, 1, path.c_str());
    ugc_set_open_mode(h, mode);
    pfa_fopen(h->pfa, 0, h->fopen_mode);
    ugc_write_buffer_alloc(h);
    return h;
}

void closeHandle(ugc_file* h) {
    ugc_release_compress_info(h);
    ugc_release_buffer(h);
    ugc_dispose(&h, 1);
}

const Part& part() {
    static const Part p = [] {
        Part made;
        char pattern[] = "/tmp/ugcio_bench_XXXXXX";
        const int fd = mkstemp(pattern);
        close(fd);
        made.path = pattern;
        std::string block;
        for (int i = 0; block.size() < (1u << 20); ++i)
            block += "2 " + std::to_string(i % 4099) + " $" + std::to_string(i * 37 % 100003) +
                     " 1.25 -0.5 edge_" + std::to_string(i % 61) + "\n";
        ugc_file* h = openHandle(made.path, 3);
        h->compressing = 1;
        ugc_get_compress_info(h, 0);
        for (size_t at = 0; at < kPartSize; at += block.size())
            ugc_append_bytes(h, block.data(),
                             static_cast<int>(std::min(block.size(), kPartSize - at)));
        ugc_flush(h, 1);
        ugc_end_compressed_part(h, 0);
        made.stored = h->buf_file_pos;
        closeHandle(h);
        std::ifstream in(made.path, std::ios::binary);
        made.stream.assign(std::istreambuf_iterator<char>(in), {});
        return made;
    }();
    return p;
}

// Reads the whole part through refills; the bytes handed out.
long long readPart(int threadMode) {
    const Part& p = part();
    set_ugc_thread_mode(threadMode);
    ugc_file* h = openHandle(p.path, 1);
    ugc_get_compress_info(h, 1);
    h->flags |= UGC_NO_END_MARK;
    h->part_left = p.stored;
    h->part_size = static_cast<int>(kPartSize);
    h->ra_state = threadMode ? 1 : 0;
    long long total = 0;
    for (;;) {
        int end = 0;
        const int n = ugc_refill(h, &end);
        if (n <= 0 || end)
            break;
        total += n;
    }
    closeHandle(h);
    return total;
}

void BM_ReadMode0(benchmark::State& state) {
    for (auto _ : state)
        if (readPart(0) != static_cast<long long>(kPartSize))
            state.SkipWithError("short read");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPartSize));
}

void BM_ReadMode1(benchmark::State& state) {
    EnableThreading();
    for (auto _ : state)
        if (readPart(1) != static_cast<long long>(kPartSize))
            state.SkipWithError("short read");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPartSize));
}

int roomOf(void* area, void*) { return static_cast<int>(getmem_area_size(area)); }
void* grow(void* area, int size, void*, btkMemMgr* pool) {
    return area ? relocmem(area, static_cast<size_t>(size))
                : memmgr_getmem(pool, static_cast<size_t>(size));
}

// The floor works as warm as a reader does: its input area, output area
// and index table are made once, before timing (a handle's stay warm from
// one refill to the next), each 128 KB piece is copied into the input area
// (as a refill copies from the page cache) and decoded into the output area
// from its start (as a refill decodes into the buffer), and the decoder's
// dictionary area goes with its stream (as it goes with a handle's record).
void BM_DecodeFloor(benchmark::State& state) {
    const Part& p = part();
    std::vector<uint32_t> index(LZW_INDEX_AREA_SIZE / 4);
    std::vector<unsigned char> input(UGC_COMPRESS_LIMIT);
    auto* out = static_cast<unsigned char*>(getmem(8u << 20));  // no growth in the floor
    std::memset(out, 0, 8u << 20);
    for (auto _ : state) {
        void* dict = nullptr;
        lzw_decoder* st = nullptr;
        long long total = 0;
        for (size_t at = 0; at < p.stream.size(); at += input.size()) {
            const int n = static_cast<int>(std::min(input.size(), p.stream.size() - at));
            std::memcpy(input.data(), p.stream.data() + at, static_cast<size_t>(n));
            const int w = uncompress_buffer(input.data(), n, &out, &st, index.data(), &dict, roomOf,
                                            grow, nullptr, nullptr);
            if (w < 0)
                break;
            total += w;
        }
        const int w =
            uncompress_buffer_finish(&out, &st, index.data(), &dict, roomOf, grow, nullptr);
        total += w > 0 ? w : 0;
        rlsmem(dict);
        if (total != static_cast<long long>(kPartSize))
            state.SkipWithError("short decode");
    }
    rlsmem(out);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPartSize));
}

BENCHMARK(BM_ReadMode0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// Mode 1 reads a compressed part ahead where the machine has two processors.
BENCHMARK(BM_ReadMode1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFloor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

double mbPerSecond(const RatioReporter& r, const std::string& name) {
    auto it = r.times.find(name);
    return it == r.times.end() || it->second <= 0 ? 0
                                                  : (kPartSize / 1048576.0) / (it->second / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    part();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* names[] = {"BM_ReadMode0/iterations:3/real_time",
                           "BM_ReadMode1/iterations:3/real_time",
                           "BM_DecodeFloor/iterations:3/real_time"};
    std::printf("\npart %zu bytes, stored %d bytes compressed\n", kPartSize, part().stored);
    for (const char* n : names)
        std::printf("MB/s %-44s %8.1f\n", n, mbPerSecond(reporter, n));
    printRowsHeader();
    printRow(reporter, "mode 0 / decoder floor", names[0], "decoder floor", names[2], Goal::none());
    printRow(reporter, "read-ahead / decoder floor", names[1], "decoder floor", names[2],
             Goal::none());
    printRow(reporter, "mode 0 / read-ahead", names[0], "read-ahead", names[1], Goal::none());
    std::remove(part().path.c_str());
    return 0;
}
