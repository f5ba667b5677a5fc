// mhvx_cmd: the command interpreter that COMSPEC names here.
//
//   mhvx_cmd [/e:N] /c <line>
//
// The line is split by the C runtime's command-line rules and its program
// started with that argument vector; its exit code is ours. A line naming a
// .bat or .cmd file runs the file's lines in turn the same way (a leading "@"
// is dropped; blank lines and "rem" lines are skipped) and answers the last
// line's code. Nothing is read as shell text: no pipes, redirection, "&" or
// variable expansion; such characters reach the program as plain arguments.
// A program that cannot be found gives 127 (Windows' 9009 does not fit an
// exit code here).
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "winshim/cmdline.h"
#include "winshim/path.h"
#include "winshim/process.h"

namespace {

constexpr int kNotFound = 127;  // Windows says 9009; exit codes here have 8 bits
constexpr int kMaxDepth = 16;   // batch files calling batch files

bool endsWithNoCase(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size())
        return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char a = s[s.size() - tail.size() + i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != tail[i])
            return false;
    }
    return true;
}

int runLine(const std::string& line, int depth);

int runBatch(const std::string& name, int depth) {
    std::string path;
    if (!winshim::toLinuxPath(name, path))
        path = name;
    // allow(call-table): the stand-in command interpreter reads the batch file it is given: a
    // separate program, read only
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "The system cannot find the file %s.\n", name.c_str());
        return 1;
    }
    int code = 0;
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        std::size_t b = l.find_first_not_of(" \t");
        if (b == std::string::npos)
            continue;
        l.erase(0, b);
        if (l[0] == '@')
            l.erase(0, 1);
        if (l.empty() || endsWithNoCase(l.substr(0, 4), "rem ") || l == "rem" || l == "REM")
            continue;
        code = runLine(l, depth + 1);
    }
    return code;
}

int runLine(const std::string& line, int depth) {
    if (depth > kMaxDepth) {
        std::fprintf(stderr, "Batch files nested too deeply.\n");
        return 1;
    }
    std::vector<std::string> words;
    winshim::splitCommandLine(line, words);
    if (words.empty() || words[0].empty())
        return 0;
    if (endsWithNoCase(words[0], ".bat") || endsWithNoCase(words[0], ".cmd"))
        return runBatch(words[0], depth);
    std::string program;
    if (!winshim::findProgram(words[0], program)) {
        std::fprintf(stderr,
                     "'%s' is not recognized as an internal or external command,\n"
                     "operable program or batch file.\n",
                     words[0].c_str());
        return kNotFound;
    }
    winshim::StartOptions options;
    pid_t pid;
    if (!winshim::startProcess(program, words, options, pid)) {
        std::fprintf(stderr, "'%s' could not be started.\n", words[0].c_str());
        return kNotFound;
    }
    int code = 1;
    return winshim::finishChild(pid, &code) == winshim::kWaitEnded ? code : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    while (i < argc && std::string_view(argv[i]).size() > 3 &&
           endsWithNoCase(std::string_view(argv[i]).substr(0, 3), "/e:"))
        ++i;
    if (i >= argc || !(std::string_view(argv[i]) == "/c" || std::string_view(argv[i]) == "/C")) {
        std::fprintf(stderr, "usage: %s [/e:N] /c <command line>\n", argv[0]);
        return 1;
    }
    ++i;
    std::string line;
    if (argc - i == 1) {
        line = argv[i];  // the line as one argument: exactly as given
    } else {
        for (; i < argc; ++i) {  // split already: put back as one line
            if (!line.empty())
                line += ' ';
            line += winshim::quoteArgument(argv[i]);
        }
    }
    return runLine(line, 0);
}
