#pragma once
// Test helper: xmllint (libxml2-utils) as the outside oracle for
// well-formed XML, run through the one child runner.

#include "childprocess.h"
#include "tempdir.h"

#include <fstream>
#include <string>
#include <vector>

namespace soaptest {

// Runs `xmllint --noout --nonet` on every text (one process for all).
// Answers "" when all are well-formed, else xmllint's report.
inline std::string xmllintCheck(const std::vector<std::string>& texts) {
    if (texts.empty())
        return "";
    TempDir dir;
    if (dir.path().empty())
        return "mkdtemp failed";
    std::vector<std::string> args = {"xmllint", "--noout", "--nonet"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string name = std::to_string(i);
        name += ".xml";
        args.push_back(dir.file(name));
        std::ofstream(args.back(), std::ios::binary) << texts[i];
    }
    ChildOptions options;
    options.quietStdin = true;
    options.stderrToOut = true;
    const ChildResult r = runChildProcess(args, options);
    if (!r.started)
        return "cannot start xmllint";
    return r.status == 0 ? "" : "xmllint: " + r.out;
}

// Texts written during the current test, checked when the test ends.
inline std::vector<std::string>& recordedMessages() {
    static std::vector<std::string> texts;
    return texts;
}
inline void recordMessage(const std::string& text) { recordedMessages().push_back(text); }
inline void recordMessages(const std::vector<std::string>& texts) {
    recordedMessages().insert(recordedMessages().end(), texts.begin(), texts.end());
}
// Checks the recorded texts and forgets them: "" or the report (the
// fixtures' TearDown calls it).
inline std::string checkRecorded() {
    std::string r = xmllintCheck(recordedMessages());
    recordedMessages().clear();
    return r;
}

}  // namespace soaptest
