// Text streams of the file layer beside read + glibc iconv in the same run:
// a UTF-16LE and an EUC-JP file read into UTF-8, in 64 KiB pieces
// (pfa_read_file against read of 64 KiB pieces each converted with iconv)
// and by lines (pfa_fgets against getline plus iconv of each line). The goal
// for piece reads is at least the comparator's rate; both rates and the
// ratios (ours / comparator) are printed last.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iconv_rate.h"

#include "btk/text.h"
#include "coretools/pfa.h"

namespace {

// Bytes asked for per read on both sides, so that they take the file in equal steps.
constexpr int kPiece = 65536;

// One input file: iconvName selects the converter for the comparator, encoding tells the pfa layer
// the same thing, and size is the length of the encoded file in bytes.
struct Sample {
    const char* name;
    const char* iconvName;
    int encoding;
    std::string path;
    size_t size = 0;
};

// About 4 MB of UTF-8 lines, Japanese and ASCII mixed (no character whose
// UTF-16 bytes hold 0x0A, so the comparator's line split stays honest).
std::string text() {
    const char* words[] = {"部品表 ",   "assembly.prt ",      "ねじ M6 × 20 ", "version 42 ",
                           "図面番号 ", "C:\\work\\parts\\ ", "設計変更 ",     "カタカナ "};
    std::string s;
    for (size_t i = 0; s.size() < 4000000; ++i) {
        // The i / 3 term shifts the cycle, so the words do not simply repeat in a fixed order of
        // eight: i = 0, 1, 2, 3, 4 picks words 0, 7, 6, 6, 5.
        s += words[(i * 7 + i / 3) % 8];
        // Ends a line after every ninth word. The longest word has 16 UTF-8 bytes, so a line has
        // at most 145 bytes with its newline, well within the line buffers used below.
        if (i % 9 == 8)
            s += "\n";
    }
    return s + "\n";
}

std::string convert(const std::string& in, const char* to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    // Four output bytes per input byte are ample: ASCII grows from one byte to two in UTF-16LE,
    // and the Japanese characters take no more bytes than in UTF-8. The unused room is cut off at
    // the end.
    std::string out(in.size() * 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char* dst = out.data();
    size_t room = out.size();
    iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

std::vector<Sample>& samples() {
    // Built on the first call and kept, so the files are written once and every benchmark reads
    // the same ones. main removes them.
    static std::vector<Sample> all = [] {
        std::vector<Sample> s = {{"UTF-16LE", "UTF-16LE", BTK_ENC_UTF16LE, {}},
                                 {"EUC-JP", "EUC-JP-MS", BTK_ENC_EUC_JP, {}}};
        const std::string utf8 = text();
        for (Sample& sample : s) {
            // Must be a writable array, since mkstemp replaces the X characters with the name it
            // chose.
            char name[] = "/tmp/textio_bench_XXXXXX";
            const int fd = mkstemp(name);
            const std::string bytes = convert(utf8, sample.iconvName);
            // Without complete input files no rate would mean anything, so a failed or short write
            // ends the program.
            if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                std::abort();
            close(fd);
            sample.path = name;
            sample.size = bytes.size();
        }
        return s;
    }();
    return all;
}

// Returns an open handle that the caller must dispose of, or nullptr after marking the run as
// skipped. The encoding is set before the file is opened.
pfa* openSample(benchmark::State& state, const Sample& sample) {
    pfa* h = pfa_new_from_name(sample.path.c_str());
    if (!h || pfa_put_encode(h, sample.encoding) != 0 || pfa_fopen(h, 0, "r") != 0) {
        state.SkipWithError("pfa_fopen failed");
        pfa_dispose(&h);
        return nullptr;
    }
    return h;
}

void pfaPieces(benchmark::State& state, int index) {
    const Sample& sample = samples()[size_t(index)];
    std::vector<char> buffer(kPiece);
    for (auto _ : state) {
        // Opening and disposing are part of each timed pass, as opening the file and the converter
        // is on the comparator's side.
        pfa* h = openSample(state, sample);
        if (!h)
            return;
        int got = 0;
        // Any nonzero result ends the pass.
        while (pfa_read_file(h, kPiece, &got, buffer.data()) == 0)
            benchmark::DoNotOptimize(buffer.data());
        pfa_dispose(&h);
    }
    // Counts bytes of the encoded file, not of the UTF-8 produced. The comparator counts the same,
    // which makes the two rates comparable.
    state.SetBytesProcessed(int64_t(state.iterations() * sample.size));
}

// Converts what `in` holds; an incomplete character stays at its start.
void iconvPiece(iconv_t cd, std::string& in, std::vector<char>& out) {
    char* src = in.data();
    size_t left = in.size();
    while (left > 0) {
        char* dst = out.data();
        size_t room = out.size();
        // A full output buffer (E2BIG) is no failure: the loop goes round again and overwrites it,
        // as the converted text is not kept.
        if (iconv(cd, &src, &left, &dst, &room) == size_t(-1) && errno != E2BIG) {
            // The input ends inside a character. What is left stays in the string for the caller
            // to append to.
            if (errno == EINVAL)
                break;
            // Stepping over one byte guarantees progress; otherwise the loop would meet the same
            // byte forever.
            ++src, --left;  // an invalid byte
        }
        benchmark::DoNotOptimize(out.data());
    }
    in.erase(0, in.size() - left);
}

void readIconvPieces(benchmark::State& state, int index) {
    const Sample& sample = samples()[size_t(index)];
    // A piece of 65536 bytes holds 32768 two-byte characters, which at three UTF-8 bytes each make
    // 98304 bytes, so one conversion call normally suffices.
    std::vector<char> out(kPiece * 2);
    std::string carried;
    std::vector<char> buffer(kPiece);
    for (auto _ : state) {
        const int fd = open(sample.path.c_str(), O_RDONLY);
        iconv_t cd = iconv_open("UTF-8", sample.iconvName);
        // Bytes left from an earlier pass must not be put before the start of the file.
        carried.clear();
        ssize_t n = 0;
        while ((n = read(fd, buffer.data(), kPiece)) > 0) {
            // Appending, not assigning, joins a character split between two reads: its first bytes
            // wait in carried from the previous piece.
            carried.append(buffer.data(), size_t(n));
            iconvPiece(cd, carried, out);
        }
        iconv_close(cd);
        close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * sample.size));
}

void pfaLines(benchmark::State& state, int index) {
    const Sample& sample = samples()[size_t(index)];
    char line[4096];
    for (auto _ : state) {
        pfa* h = openSample(state, sample);
        if (!h)
            return;
        int got = 0;
        while (pfa_fgets(h, sizeof line, &got, line) == 0)
            benchmark::DoNotOptimize(line);
        pfa_dispose(&h);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * sample.size));
}

void getlineIconv(benchmark::State& state, int index) {
    const Sample& sample = samples()[size_t(index)];
    const bool wide = sample.encoding == BTK_ENC_UTF16LE;
    std::vector<char> out(8192);
    std::string carried;
    for (auto _ : state) {
        FILE* file = std::fopen(sample.path.c_str(), "rb");
        iconv_t cd = iconv_open("UTF-8", sample.iconvName);
        // With a null pointer and capacity 0, getline allocates the buffer itself and enlarges it
        // as needed. It is reused for all lines of the pass and freed once after them.
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t n = 0;
        while ((n = getline(&line, &capacity, file)) > 0) {
            carried.assign(line, size_t(n));
            // In UTF-16LE a newline is 0A 00, and getline stops after the 0A. Ten characters and a
            // newline give 21 bytes; fetching the 00 makes 22 and lets the next line start on a
            // whole unit.
            if (wide && n % 2 == 1) {  // the newline's second byte
                const int c = std::fgetc(file);
                if (c != EOF)
                    carried += char(c);
            }
            iconvPiece(cd, carried, out);
        }
        std::free(line);
        iconv_close(cd);
        std::fclose(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * sample.size));
}

// Finds results by name, so the strings built here must equal those main registers.
void printSummary(const RateReporter& reporter) {
    printRowsHeader();
    for (const Sample& sample : samples()) {
        const std::string name = sample.name;
        // The goal is the piece reads'; the line reads inform.
        printRateRow(reporter, "pieces " + name + " (rate)", "pfa_read_file/" + name,
                     {{"read+iconv", "read+iconv/" + name}}, Goal::atLeast(1.0));
        printRateRow(reporter, "lines " + name + " (rate)", "pfa_fgets/" + name,
                     {{"getline+iconv", "getline+iconv/" + name}}, Goal::none());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The first call of samples() writes the files, which keeps that work out of the timed runs.
    // The index i is handed on to each benchmark function.
    for (int i = 0; i < int(samples().size()); ++i) {
        const std::string name = samples()[size_t(i)].name;
        benchmark::RegisterBenchmark(("pfa_read_file/" + name).c_str(), pfaPieces, i);
        benchmark::RegisterBenchmark(("read+iconv/" + name).c_str(), readIconvPieces, i);
        benchmark::RegisterBenchmark(("pfa_fgets/" + name).c_str(), pfaLines, i);
        benchmark::RegisterBenchmark(("getline+iconv/" + name).c_str(), getlineIconv, i);
    }
    initInterleaved(argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    // Every pass opens its file by path, so the files may go only after the last run.
    for (const Sample& sample : samples())
        unlink(sample.path.c_str());
    benchmark::Shutdown();
    return 0;
}
