// Working directories: the home folder from the environment, folder changes
// with the before-change and asked-for events, the standard-stream handles
// and the local-host test.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_testutil.h"
#include "pfa_testhelp.h"
#include "pfainternal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using cttest::TempDir;

using pfatest::asNotify;

// Sets (or, with nullopt, unsets) a variable and restores it at the end.
class EnvVar {
public:
    // Copies the old value into mOld before setenv or unsetenv runs, because the pointer from
    // getenv may not survive a change to the environment.
    EnvVar(const char* name, std::optional<std::string> value) : mName(name) {
        if (const char* old = std::getenv(name))
            mOld = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // An empty mOld means the variable did not exist before, so it is removed again rather than
    // left set to an empty string.
    ~EnvVar() {
        if (mOld)
            setenv(mName, mOld->c_str(), 1);
        else
            unsetenv(mName);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers here pass string
    // literals.
    const char* mName;
    std::optional<std::string> mOld;
};

std::string fullName(const pfa* h) {
    char text[PFA_TEXT_CAP] = "";
    pfa_get_full_name(h, text);
    return text;
}

TEST(PfaCurDir, HomeFolderFromTheEnvironment) {
    using V = std::optional<std::string>;
    // 202 characters long; with the 58-character path in its row the two make 260, and the lookup
    // answers 1.
    const std::string drive259 = "C:" + std::string(200, 'd');
    const struct {
        // An empty V() unsets the variable for that row. The second row sets both a share and a
        // drive, and the share wins.
        V home, share, drive, path;
        int status;
        const char* name;  // expected full name when found
    } rows[] = {
        {"/home/me", V(), V(), V(), 0, "\\home\\me\\"},
        {V(), "\\\\srv\\share", "D:", "\\users\\me", 0, "\\\\srv\\share\\users\\me\\"},
        {V(), V(), "D:", "\\users\\me", 0, "D:\\users\\me\\"},
        {V(), V(), "D:", V(), 1, nullptr},
        {V(), V(), V(), "\\users", 1, nullptr},
        {V(), V(), drive259, std::string(58, 'p'), 1, nullptr},  // 260 together
        {V(), V(), "C:", "\\" + std::string(200, 'p'), 0, nullptr},
        {std::string(300, 'h'), V(), V(), V(), 1, nullptr},
    };
    for (const auto& r : rows) {
        // All four variables are set or unset for each row, so nothing from the real environment
        // can decide the answer.
        EnvVar home("HOME", r.home), share("HOMESHARE", r.share), drive("HOMEDRIVE", r.drive),
            path("HOMEPATH", r.path);
        // A folder once found is kept, so without this reset a later row would get the answer of
        // an earlier one.
        pfa_home_dir_reset();
        // Starts as a file handle, so the PFA_TYPE_DIR check below shows that the lookup turned it
        // into a folder.
        pfa* out = pfa_new_from_name("x.txt");
        EXPECT_EQ(pfa_get_home_dir(out), r.status);
        if (r.status == 0) {
            EXPECT_EQ(out->obj_type, PFA_TYPE_DIR);
            if (r.name) {
                EXPECT_EQ(fullName(out), r.name);
            }
        }
        pfa_free_kdx_file(&out);
    }
    // Once found, the folder is kept for the process.
    {
        EnvVar home("HOME", "/home/first");
        pfa_home_dir_reset();
        pfa* out = pfa_new_from_name("x.txt");
        ASSERT_EQ(pfa_get_home_dir(out), 0);
        // Guards on one variable nest: this one goes first and puts back "/home/first", then the
        // outer one restores the original value.
        EnvVar later("HOME", "/home/second");
        ASSERT_EQ(pfa_get_home_dir(out), 0);
        EXPECT_EQ(fullName(out), "\\home\\first\\");
        pfa_free_kdx_file(&out);
    }
    // Drops "/home/first" so that later lookups in this process start afresh.
    pfa_home_dir_reset();
}

pfa* gReplacement = nullptr;
int gAsked = 0;
// Counts each call, even one it declines. Answering 1 hands over gReplacement, which the test
// still owns and frees itself; answering 0 leaves the folder as it was.
int replaceDir(int, intptr_t, pfa* dir, pfa** replacement) {
    ++gAsked;
    if (!dir || !gReplacement)
        return 0;
    *replacement = gReplacement;
    return 1;
}

TEST(PfaCurDir, ChangesFollowTheWorkingDirectoryAndTheEvents) {
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the test ends.
    const std::string was = std::filesystem::current_path();
    pfa* cur = pfa_get_cur_dir();
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur, pfa_cur_dir_record());
    EXPECT_EQ(cur->obj_type, PFA_TYPE_DIR);
    pfa* start = pfa_get_start_dir();
    ASSERT_NE(start, nullptr);
    const std::string startName = fullName(start);

    TempDir a, b;
    pfa* dirA = pfa_new_dir_from_name(a.path().c_str());
    pfa* dirB = pfa_new_dir_from_name(b.path().c_str());
    ASSERT_EQ(pfa_change_dir(dirA), 0);
    // current_path has symbolic links resolved, so the temporary path must be made canonical
    // before the two can be compared.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(a.path()));
    EXPECT_EQ(fullName(pfa_get_cur_dir()), fullName(dirA));
    EXPECT_EQ(fullName(pfa_get_start_dir()), startName);

    // Event 2 may name another folder to change to.
    ctpfa_notification_add(CTPFA_EVENT_BEFORE_CHDIR, asNotify(replaceDir), 0, nullptr);
    gReplacement = dirB;
    // The process is already in a, so ending up in b can only come from the replacement.
    EXPECT_EQ(pfa_change_dir(dirA), 0);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(b.path()));
    ctpfa_notification_remove(CTPFA_EVENT_BEFORE_CHDIR, asNotify(replaceDir));

