// Writing and reading an envelope whose message carries a 64 KiB text, as a
// SOAP request travels.

#include "vccomm/vccommrectypes.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

vcCommEnvelope* makeEnvelope() {
    std::string body(64 * 1024, 'x');
    for (size_t i = 0; i < body.size(); i += 61)
        body[i] = '<';
    vcCommIdentityHandle peer(new vcCommIdentity("cad", "cad", "lan://localhost:4711", ""));
    return new vcCommEnvelope(vcCommAddress(peer, 3), vcCommAddress(peer, 3),
                              vcCommMessageHandle(new vcCommMessage(901, body.c_str(), 0)));
}

void BM_WriteEnvelope64K(benchmark::State& state) {
    vcCommEnvelopeHandle envelope(makeEnvelope());
    btkString text;
    for (auto _ : state) {
        envelope->ToWireString(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WriteEnvelope64K);

void BM_ReadEnvelope64K(benchmark::State& state) {
    vcCommEnvelopeHandle source(makeEnvelope());
    btkString text;
    source->ToWireString(text);
    for (auto _ : state) {
        vcCommEnvelopeHandle envelope(new vcCommEnvelope(text.c_str(), text.size()));
        benchmark::DoNotOptimize(envelope.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadEnvelope64K);

}  // namespace

BENCHMARK_MAIN();
