// One byte read through the file layer's dispatch (a handle of a test
// location type whose read method is registered) beside a direct call of the
// same method; prints the ratio.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

struct Bytes {
    uint32_t pos;
};

// Never reaches an end, so each iteration does the same work.
int nextByte(pfa*, pfa_stream* stream) {
    Bytes* b = reinterpret_cast<Bytes*>(stream->handle);
    return static_cast<int>(b->pos++ & 0xFF);
}

struct Fixture {
    Bytes bytes{0};
    pfa_stream stream{};
    pfa* handle = nullptr;

    Fixture() {
        pfa_alloc_kdx_file(&handle);
        if (pfa_loc_register_setup(PfaSandbox)) {
            pfa_loc_method_register(PfaSandbox, PfaFgetc, PLM_CALL_FL, pfaloc_entry_of(nextByte));
            pfa_loc_register_setup(0);
        }
        stream.handle = reinterpret_cast<intptr_t>(&bytes);
        handle->loc_type = PfaSandbox;
        handle->stream = &stream;
        handle->flags |= PFA_F_OPEN;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DispatchedRead(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(pfaloc_call_FL(f.handle, PfaFgetc));
}
BENCHMARK(BM_DispatchedRead);

void BM_DirectRead(benchmark::State& state) {
    Fixture& f = fixture();
    int (*volatile method)(pfa*, pfa_stream*) = nextByte;  // an indirect call, as dispatch makes
    for (auto _ : state)
        benchmark::DoNotOptimize(method(f.handle, &f.stream));
}
BENCHMARK(BM_DirectRead);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    printRow(reporter, "dispatched read / direct call", "BM_DispatchedRead", "direct call",
             "BM_DirectRead", Goal::none(), Clock::kCpu);
    benchmark::Shutdown();
    return 0;
}
