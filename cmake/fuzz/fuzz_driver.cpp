// A short, deterministic run of a fuzz entry for builds without libFuzzer:
// the entry's seed texts, then mutations of them from a fixed-seed generator.
// Files named on the command line are run first, as libFuzzer would. The run
// ends early when its time budget is spent (fuzz_budget.h). An entry must
// leave the current folder as it found it (libFuzzer reads its corpus and
// writes its findings by names relative to it): a run whose entry changed it
// ends with status 1, naming the folder.
//   <name>_run [iterations] [file...]

#include "fuzz_budget.h"
#include "fuzz_entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The whole file `name` in `out`; false when it cannot be read (missing,
// unreadable, a folder). A failed read throws from the stream's buffer
// whatever the stream's exception mask, so it is caught here.
bool readFile(const char* name, std::string& out) {
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec))
        return false;
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    try {
        out.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    gStart = std::filesystem::current_path();
    for (int i = 2; i < argc; ++i) {
        std::string input;
        if (!readFile(argv[i], input)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        run(input);
    }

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
    std::printf("%ld inputs run\n", done + static_cast<long>(seeds.size()));
    return 0;
}
