// Fuzz entry for the model file's header and the opening around it: the
// input is put in a file of a private folder and opened for input as any
// model type (code 29) and as a PROJECT file (whose body is probed for
// whole-file compression and line ends), then closed. Crashes and sanitizer
// reports are the main finding; beyond them the input file must be left as
// it was, no temporary may remain beside it, and the process must hold as
// many descriptors after the input as before it.
// Seeds: headers the container writes (with meta lines and comments),
// hand-made headers of formats 0 and 1, link headers, CR LF files and a
// file compressed after its record banner line.

#include "fuzz_entry.h"
#include "fuzz_tempnames.h"

#include "coretools/lzw.h"
#include "coretools/pfa.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcline.h"

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

#define check(condition) FUZZ_CHECK("ugcheader_fuzz", condition)

// The process's open descriptors.
int descriptors() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++count;
        closedir(d);
    }
    return count;
}

int entries(const std::string& dir) {
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ++count;
        closedir(d);
    }
    return count;
}

std::string readAll(const std::string& path) {
    std::string text;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, in)) > 0)
            text.append(block, n);
        std::fclose(in);
    }
    return text;
}

// The folder "in" of the entry's scratch folder, made empty for one input
// and removed after it. Its name is the same for every input: a fresh random
// one would enter the comparisons libFuzzer learns from.
class InputFolder {
public:
    InputFolder() {
        const std::string& scratch = fuzzScratchDir("ugcheader_fuzz");
        if (scratch.empty())
            return;
        std::error_code ec;
        const std::string path = scratch + "/in";
        std::filesystem::remove_all(path, ec);
        if (std::filesystem::create_directory(path, ec))
            mPath = path;
    }
    ~InputFolder() {
        std::error_code ec;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ec);
    }
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;

    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzFixedTempNames();
    if (size > (1u << 20))
        return 0;
    // An open that fails and keeps its descriptor stops the run at this
    // input, before the process runs out of them.
    const int held = descriptors();
    // A private folder for one input and whatever an open makes beside it;
    // it goes again when the input is done (a fuzzer may end without exit
    // handlers).
    InputFolder folder;
    if (folder.path().empty())
        return 0;
    const std::string path = folder.file("m.prj");
    const std::string input(reinterpret_cast<const char*>(data), size);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    ugc_set_expand_limit(1 << 22);
    pfa* file = pfa_new_from_name(path.c_str());
    if (!file)
        return 0;
    for (int type : {UGC_TYPE_ANY, 6}) {
        int language = 0;
        int subclass = 0;
        ugc_file* h = ugc_pfa_open_input(file, type, &language, nullptr, nullptr, &subclass);
        if (h) {
            char line[1024];
            for (int i = 0; i < 64 && ugc_read_value(h, line, -1); ++i) {
            }
            ugc_close_input(h);
        }
        check(entries(folder.path()) == 1);
    }
    pfa_dispose(&file);
    check(readAll(path) == input);
    check(descriptors() == held);
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    fuzzFixedTempNames();
    std::vector<std::string> seeds;
    InputFolder folder;
    const std::string path = folder.file("seed.prj");
    // Headers the container writes.
    for (int version : {1420, 959}) {
        ugc_file* h =
            ugc_open_output_named_ex(path.c_str(), 6, version, 0, nullptr, nullptr, 0, 1, 1);
        if (h) {
            ugc_puts(h, "value", 1);
            ugc_close_output(h);
            seeds.push_back(readAll(path));
            std::remove(path.c_str());
        }
    }
    const std::string body = "#Kdx/banner\n1 alpha\n1 beta\n#END_OF_UGC\n";
    seeds.push_back(
        "#UGC:2 PROJECT 1420 780 3 1 1 0 0 0 00000000 \\\n"
        "#- VERS 3 2                                                          \\\n"
        "#- HOST h                                                            \\\n"
        "#- REVS 3,abc                                                        \\\n"
        "#- CMNM 005hello                                                     \\\n"
        "#-END_OF_UGC_HEADER\n" +
        body);
    seeds.push_back("#UGC:1 PROJECT 1420 780 3 1 0 000000a0 @3    1    h:n\n" + body);
    seeds.push_back("#UGC PROJECT 900 A!3 2 500 3 1 0\n" + body);
    seeds.push_back("#UGC PROJECT -1 m.prj\n");
    seeds.push_back("#UGC PROJECT -2\nother.prj\n");
    seeds.push_back(
        "#UGC:2 PROJECT 1420 780 3 1 1 0 0 0 00000000 \\\r\n#-END_OF_UGC_HEADER\r\n"
        "#Kdx/b\r\n1 x\r\n");
    // A body compressed after its record banner line.
    std::string plain;
    for (int i = 0; i < 200; ++i)
        plain += "1 line " + std::to_string(i) + "\n";
    std::vector<unsigned char> area(2 * plain.size() + 256);
    unsigned char* o = area.data();
    lzw_encoder* st = nullptr;
    const int w = compress_buffer(&o, reinterpret_cast<const unsigned char*>(plain.data()), &st,
                                  static_cast<int>(plain.size()), 0);
    std::string stream(reinterpret_cast<const char*>(area.data()), static_cast<size_t>(w));
    const int f = compress_buffer_finish(&o, &st);
    stream.append(reinterpret_cast<const char*>(area.data()), static_cast<size_t>(f));
    seeds.push_back(
        "#UGC:2 PROJECT 1420 780 3 1 1 0 0 0 00000000 \\\n#-END_OF_UGC_HEADER\n"
        "#Kdx/banner\n" +
        stream);
    seeds.push_back(stream);
    return seeds;
}
