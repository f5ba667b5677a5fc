// xmllint as the outside oracle for well-formedness.

#include "support/xmllint.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Writes each text to its own file in a fresh temporary directory and runs xmllint once over them
// all; an empty string means every file passed. Recorded texts gather in one process-wide list,
// which checkRecorded() checks as a single batch.
extern char** environ;

namespace soaptest {

std::string xmllintCheck(const std::vector<std::string>& texts) {
    if (texts.empty())
        return "";
    char dirTemplate[] = "/tmp/cipsoap-lint-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir)
        return "mkdtemp failed";
    std::vector<std::string> files;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Files are named by index, so a complaint about m2.xml concerns texts[2].
        files.push_back(std::string(dir) + "/m" + std::to_string(i) + ".xml");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // xmllint starts.
        std::ofstream(files.back(), std::ios::binary) << texts[i];
    }
    const std::string report = std::string(dir) + "/report.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open above: descriptor 2 then joins 1 in the report, where the parser's
    // errors land.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    std::string prog = "xmllint", noout = "--noout", nonet = "--nonet";
    argv.push_back(prog.data());
    argv.push_back(noout.data());
    argv.push_back(nonet.data());
    for (auto& f : files)
        argv.push_back(f.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xmllint", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    std::string result;
    if (rc != 0) {
        result = "cannot start xmllint";
    } else {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal also counts as failure, and the prefix keeps the result non-empty even
        // if the report is blank.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::ifstream in(report);
            std::stringstream ss;
            ss << in.rdbuf();
            result = "xmllint: " + ss.str();
        }
    }
    std::filesystem::remove_all(dir);
    return result;
}

namespace {
std::vector<std::string>& pending() {
    static std::vector<std::string> v;
    return v;
}

}  // namespace

void recordMessage(const std::string& text) { pending().push_back(text); }
void recordMessages(const std::vector<std::string>& texts) {
    pending().insert(pending().end(), texts.begin(), texts.end());
}

// Called by the fixtures' TearDown.
std::string checkRecorded() {
    std::string r = xmllintCheck(pending());
    // Emptied on failure too, so one test's bad message is not reported again by the next.
    pending().clear();
    return r;
}

}  // namespace soaptest