    // Event 1 answers for the current and the start folder.
    ctpfa_notification_add(CTPFA_EVENT_DIR_ASKED, asNotify(replaceDir), 0, nullptr);
    gReplacement = dirA;
    // The before-change event has already raised the counter; from zero, one call for each of the
    // two queries gives 2.
    gAsked = 0;
    EXPECT_EQ(pfa_get_cur_dir(), dirA);
    EXPECT_EQ(pfa_get_start_dir(), dirA);
    EXPECT_EQ(gAsked, 2);
    EXPECT_EQ(pfa_cur_dir_record(), cur);  // the stored handle is unchanged
    ctpfa_notification_remove(CTPFA_EVENT_DIR_ASKED, asNotify(replaceDir));
    gReplacement = nullptr;

    // Files, missing folders and network paths are refused.
    pfa* file = pfa_new_from_name(a.file("f.txt").c_str());
    EXPECT_EQ(pfa_change_dir(file), PFA_E_NOT_VALID);
    pfa* missing = pfa_new_dir_from_name(a.file("missing/").c_str());
    EXPECT_EQ(pfa_change_dir(missing), PFA_E_ERROR);
    pfa* unc = pfa_new_dir_from_name("\\\\srv\\share\\dir\\");
    ASSERT_NE(unc, nullptr);
    EXPECT_EQ(unc->loc_type, PfaUNC);
    EXPECT_EQ(pfa_change_dir(unc), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_change_dir(nullptr), PFA_E_NOT_VALID);

    // Works as a plain change because both handlers are removed by now; a registered one could
    // redirect it.
    pfa* back = pfa_new_dir_from_name(was.c_str());
    EXPECT_EQ(pfa_change_dir(back), 0);
    EXPECT_EQ(std::filesystem::current_path(), was);
    for (pfa* h : {dirA, dirB, file, missing, unc, back})
        pfa_free_kdx_file(&h);
    EXPECT_EQ(pfa_free_kdx_file(&cur), PFA_E_INVALID_INPUT);  // never freed
}

TEST(PfaCurDir, StandardStreamsReopenAfterAClose) {
    pfa* out = pfa_get_stdout();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->loc_type, PfaStdio);
    EXPECT_EQ(fullName(out), "stdio://out");
    EXPECT_TRUE(pfa_is_open(out));
    // Closing does not retire the handle: the next request returns the same pointer, open again.
    EXPECT_EQ(pfa_close(out), 0);
    EXPECT_EQ(pfa_get_stdout(), out);
    EXPECT_TRUE(pfa_is_open(out));
    EXPECT_NE(pfa_get_stderr(), out);
    ASSERT_NE(pfa_get_stdin(), nullptr);
    EXPECT_EQ(fullName(pfa_get_stdin()), "stdio://in");
}

TEST(PfaCurDir, LocalHosts) {
    const std::string self = pfa_this_computer_name();
    const struct {
        std::string name;
        int local;
    } rows[] = {{"C:/x/y.txt", 1},
                {"\\\\" + self + "\\share\\y.txt", 1},
                {"\\\\a\\share\\y.txt", 1},  // one character: this machine
                {"stdio://out", 1}};
    for (const auto& r : rows) {
        pfa* h = pfa_new_from_name(r.name.c_str());
        ASSERT_NE(h, nullptr) << r.name;
        EXPECT_EQ(pfa_host_is_local(h), r.local) << r.name;
        pfa_free_kdx_file(&h);
    }
    // A null handle answers -1, which keeps it apart from the yes and no answers.
    EXPECT_EQ(pfa_host_is_local(nullptr), -1);
    EXPECT_FALSE(pfa_is_pdm_location(nullptr));
    wchar16 out[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_wide_absolute_name(nullptr, out), 0);
    EXPECT_NE(out[0], 0);
}

}  // namespace
