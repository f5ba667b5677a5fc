#pragma once
// A second process for the two-process tests: the peer program started with
// posix_spawn, its standard input and output on pipes. The peer reports what
// the test needs (its port) as lines on its standard output and ends when its
// standard input closes, so a test never has to kill it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

class PeerProcess {
public:
    PeerProcess(const std::string& exe, const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawn(&mPid, exe.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        mToChild = in[1];
        mFromChild = out[0];
        if (rc != 0) {
            mPid = -1;
            throw std::runtime_error("posix_spawn failed: " + exe);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { finish(); }

    pid_t pid() const { return mPid; }

    // One line of the peer's standard output, without its line end; nullopt
    // at end of file.
    std::optional<std::string> readLine() {
        for (;;) {
            auto nl = mBuffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = mBuffer.substr(0, nl);
                mBuffer.erase(0, nl + 1);
                return line;
            }
            char chunk[256];
            ssize_t n = read(mFromChild, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            mBuffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // Reads lines until one starts with `key` + " " and answers the rest.
    std::string expect(const std::string& key) {
        for (;;) {
            auto line = readLine();
            if (!line)
                throw std::runtime_error("peer ended before " + key);
            if (line->rfind(key + " ", 0) == 0)
                return line->substr(key.size() + 1);
        }
    }

    void send(const std::string& line) {
        std::string text = line + "\n";
        (void)!write(mToChild, text.data(), text.size());
    }

    // Closes the peer's standard input (its signal to end) and reaps it by pid.
    // Answers the exit status, or -1 when it did not exit normally.
    int finish() {
        if (mToChild >= 0) {
            close(mToChild);
            mToChild = -1;
        }
        if (mPid > 0) {
            int status = 0;
            while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
            }
            mPid = -1;
            mExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (mFromChild >= 0) {
            close(mFromChild);
            mFromChild = -1;
        }
        return mExitStatus;
    }

private:
    pid_t mPid = -1;
    int mToChild = -1;
    int mFromChild = -1;
    int mExitStatus = -1;
    std::string mBuffer;
};
