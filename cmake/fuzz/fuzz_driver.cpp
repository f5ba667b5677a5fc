// A short, deterministic run of a fuzz entry for builds without libFuzzer:
// the files named on the command line (a folder's files in name order: the
// entry's kept findings; a missing folder named with a closing '/' holds
// none, fuzz_inputs.h), then the entry's seed texts, then mutations of them
// from a fixed-seed generator; the count bounds the mutations. A time budget
// may end it early on a run by hand (fuzz_budget.h). An entry must leave the
// current folder as it found it (libFuzzer reads its corpus and writes its
// findings by names relative to it): a run whose entry changed it ends with
// status 1, naming the folder.
//   <name>_run [iterations] [file or folder/...]

#include "fuzz_budget.h"
#include "fuzz_entry.h"
#include "fuzz_inputs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

std::filesystem::path gStart;

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    std::error_code ec;
    const std::filesystem::path now = std::filesystem::current_path(ec);
    if (ec || now != gStart) {
        std::fprintf(stderr, "the entry changed the current folder from %s to %s\n", gStart.c_str(),
                     ec ? "(none)" : now.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    gStart = std::filesystem::current_path();
    const long replayed = fuzzReplayInputs(argc, argv, run);
    if (replayed < 0)
        return 1;

    std::vector<std::string> seeds = fuzzSeeds();
    if (seeds.empty())
        seeds.emplace_back();
    // Inserted bytes come from the seeds themselves, so they are the
    // format's own marks more often than not.
    std::string alphabet(1, '\0');
    for (const std::string& seed : seeds)
        alphabet += seed;

    std::mt19937 random(20240601);
    for (const std::string& seed : seeds)
        run(seed);
    FuzzBudget budget;
    long done = 0;
    for (; done < iterations && !budget.spent(); ++done) {
        std::string input = seeds[random() % seeds.size()];
        int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t at = input.empty() ? 0 : random() % (input.size() + 1);
            switch (random() % 5) {
                case 0:
                    input.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
                case 1:
                    if (at < input.size())
                        input.erase(at, 1 + random() % 4);
                    break;
                case 2:
                    if (at < input.size())
                        input[at] = static_cast<char>(random());
                    break;
                case 3:
                    input.resize(at);
                    break;
                case 4: {
                    size_t from = input.empty() ? 0 : random() % input.size();
                    input.insert(at, input.substr(from, random() % 64));
                    break;
                }
            }
        }
        run(input);
    }
    budget.report(done, iterations);
    std::printf("%ld inputs run (%ld kept, %zu seeds, %ld mutations)\n",
                replayed + static_cast<long>(seeds.size()) + done, replayed, seeds.size(), done);
    return 0;
}
