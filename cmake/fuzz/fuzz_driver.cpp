// A short, deterministic run of a fuzz entry for builds without libFuzzer:
// the files named on the command line (a folder's files in name order: the
// entry's kept findings), then the entry's seed texts, then mutations of them
// from a fixed-seed generator; the count bounds the mutations. A time budget
// may end it early on a run by hand (fuzz_budget.h). An entry must
// leave the current folder as it found it (libFuzzer reads its corpus and
// writes its findings by names relative to it): a run whose entry changed it
// ends with status 1, naming the folder.
//   <name>_run [iterations] [file or folder...]

#include "fuzz_budget.h"
#include "fuzz_entry.h"

#include <algorithm>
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

// The files to run for `name`: itself, or a folder's regular files in name
// order; false when it names neither or a file cannot be read.
bool inputsOf(const char* name, std::vector<std::string>& out) {
    std::error_code ec;
    if (!std::filesystem::is_directory(name, ec)) {
        std::string input;
        if (!readFile(name, input))
            return false;
        out.push_back(std::move(input));
        return true;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(name, ec))
        if (item.is_regular_file(ec))
            files.push_back(item.path());
    if (ec)
        return false;
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::string input;
        if (!readFile(file.c_str(), input))
            return false;
        out.push_back(std::move(input));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    gStart = std::filesystem::current_path();
    long replayed = 0;
    for (int i = 2; i < argc; ++i) {
        std::vector<std::string> inputs;
        if (!inputsOf(argv[i], inputs)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        for (const std::string& input : inputs)
            run(input);
        replayed += static_cast<long>(inputs.size());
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
    budget.report(done, iterations);
    std::printf("%ld inputs run (%ld kept, %zu seeds, %ld mutations)\n",
                replayed + static_cast<long>(seeds.size()) + done, replayed, seeds.size(), done);
    return 0;
}
