// File utilities by name: deleters, folder replacement, the case-variant
// search order, lower-cased names for writing, path splitting and rooted
// tests, the "Hidden" setting, and a versioned open of a file found by name
// through the whole layer.

#include "coretools/appmode.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/text.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_testloc.h"
#include "pfainternal.h"

#include "btk/env.h"
#include "winshim/syscall.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cttest::readFile;
using cttest::ReportCapture;
using cttest::TempDir;
using cttest::writeFile;

// The u16string returned is a temporary, so a c_str() taken from it inside a call stays valid only
// until that full statement ends. Keep the string in a variable if a pointer has to outlive the
// call.
std::u16string w(const std::string& ascii) { return cttest::wide(ascii); }

// A directory iterator gives no promised order, so the leaf names are sorted before they are
// compared. The sort goes by character value, which puts upper case before lower case: "Keep.PRT"
// would come ahead of "keep.prt". Files and folders are both listed, so a leftover folder shows up
// as well.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Whether a rename's source is the folder named "src" itself: the aside
// folder's random name may hold those letters too, and its moves must pass.
bool namesSource(const char* from) {
    // Only the text after the last slash counts: "/tmp/t/src" matches, "/tmp/t/src.old" does not.
    // A path without a slash is compared whole, and one ending in a slash would compare as empty
    // and not match.
    const char* slash = std::strrchr(from, '/');
    return std::strcmp(slash ? slash + 1 : from, "src") == 0;
}

