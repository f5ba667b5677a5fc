#pragma once
// The lines ugc_set_cur_portion reports, picked out of a captured report,
// for the tests that compare what a refused portion reports with what the
// call itself reports for the access under way.
//
//   portionLines   the texts reported under ugc_set_cur_portion, in order
//   shown          such lines as one text for a failure message

#include <sstream>
#include <string>
#include <vector>

namespace ugctest {

inline std::vector<std::string> portionLines(const std::string& out) {
    const std::string prefix = "ugc_set_cur_portion:  ";
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

inline std::string shown(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += "[" + line + "] ";
    return out;
}

}  // namespace ugctest
