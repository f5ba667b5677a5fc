#pragma once
// A message catalogue for the message layer's tests, written by the
// catalogue generator from a table (one message a line: an identifier or a
// "key", the class letter or "-", the text) into a temporary text folder and
// loaded; that folder is the current folder (where "msgerror.txt" goes)
// while the object lives.

#include "coretools/dirvars.h"
#include "coretools/msgfiles.h"
#include "coretools/pfa.h"

#include "oracle.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace msgtest {

// One line of a catalogue table: identifier, class letter, text.
inline std::string line(int id, char msgClass, const std::string& text) {
    return std::to_string(id) + " " + msgClass + " " + text + "\n";
}

// A text the layer returned, "<null>" for none.
inline std::u16string text(const wchar16* s) { return s ? std::u16string(s) : u"<null>"; }

class TestCatalogue {
public:
    explicit TestCatalogue(const std::string& table) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            mOldCwd = cwd;
        std::filesystem::create_directories(textDir());
        EXPECT_EQ(chdir(mDir.path().c_str()), 0);
        pfa_set_cur_dir_low(nullptr);
        std::ofstream(mDir / "table") << table;
        const OracleResult made =
            runProgram({MHVX_PYTHON, MHVX_MSGCAT_GENERATOR, "--table", mDir / "table", "--out",
                        textDir(), "--index", "cat.ndx", "--version", MHVX_KDX_VERSION_TEXT});
        EXPECT_EQ(made.status, 0) << made.out;
        std::u16string dir;
        for (unsigned char c : textDir())
            dir.push_back(c);
        kdx_dirvar_set(u"KDX_TEXT_DIR", dir.c_str());
        KdxIDMsgInit(u"cat", 0);
    }
    ~TestCatalogue() {
        msg_close_error_file();
        kdx_dirvar_set(u"KDX_TEXT_DIR", u"");
        if (!mOldCwd.empty()) {
            EXPECT_EQ(chdir(mOldCwd.c_str()), 0);
        }
        pfa_set_cur_dir_low(nullptr);
    }
    TestCatalogue(const TestCatalogue&) = delete;
    TestCatalogue& operator=(const TestCatalogue&) = delete;

    std::string textDir() const { return mDir / "text"; }
    std::string folder() const { return mDir.path(); }

private:
    TempDir mDir;
    std::string mOldCwd;
};

}  // namespace msgtest
