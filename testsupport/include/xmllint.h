#pragma once
// Checks texts with xmllint (libxml2-utils) in a child process.

#include <string>
#include <vector>

namespace soaptest {

// Runs `xmllint --noout` on every text (one process for all). Answers ""
// when all are well-formed, else xmllint's report.
std::string xmllintCheck(const std::vector<std::string>& texts);

// Texts written during the current test; checked when the test ends.
void recordMessage(const std::string& text);
void recordMessages(const std::vector<std::string>& texts);
// Checks the recorded texts and forgets them: "" or the report.
std::string checkRecorded();

}  // namespace soaptest
