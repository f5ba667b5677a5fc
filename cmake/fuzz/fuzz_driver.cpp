// A short, deterministic run of a fuzz entry for builds without libFuzzer:
// seed texts, then mutations of them from a fixed-seed generator. Files
// named on the command line are run first, as libFuzzer would.
//   vccommrec_fuzz_run [iterations] [file...]

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int run(const std::string& input) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string tagged(const std::string& name, const std::string& value) {
    return "\x01" + name + "\x02" + value + "\x01/" + name + "\x02";
}

}  // namespace

int main(int argc, char** argv) {
    long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        run(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    const std::string identity = tagged("GID", "cad") + tagged("IdentityBody", "") +
                                 tagged("TID", "cad") + tagged("URL", "lan://localhost:1");
    const std::string address = tagged("Entity", "3") + tagged("Identity", identity);
    const std::vector<std::string> seeds = {
        "",
        tagged("From", address) +
            tagged("Message", tagged("ID", "-9") +
                                  tagged("MessageBody", tagged("Identity", identity)) +
                                  tagged("OSID", "0") + tagged("SID", "4")) +
            tagged("To", address),
        tagged("ID", "-4") +
            tagged("MessageBody", tagged("Acceptor", "1") + tagged("Connection", "2")),
        tagged("ID", "901") + tagged("MessageBody", tagged("Request", "<a>%3C</a>")),
    };
    const std::string alphabet = std::string("\x01\x02/ \n%3CIDX", 12) + std::string(1, '\0');

    std::mt19937 random(20240601);
    for (const std::string& seed : seeds)
        run(seed);
    for (long i = 0; i < iterations; ++i) {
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
    std::printf("%ld inputs run\n", iterations + static_cast<long>(seeds.size()));
    return 0;
}
