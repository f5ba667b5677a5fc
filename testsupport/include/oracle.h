#pragma once
// Test helper: outside programs as oracles (iconv, find, stat, df, ls, id
// and friends) through the one child runner (childprocess.h), optionally on
// a file holding `input`; answers their standard output and exit status.

#include "childprocess.h"
#include "tempdir.h"

#include <fstream>
#include <string>
#include <vector>

struct OracleResult {
    int status = -1;  // exit status; -1 when it could not run or was signalled
    std::string out;
};

// Runs `args` (the program and its arguments) with no input and standard
// error silenced; answers its standard output and exit status.
inline OracleResult runProgram(std::vector<std::string> args) {
    ChildOptions options;
    options.quietStdin = true;
    options.quietStderr = true;
    ChildResult child = runChildProcess(std::move(args), options);
    OracleResult r;
    if (!child.started)
        return r;
    r.status = child.signalled ? -1 : child.status;
    r.out = std::move(child.out);
    return r;
}

// `args` are the program and its arguments; the input file's path is added
// last.
inline OracleResult runOracle(std::vector<std::string> args, const std::string& input) {
    TempDir dir;
    const std::string file = dir / "input";
    std::ofstream(file, std::ios::binary) << input;
    args.push_back(file);
    return runProgram(std::move(args));
}

// iconv from one encoding to another; status 0 when it converted everything.
inline OracleResult iconv(const char* from, const char* to, const std::string& input) {
    return runOracle({"iconv", "-f", from, "-t", to}, input);
}

inline std::string bytesOf(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);  // UTF-16LE here
}

inline std::u16string unitsOf(const std::string& b) {
    return std::u16string(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2);
}

namespace oracle {

// The program's standard output (its standard input and error inherited);
// `ok` false when it could not run or failed.
inline std::string run(const std::vector<std::string>& argv, bool* ok = nullptr) {
    ChildResult child = runChildProcess(argv);
    if (ok)
        *ok = child.started && !child.signalled && child.status == 0;
    return child.out;
}

// The output without its final newline.
inline std::string line(const std::vector<std::string>& argv) {
    std::string s = run(argv);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

}  // namespace oracle