// Each row fills the folder with its "before" names, runs one deleter on one name and compares
// what is left with "after", which therefore has to be written in sorted order.
TEST(PfaUtilities, DeletersByTable) {
    TempDir dir;
    // An answer of -1 in this table stands for "some non-zero value", not for -1 itself. The two
    // rows for missing.txt show the difference between the deleters: the plain one answers 0 when
    // nothing is there, the status one reports it. With v.prt.1 and v.prt.2 present, "v.prt"
    // removes 2, but a name that carries its version removes just that one. The exact deleter
    // takes Keep.PRT and leaves keep.prt, so the row needs a folder that tells the two apart.
    const struct {
        const char* name;
        int (*fn)(const wchar16*);
        std::vector<std::string> before, after;
        int answer;
    } rows[] = {
        {"x.txt", pfa_delete_by_wname, {"x.txt"}, {}, 0},
        {"missing.txt", pfa_delete_by_wname, {}, {}, 0},
        {"missing.txt", pfa_delete_by_wname_status, {"x.txt"}, {"x.txt"}, -1},
        {"v.prt", pfa_delete_newest_by_wname, {"v.prt.1", "v.prt.2"}, {"v.prt.1"}, 0},
        {"v.prt.1", pfa_delete_newest_by_wname, {"v.prt.1", "v.prt.2"}, {"v.prt.2"}, 0},
        {"Keep.PRT", pfa_delete_exact_wname, {"Keep.PRT", "keep.prt"}, {"keep.prt"}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one folder, so what an earlier row left behind has to go before this
        // row's files are made; otherwise it would appear in the final list.
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove(e.path());
        for (const std::string& n : r.before)
            writeFile(dir.file(n), n);
        const int answer = r.fn(w(dir.file(r.name)).c_str());
        // The sign of the expected answer picks the check: zero or more must match exactly, a
        // negative one accepts whatever non-zero code the deleter gives.
        if (r.answer >= 0)
            EXPECT_EQ(answer, r.answer);
        else
            EXPECT_NE(answer, 0);
        EXPECT_EQ(names(dir.path()), r.after);
    }
    EXPECT_EQ(pfa_delete_by_wname_status(nullptr), PFA_E_INVALID_INPUT);

    // The file that is open and the file to be deleted are different here, so the checks can tell
    // closing the handle from deleting the named target.
    writeFile(dir.file("a.txt"), "a");
    writeFile(dir.file("b.txt"), "b");
    pfa* open = pfa_open_name(dir.file("a.txt").c_str(), "r", 0);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(
        pfa_close_and_delete(open, w(dir.file("a.txt")).c_str(), "r", w(dir.file("b.txt")).c_str()),
        0);
    EXPECT_FALSE(fs::exists(dir.file("b.txt")));
    // The handle is closed by the first call but still allocated, which is why it can be passed
    // again. This time the delete target is a.txt, and its survival shows that a failed close
    // stops the deletion too.
    EXPECT_EQ(
        pfa_close_and_delete(open, w(dir.file("a.txt")).c_str(), "r", w(dir.file("a.txt")).c_str()),
        -1);  // not open any more; the same names delete nothing
    EXPECT_TRUE(fs::exists(dir.file("a.txt")));
    // Closing did not release the handle itself; that is done here, after its last use.
    pfa_free_kdx_file(&open);
}

// The steps build on one another: d is emptied, then removed, and only then are src and dst made.
// The later checks list the whole folder, so a d left behind would make them fail.
TEST(PfaUtilities, FolderDeletersAndReplace) {
    TempDir dir;
    fs::create_directories(dir.file("d/e"));
    writeFile(dir.file("d/e/f.txt"), "f");
    // The emptying reaches down through d/e/f.txt but keeps d itself. These folder deleters answer
    // 1 for success and 0 for failure, the reverse of replace_dir_by_name and move_file_by_name
    // below, where 0 is success.
    EXPECT_EQ(empty_dir_by_name(dir.file("d").c_str(), 0), 1);
    EXPECT_TRUE(fs::is_directory(dir.file("d")));
    EXPECT_TRUE(fs::is_empty(dir.file("d")));
    EXPECT_EQ(delete_dir_by_wname(w(dir.file("d")).c_str(), 0), 1);
    EXPECT_FALSE(fs::exists(dir.file("d")));
    // The folder went in the step before, so a second removal has nothing to do and answers 0; a
    // null name gives the same answer.
    EXPECT_EQ(delete_dir_by_name(dir.file("d").c_str(), 0), 0);
    EXPECT_EQ(delete_dir_by_wname_alt(nullptr, 0), 0);

    fs::create_directory(dir.file("src"));
    writeFile(dir.file("src/new.txt"), "new");
    fs::create_directory(dir.file("dst"));
    writeFile(dir.file("dst/old.txt"), "old");
    // A move that fails puts the old folder back.
    {
        // Both rename calls are overridden, so the move of src fails whichever of them the
        // replacement uses. The leading plus turns each lambda into a plain function pointer,
        // which rules out captures; the test on the name is therefore a free function.
        winshim::sys::ScopedOverride o1(
            "rename", +[](const char* from, const char* to) {
                // Only the move out of src fails. Setting dst aside and bringing it back go on to
                // the real call, or the recovery under test could not happen.
                if (namesSource(from)) {
                    errno = EIO;
                    return -1;
                }
                return ::rename(from, to);
            });
        winshim::sys::ScopedOverride o2(
            "renameat2", +[](int a, const char* from, int b, const char* to, unsigned flags) {
                if (namesSource(from)) {
                    errno = EIO;
                    return -1;
                }
                return ::renameat2(a, from, b, to, flags);
            });
        // The overrides end with this block, so the second replacement further down runs on the
        // real calls.
        EXPECT_NE(replace_dir_by_name(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
    }
    // The exact list also proves that no aside folder is left over after the failure. The text of
    // old.txt then shows that dst is the old folder and not a half-moved new one.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"dst", "src"}));
    EXPECT_EQ(readFile(dir.file("dst/old.txt")), "old");

    // With the real calls back, src takes the place of dst. The new folder holds new.txt alone, so
    // the two contents are not merged, and src no longer exists.
    EXPECT_EQ(replace_dir_by_name(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"dst"}));
    EXPECT_EQ(names(dir.file("dst")), (std::vector<std::string>{"new.txt"}));
    EXPECT_EQ(replace_dir_by_name(nullptr, dir.file("dst").c_str()), PFA_E_INVALID_INPUT);

    writeFile(dir.file("m.txt"), "m");
    EXPECT_EQ(move_file_by_name(dir.file("m.txt").c_str(), dir.file("n.txt").c_str()), 0);
    EXPECT_EQ(readFile(dir.file("n.txt")), "m");
    EXPECT_EQ(move_file_by_name(dir.file("n.txt").c_str(), nullptr), PFA_E_INVALID_INPUT);
}

// A case-sensitive location that records which names were asked for and
// knows one file, "BOLT.prt".
std::vector<std::string>& asked() {
    static std::vector<std::string> a;
    return a;
}
// The version is written even when it is zero, so a handle with Bolt, Prt and 1 is noted as
// "Bolt.Prt.1" and an unversioned one ends in ".0". The answer is 1 for exactly one spelling and 0
// for the others, which makes the search go on until it reaches that one.
int recordAccess(pfa* h, int, int) {
    char name[PFA_TEXT_CAP] = "", ext[PFA_TEXT_CAP] = "";
    pfa_get_field(h, PFA_NAME, name, PFA_TEXT_CAP);
    pfa_get_field(h, PFA_EXT, ext, PFA_TEXT_CAP);
    const std::string text = std::string(name) + "." + ext + "." + std::to_string(h->version);
    asked().push_back(text);
    return text == "BOLT.prt.0" ? 1 : 0;
}

TEST(PfaUtilities, CaseVariantSearchOrder) {
    // The static initialiser runs the registration once per process, even if the test is repeated.
    // The methods are registered between the setup call for PfaWorkspace and the closing one with
    // 0.
    static bool registered = [] {
        pfatest::registerTestLocation();
        pfa_loc_register_setup(PfaWorkspace);
        pfa_loc_method_register(PfaWorkspace, PfaHostIdx, PLM_CALL_F,
                                pfaloc_entry_of(pfatest::hostIdx));
        pfa_loc_method_register(PfaWorkspace, PfaDeviceIdx, PLM_CALL_F,
                                pfaloc_entry_of(pfatest::deviceIdx));
        pfa_loc_method_register(PfaWorkspace, PfaPathIdx, PLM_CALL_F,
                                pfaloc_entry_of(pfatest::pathIdx));
        // The call code has to agree with the parameters of the function: FII goes with
        // recordAccess, which takes a handle and two ints.
        pfa_loc_method_register(PfaWorkspace, PfaAccess, PLM_CALL_FII,
                                pfaloc_entry_of(recordAccess));
        pfa_loc_register_setup(0);
        return true;
    }();
    (void)registered;
    pfa* h = nullptr;
    pfa_alloc_kdx_file(&h);
    h->loc_type = PfaWorkspace;
    pfa_put_field(h, PFA_NAME, "Bolt");
    pfa_put_field(h, PFA_EXT, "Prt");
    // A version other than zero makes the search ask twice per spelling, first with the version
    // and then with 0.
    h->version = 1;
    asked().clear();
    EXPECT_EQ(pfa_find_case_variant(h), 1);
    // The spellings come in a fixed order: as given, both lower, both upper, lower name with upper
    // extension, upper name with lower extension. The known file matches the last of the ten
    // questions, so the whole order is seen.
    EXPECT_EQ(asked(), (std::vector<std::string>{
                           "Bolt.Prt.1", "Bolt.Prt.0", "bolt.prt.1", "bolt.prt.0", "BOLT.PRT.1",
                           "BOLT.PRT.0", "bolt.PRT.1", "bolt.PRT.0", "BOLT.prt.1", "BOLT.prt.0"}));
    char name[PFA_TEXT_CAP];
    // On success the handle is left with the spelling and version that were found, so the caller
    // can open it directly: "Bolt" version 1 has become "BOLT" version 0.
    pfa_get_field(h, PFA_NAME, name, PFA_TEXT_CAP);
    EXPECT_STREQ(name, "BOLT");
    EXPECT_EQ(h->version, 0);

    pfa_put_field(h, PFA_NAME, "Nut");
    pfa_put_field(h, PFA_EXT, "Prt");
    // Without a version there is nothing to drop, so five spellings give five questions. None of
    // them matches, and the search must then undo its changes to the handle.
    h->version = 0;
    asked().clear();
    EXPECT_EQ(pfa_find_case_variant(h), 0);
    EXPECT_EQ(asked().size(), 5u);
    pfa_get_field(h, PFA_EXT, name, PFA_TEXT_CAP);
    EXPECT_STREQ(name, "Prt");  // put back
    pfa_free_kdx_file(&h);
}

// Names are lower-cased when a file is created and matched without regard to case when one is
// read. The later steps work on the files made by the earlier ones.
TEST(PfaUtilities, NamesForWritingAndReading) {
    TempDir dir;
    fs::create_directory(dir.file("Dir"));
    // Only the last part of the path is lowered: the folder stays "Dir" while MixedName.TXT is
    // created as mixedname.txt.
    FILE* out = open_stream_w(w(dir.file("Dir/MixedName.TXT")).c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("mixed", out);
    std::fclose(out);
    EXPECT_EQ(names(dir.file("Dir")), (std::vector<std::string>{"mixedname.txt"}));
    // This spelling differs from the one on the disk, so a plain open on a case-sensitive file
    // system would miss it.
    FILE* in = open_stream_w(w(dir.file("Dir/MIXEDNAME.txt")).c_str(), "r");
    ASSERT_NE(in, nullptr);
    char text[16] = "";
    EXPECT_NE(std::fgets(text, sizeof text, in), nullptr);
    std::fclose(in);
    EXPECT_STREQ(text, "mixed");
    EXPECT_EQ(open_stream_w(w(dir.file("Dir/none.txt")).c_str(), "r"), nullptr);

    // The descriptor version follows the same naming rule, and a version at the end of the name is
    // kept: New.Dat.3 becomes new.dat.3.
    const int fd = open_fd_w(w(dir.file("Dir/New.Dat.3")).c_str(), 0x100 | 0x1, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(fs::exists(dir.file("Dir/new.dat.3")));
    EXPECT_EQ(open_fd_w(w(dir.file("Dir/none.txt")).c_str(), 0, 0), -1);
    const int rd = open_fd_w(w(dir.file("Dir/NEW.DAT.3")).c_str(), 0, 0);
    EXPECT_GE(rd, 0);
    close(rd);

    wchar16 found[PFA_TEXT_CAP + 1];
    EXPECT_EQ(resolve_file_name_w(w(dir.file("Dir/MIXEDNAME.TXT")).c_str(), found), 1);
    EXPECT_EQ(resolve_file_name_w(w(dir.file("Dir/other.txt")).c_str(), found), 0);
    EXPECT_EQ(resolve_file_name_w(w(dir.file("x")).c_str(), nullptr), 0);

    // check_file_w answers 0 for yes and -1 for no, while file_exists_w, pfa_access_by_name and
    // dir_is_writable_w answer 1 for yes. Mixing up the two conventions turns a test round.
    EXPECT_EQ(check_file_w(w(dir.file("Dir/mixedname.txt")).c_str(), 0), 0);
    EXPECT_EQ(check_file_w(w(dir.file("Dir/MIXEDNAME.TXT")).c_str(), 4), 0);
    EXPECT_EQ(check_file_w(w(dir.file("Dir/gone.txt")).c_str(), 0), -1);
    EXPECT_EQ(file_exists_w(w(dir.file("Dir/mixedname.txt")).c_str()), 1);
    EXPECT_EQ(pfa_access_by_name(dir.file("Dir/mixedname.txt").c_str(), 0), 1);
    EXPECT_EQ(pfa_access_by_name(nullptr, 0), 0);
    EXPECT_EQ(dir_is_writable_w(w(dir.file("Dir")).c_str()), 1);
    // The same question with mode 2 is asked while the file is read-only and again afterwards: it
    // fails first and passes once the setting is taken back.
    EXPECT_EQ(set_file_read_only_w(w(dir.file("Dir/mixedname.txt")).c_str(), 1), 0);
    EXPECT_EQ(check_file_w(w(dir.file("Dir/mixedname.txt")).c_str(), 2), -1);
    EXPECT_EQ(set_file_read_only_w(w(dir.file("Dir/mixedname.txt")).c_str(), 0), 0);
    EXPECT_EQ(check_file_w(w(dir.file("Dir/mixedname.txt")).c_str(), 2), 0);

    // The reference times are read after the read-only changes, because changing a file's mode
    // also moves its ctime. Read earlier, st_ctime could lag behind what wfile_ctime finds.
    struct stat st;
    ASSERT_EQ(stat(dir.file("Dir/mixedname.txt").c_str(), &st), 0);
    int when = 0;
    EXPECT_EQ(wfile_mtime(w(dir.file("Dir/mixedname.txt")).c_str(), &when), 1);
    EXPECT_EQ(when, int(st.st_mtime));
    EXPECT_EQ(wfile_ctime(w(dir.file("Dir/mixedname.txt")).c_str(), &when), 1);
    EXPECT_EQ(when, int(st.st_ctime));
    EXPECT_EQ(wfile_mtime(w(dir.file("Dir/gone.txt")).c_str(), &when), 0);
}

TEST(PfaUtilities, PathSplittingAndRootedTestsByTable) {
    // The extension starts at the first dot after the first character, so "b.c.d" splits into "b"
    // and ".c.d", while the leading dot of ".profile.bak" stays with the name. The folder keeps
    // its last backslash, and the three parts joined together give back the path.
    const struct {
        const char16_t* path;
        const char16_t *dir, *name, *ext;
    } splits[] = {
        {u"C:\\a\\b.c.d", u"C:\\a\\", u"b", u".c.d"},
        {u"\\x\\.profile.bak", u"\\x\\", u".profile", u".bak"},
        {u"noext", u"", u"noext", u""},
        {u"a\\", u"a\\", u"", u""},
        {u".hidden", u"", u".hidden", u""},
    };
    for (const auto& s : splits) {
        wchar16 dir[64], name[64], ext[64];
        EXPECT_EQ(split_wpath_dir_name_ext(s.path, dir, name, ext), 0);
        EXPECT_EQ(std::u16string(dir), s.dir);
        EXPECT_EQ(std::u16string(name), s.name);
        EXPECT_EQ(std::u16string(ext), s.ext);
    }
    // A drive needs a separator behind its colon: C:\x is rooted, C:x is not. Leading blanks are
    // skipped before the double backslash of a server name, and a single leading backslash is not
    // enough.
    const struct {
        const char16_t* path;
        int rooted;
    } roots[] = {
        {u"C:\\x", 1}, {u"C:x", 0}, {u"  \\\\srv\\s", 1}, {u"x\\y", 0}, {u"\\a:b", 0}, {u"", 0},
    };
    for (const auto& r : roots)
        EXPECT_EQ(wpath_is_rooted(r.path), r.rooted) << std::string(r.path, r.path + 2);

    wchar16 dir[300], name[80], type[80], version[80];
    // This parser answers 1 for success, unlike split_wpath_dir_name_ext with its 0, and gives the
    // version as text without the dot.
    EXPECT_EQ(parse_filename_parts(u"C:\\d\\bolt.prt.3", dir, name, type, version), 1);
    EXPECT_EQ(std::u16string(name), u"bolt");
    EXPECT_EQ(std::u16string(version), u"3");
    wchar16 part[PFA_TEXT_CAP];
    // The result is the whole path with only its last part lowered, so "Dir" keeps its capital. An
    // empty name is valid and gives an empty answer; a null one is refused with 0.
    EXPECT_EQ(pfa_get_wname_part(u"C:\\Dir\\Part.PRT", part), 1);
    EXPECT_EQ(std::u16string(part), u"C:\\Dir\\part.prt");
    EXPECT_EQ(pfa_get_wname_part(u"", part), 1);
    EXPECT_EQ(part[0], 0);
    EXPECT_EQ(pfa_get_wname_part(nullptr, part), 0);
}

// The working directory belongs to the whole process, so the old one is saved first and put back
// last; tests that run later would otherwise start in the temporary folder.
TEST(PfaUtilities, CurrentDirectoryByWideName) {
    TempDir dir;
    wchar16 before[PFA_TEXT_CAP];
    ASSERT_EQ(get_current_directory_w(before, 0), 1);
    ASSERT_EQ(pfa_change_dir_w(w(dir.path()).c_str()), 1);
    wchar16 now[PFA_TEXT_CAP];
    ASSERT_EQ(get_current_directory_w(now, 0), 1);
    // One UTF-16 unit needs at most three bytes in UTF-8, hence three times the room.
    char text[PFA_TEXT_CAP * 3];
    wcs_to_utf8(text, now);
    // Only the last folder name is looked for, so the check does not depend on which separators or
    // leading folders the answer has.
    EXPECT_NE(std::string(text).find(fs::path(dir.path()).filename().string()), std::string::npos);
    EXPECT_EQ(pfa_change_dir_w(w(dir.file("none")).c_str()), 0);
    EXPECT_EQ(pfa_change_dir_w(before), 1);
}

TEST(PfaUtilities, HiddenSettingValues) {
    ReportCapture reports;
    TempDir registry;
    // The value is copied into a string at once, because changing the environment can invalidate
    // the pointer that getenv returned.
    const char* old = getenv("MHVX_REGISTRY_DIR");
    const std::string saved = old ? old : "";
    btkPutEnv("MHVX_REGISTRY_DIR", registry.path().c_str());
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

    // The answer is kept from call to call, so a value read before the registry folder was
    // switched has to be dropped first. The new folder has no such key yet, which gives the
    // default 1 and a report.
    ctreg_display_hidden_reset();
    EXPECT_EQ(ctreg_get_display_hidden(), 1);
    EXPECT_TRUE(reports.reported("ctreg_get_display_hidden", "RegOpenKeyEx failed"));
    // 1 and 2 are the two known values, answering 1 and 0. Other values, such as 5 or 0, fall back
    // to 1 and are reported.
    const struct {
        DWORD value;
        int answer;
        const char* report;
    } rows[] = {{1, 1, nullptr}, {2, 0, nullptr}, {5, 1, "unexpected 5"}, {0, 1, "unexpected 0"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        reg_set_dword(HKEY_CURRENT_USER, key, "Hidden", r.value);
        // Without this reset the row would get the answer kept from the row before instead of
        // reading the value just written.
        ctreg_display_hidden_reset();
        reports.take();
        EXPECT_EQ(ctreg_get_display_hidden(), r.answer);
        if (r.report) {
            EXPECT_TRUE(reports.reported("ctreg_get_display_hidden", r.report));
        }
    }
    reg_set_dword(HKEY_CURRENT_USER, key, "Hidden", 2);
    ctreg_display_hidden_reset();
    EXPECT_EQ(ctreg_get_display_hidden(), 0);
    // The stored value changes without a reset, so the getter still gives the 0 it read for value
    // 2.
    reg_set_dword(HKEY_CURRENT_USER, key, "Hidden", 1);
    EXPECT_EQ(ctreg_get_display_hidden(), 0);  // the first answer is kept
    // The answer kept from the temporary registry must not reach later tests. A variable that was
    // not set before is removed, since setting it to an empty string would be a different state.
    ctreg_display_hidden_reset();
    if (old)
        btkPutEnv("MHVX_REGISTRY_DIR", saved.c_str());
    else
        unsetenv("MHVX_REGISTRY_DIR");
}

TEST(PfaUtilities, VersionedOpenOfAFileFoundByName) {
    TempDir dir;
    writeFile(dir.file("Bolt.PRT.3"), "three");
    writeFile(dir.file("Bolt.PRT.5"), "five");
    // Found by name in another case, then opened as the newest version.
    wchar16 found[PFA_TEXT_CAP + 1];
    ASSERT_EQ(resolve_file_name_w(w(dir.file("BOLT.prt.5")).c_str(), found), 1);
    // The name has no version, so the newest one is chosen: 5 wins over 3, although the files are
    // spelled Bolt.PRT on the disk.
    pfa* h = pfa_open_wide_name(w(dir.file("bolt.prt")).c_str(), "r", 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pfa_get_version(h), 5);
    // The buffer starts zeroed and one byte fewer than its size is asked for, so the text read is
    // terminated without using the count.
    char text[16] = "";
    int got = 0;
    EXPECT_EQ(pfa_read_file(h, sizeof text - 1, &got, text), 0);
    EXPECT_STREQ(text, "five");
    EXPECT_EQ(pfa_dispose(&h), 0);
    // A version in the name is taken literally by the stream open, so the older file is read even
    // though version 5 exists.
    FILE* fp = open_stream_w(w(dir.file("BOLT.PRT.3")).c_str(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_NE(std::fgets(text, sizeof text, fp), nullptr);
    std::fclose(fp);
    EXPECT_STREQ(text, "three");
}

}  // namespace
