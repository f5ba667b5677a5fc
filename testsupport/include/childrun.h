#pragma once
// Test helper: runs an outside program (an oracle: zip, unzip, python3) from
// an argument vector, never through a shell, through the one child runner
// (childprocess.h), and answers its exit status (128 + n when ended by
// signal n, -1 when it could not start) and, optionally, its standard output.

#include "childprocess.h"

#include <string>
#include <vector>

inline int runChild(const std::vector<std::string>& args, const std::string& cwd = "",
                    std::string* out = nullptr) {
    ChildOptions options;
    options.cwd = cwd;
    ChildResult child = runChildProcess(args, options);
    if (!child.started)
        return -1;
    if (out)
        out->append(child.out);
    return child.status;
}

// The tests' Python -c `script` with `args` (sys.argv[1:]).
inline int runPython(const std::string& script, std::vector<std::string> args,
                     std::string* out = nullptr) {
    args.insert(args.begin(), {MHVX_PYTHON, "-c", script});
    return runChild(args, "", out);
}
