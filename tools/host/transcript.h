#pragma once
// The session's transcript: one line per event, a call's nested events (the
// callbacks served while it waits) indented under it by two blanks a level.
// Lines are kept and, when an echo stream is given, printed as they come.
// A host thread beside the session's (a release made on another thread) may
// write lines too: each line is written whole.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// The words from index from on, joined with ", " (a call's arguments in brief).
inline std::string joinedWords(const std::vector<std::string>& words, size_t from) {
    std::string s;
    for (size_t i = from; i < words.size(); ++i)
        s += (i > from ? ", " : "") + words[i];
    return s;
}

class Transcript {
public:
    explicit Transcript(std::FILE* echo = nullptr) : mEcho(echo) {}

    void line(const std::string& text);
    const std::vector<std::string>& lines() const { return mLines; }

    // Indents the lines written during its life by one more level.
    class Nested {
    public:
        explicit Nested(Transcript& t) : mT(t) { ++mT.mDepth; }
        ~Nested() { --mT.mDepth; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;

    private:
        Transcript& mT;
    };

private:
    std::FILE* mEcho;
    std::atomic<int> mDepth{0};
    std::mutex mLock;
    std::vector<std::string> mLines;
};
