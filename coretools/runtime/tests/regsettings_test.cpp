// Registry settings against the registry store: "Software\Zerith", nested keys,
// the regression redirection, PATH updates, the run policy, services through
// the stand-in's manager, handle I/O on a pipe, and the port map across two
// processes.
//
// Divisions, in order:
//   1. The store fixture
//   2. Registry values, settings, PATH and run policy
//   3. Services
//   4. Handle I/O
//   5. Port map

#include "coretools/regsettings.h"

#include "coretools/portmap.h"
#include "coretools/runmode.h"

#include "ct_testutil.h"

#include "btk/uwin.h"
#include "btk/xar.h"
#include "winshim/env.h"
#include "winshim/path.h"
#include "winshim/process.h"
#include "winshim/registry.h"
#include "winshim/services.h"
#include "winshim/sync.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12's false warning on string operator+

namespace {

namespace fs = std::filesystem;

// googletest builds a fresh fixture for each test, so every test starts with folders of its own
// and no values left from another. The two environment variables direct the code under test to
// these folders. PortMap below inherits the same setup, which is why its tests can read the stored
// port files with storeFile().
class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        winshim::setEnvironment("MHVX_REGISTRY_DIR", mRegistry.path().c_str());
        winshim::setEnvironment("MHVX_RUNTIME_DIR", mRuntime.path().c_str());
        // Set explicitly so that the mode does not depend on the umask or on how the folder was
        // created: the owner has full access, group and others have none.
        chmod(mRuntime.path().c_str(), 0700);
    }
    // The environment belongs to the whole process, not to the fixture. Without this, a later test
    // without the fixture, such as those of HandleIo, would still see this test's paths.
    void TearDown() override {
        winshim::unsetEnvironment("MHVX_REGISTRY_DIR");
        winshim::unsetEnvironment("MHVX_RUNTIME_DIR");
    }
    // A value's file in the store: its type line and data.
    std::string storeFile(const std::string& keyPath, const std::string& value) {
        // A key is a folder and a value is a file in it whose name starts with '@'.
        // storeFile("Plain", "P") therefore reads HKEY_CURRENT_USER/Plain/@P below the store
        // folder. Levels are separated by '/' here, while the functions under test take '\'.
        return cttest::readFile(mRegistry.path() + "/HKEY_CURRENT_USER/" + keyPath + "/@" + value);
    }
    // Writes the value file directly and goes round the setters, so a test can plant types and
    // sizes of its choice. The content must carry both parts of the format: the type on the first
    // line, then the data, each ended by a newline.
    void seed(const std::string& keyPath, const std::string& value, const std::string& content) {
        const std::string folder = mRegistry.path() + "/HKEY_CURRENT_USER/" + keyPath;
        fs::create_directories(folder);
        cttest::writeFile(folder + "/@" + value, content);
    }
    cttest::TempDir mRegistry;
    cttest::TempDir mRuntime;
};

TEST_F(RegistryTest, VendorValuesAndNestedKeys) {
    // The getters used with this buffer take no size, so the caller must hand them one of
    // REG_VALUE_BUFFER characters.
    char out[REG_VALUE_BUFFER];
    EXPECT_EQ(vendor_reg_set_hkcu("Sub", "Name", "C:\\x y"), 1);
    // Looking at the file shows the type as well as the text. The vendor setters store
    // REG_EXPAND_SZ and reg_set_string below stores REG_SZ, a difference the string getters do not
    // show.
    EXPECT_EQ(storeFile("Software/Zerith/Sub", "Name"), "REG_EXPAND_SZ\nC:\\x y\n");
    EXPECT_EQ(vendor_reg_get_hkcu("Sub", "Name", out), 1);
    EXPECT_STREQ(out, "C:\\x y");
    // The functions with and without "_hkcu" meet in the same place: this one finds what the _hkcu
    // setter wrote, and the next pair proves the other direction.
    EXPECT_EQ(vendor_reg_get("Sub", "Name", out), 1);
    EXPECT_EQ(vendor_reg_set("Sub2", "V", "w"), 1);
    EXPECT_EQ(vendor_reg_get_hkcu("Sub2", "V", out), 1);
    EXPECT_EQ(reg_set_string(HKEY_CURRENT_USER, "Plain", "P", "t"), 1);
    EXPECT_EQ(storeFile("Plain", "P"), "REG_SZ\nt\n");
    EXPECT_EQ(reg_get_string(HKEY_CURRENT_USER, "Plain", "P", out), 1);
    EXPECT_STREQ(out, "t");

    // The '\' inside the second argument makes two levels, so "A" with "B\C" ends in the folder
    // Software/Zerith/A/B/C.
    EXPECT_EQ(vendor_reg_set_nested("A", "B\\C", "V", "x"), 1);
    EXPECT_EQ(storeFile("Software/Zerith/A/B/C", "V"), "REG_EXPAND_SZ\nx\n");
    EXPECT_EQ(vendor_reg_get_nested("A", "B\\C", "V", out), 1);
    EXPECT_STREQ(out, "x");
    EXPECT_EQ(vendor_reg_set_nested("A", "", "W", "y"), 1);
    EXPECT_EQ(vendor_reg_get_nested("A", nullptr, "W", out), 1);
    EXPECT_STREQ(out, "y");
    struct Bad {
        const char* key;
        const char* value;
    } bad[] = {{nullptr, "V"}, {"", "V"}, {"A", nullptr}, {"A", ""}};
    // The key and the value name are both required, and the setter and the getter refuse the same
    // four pairs. The sub path is more lenient: the read above passes null for it and succeeds.
    for (const Bad& b : bad) {
        EXPECT_EQ(vendor_reg_set_nested(b.key, "B", b.value, "x"), 0);
        EXPECT_EQ(vendor_reg_get_nested(b.key, "B", b.value, out), 0);
    }
    EXPECT_EQ(vendor_reg_get_nested("A", "B", "V", nullptr), 0);

    // Deleting something absent answers 0, so the answer tells whether there was anything to
    // delete. The key "Sub" outlives its last value and is deleted on its own, whereas "Sub2"
    // still holds "V" when it goes.
    EXPECT_EQ(vendor_reg_delete_value_hkcu("Sub", "Name"), 1);
    EXPECT_EQ(vendor_reg_delete_value_hkcu("Sub", "Name"), 0);
    EXPECT_EQ(vendor_reg_delete_value("Nothing", "Name"), 0);
    EXPECT_EQ(vendor_reg_get_hkcu("Sub", "Name", out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(vendor_reg_delete_key_hkcu("Sub"), 1);
    EXPECT_EQ(vendor_reg_delete_key("Sub2"), 1);
    EXPECT_EQ(vendor_reg_delete_key("Sub2"), 0);
}

TEST_F(RegistryTest, WrongTypesAndSizesAreFailedReads) {
    char out[REG_VALUE_BUFFER] = "old";
    seed("Software/Zerith/S", "Dword", "REG_DWORD\n5\n");
    seed("Software/Zerith/S", "Big", "REG_SZ\n" + std::string(2000, 'x') + "\n");
    seed("Software/Zerith/S", "Bin", "REG_BINARY\n41 42\n");
    for (const char* name : {"Dword", "Big", "Bin", "Missing"}) {
        SCOPED_TRACE(name);
        // Refilled in each round, so that the check after the call proves this read cleared the
        // buffer and not the one before it.
        std::strcpy(out, "old");
        EXPECT_EQ(vendor_reg_get_hkcu("S", name, out), 0);
        EXPECT_STREQ(out, "");
    }
    // 1023 characters and the terminator take 1024 bytes, and this read succeeds; the 2000
    // characters of "Big" are refused as a whole, not cut to fit.
    seed("Software/Zerith/S", "Fit", "REG_SZ\n" + std::string(1023, 'y') + "\n");
    EXPECT_EQ(vendor_reg_get_hkcu("S", "Fit", out), 1);
    EXPECT_EQ(std::strlen(out), 1023u);
}

TEST_F(RegistryTest, SettingsAndTheRegressionRedirection) {
    char out[16];
    EXPECT_EQ(regtest_active(), 0);
    EXPECT_STREQ(regtest_key_name("Prefs"), "Prefs");
    EXPECT_EQ(reg_setting_set("Prefs", "Color", "blue"), 1);
    // "blue" needs five bytes with its terminator, so a size of 5 is the smallest that works. With
    // 4 the call fails and leaves the buffer as it was, unlike vendor_reg_get_hkcu, which empties
    // it on failure.
    EXPECT_EQ(reg_setting_get("Prefs", "Color", out, 5), 1);
    EXPECT_STREQ(out, "blue");
    std::strcpy(out, "keep");
    EXPECT_EQ(reg_setting_get("Prefs", "Color", out, 4), 0);  // no room for the terminator
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(reg_setting_delete("Prefs", "Color"), 1);
    EXPECT_EQ(reg_setting_get("Prefs", "Color", out, sizeof out), 0);

    // The run mode is state of the process, so the old one is kept and put back at the end.
    // Otherwise later tests in this binary would run redirected.
    const int previous = set_run_mode(9129);
    ASSERT_EQ(regtest_active(), 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Rebuilds the expected key name independently: the working folder as a Windows path, its last
    // 32 characters, each '\' turned into a blank. A tail of "\build\tests" becomes " build
    // tests". The blanks matter because a '\' would split the name into nested keys.
    std::string tail = winshim::toWindowsPath(cwd);
    if (tail.size() > 32)
        tail = tail.substr(tail.size() - 32);
    for (char& c : tail)
        if (c == '\\')
            c = ' ';
    EXPECT_EQ(std::string(regtest_key_name("Prefs")), "regtest\\" + tail);
    EXPECT_EQ(reg_setting_set("Prefs", "Size", "9"), 1);
    EXPECT_EQ(reg_setting_get("Other", "Size", out, sizeof out), 1);  // one key for all
    EXPECT_STREQ(out, "9");
    // Reads past the settings functions to show where the value went: below the vendor key, under
    // the redirected name. The delete through "Third" then succeeds for the same reason as the
    // read through "Other".
    char direct[REG_VALUE_BUFFER];
    EXPECT_EQ(vendor_reg_get_hkcu(("regtest\\" + tail).c_str(), "Size", direct), 1);
    EXPECT_EQ(reg_setting_delete("Third", "Size"), 1);
    set_run_mode(previous);
}

TEST_F(RegistryTest, UserPathGainsAFolderOnce) {
    char out[REG_VALUE_BUFFER];
    // The rows build on each other, since "Path" is carried from one step to the next; moving or
    // removing a row changes what the later ones must expect.
    struct Step {
        const char* add;
        const char* path;  // "Path" afterwards
    } steps[] = {
        {"C:\\tools2", "C:\\tools2"},             // no old value: just the folder
        {"C:\\tools", "C:\\tools2;C:\\tools"},    // not a substring test
        {"c:\\Tools\\", "C:\\tools2;C:\\tools"},  // case and trailing '\' ignored
        {"", "C:\\tools2;C:\\tools"},             // empty: nothing to add
        {"D:\\bin", "C:\\tools2;C:\\tools;D:\\bin"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.add);
        // The answer is 1 even when the folder was already there, so it means that the path is in
        // order, not that it was changed.
        EXPECT_EQ(add_to_user_path(s.add), 1);
        ASSERT_EQ(reg_get_string(HKEY_CURRENT_USER, "Environment", "Path", out), 1);
        EXPECT_STREQ(out, s.path);
    }
    EXPECT_EQ(storeFile("Environment", "Path"), "REG_SZ\nC:\\tools2;C:\\tools;D:\\bin\n");
}

TEST_F(RegistryTest, RunPolicyIgnoresCase) {
    const std::string policy = "Software/Microsoft/Windows/CurrentVersion/Policies/Explorer/";
    EXPECT_EQ(cmd_exe_allowed(), 1);
    // DisallowRun is a list of forbidden programs. Its entry is in capitals, and still matches.
    seed(policy + "DisallowRun", "1", "REG_SZ\nCMD.EXE\n");
    EXPECT_EQ(cmd_exe_allowed(), 0);
    // RestrictRun works the other way: once it has entries, a program must be listed to run. With
    // notepad.exe alone, cmd.exe is refused; adding "Cmd.exe" allows it although DisallowRun still
    // names it.
    seed(policy + "RestrictRun", "1", "REG_SZ\nnotepad.exe\n");
    EXPECT_EQ(cmd_exe_allowed(), 0);
    seed(policy + "RestrictRun", "2", "REG_SZ\nCmd.exe\n");
    seed(policy + "RestrictRun", "3", "REG_DWORD\n1\n");
    EXPECT_EQ(cmd_exe_allowed(), 1);  // whatever DisallowRun holds

    char** list = nullptr;
    // Three values were seeded under RestrictRun, but the REG_DWORD one is skipped, which leaves
    // two strings.
    EXPECT_EQ(get_restrict_run_list(&list), 2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(xar_count(list), 2);
    // free_string_list prints a line for each string it frees, so capturing has to begin before
    // the call. It takes the address of the list in order to set the caller's pointer to null.
    cttest::CapturedOutput out;
    free_string_list(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(out.take(), "free (notepad.exe)\nfree (Cmd.exe)\n");
    EXPECT_EQ(reg_enum_string_values("Software\\Nothing", &list), 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(RegistryTest, ServiceStateTransitions) {
    // Starts at a value that is neither expected state, so the 0 after the failed query must have
    // been written by the call.
    unsigned long state = 7;
    EXPECT_EQ(service_exists("DemoSvc"), 0);
    EXPECT_EQ(service_is_running("DemoSvc"), 0);
    EXPECT_EQ(service_get_state("DemoSvc", &state), 0);
    EXPECT_EQ(state, 0u);
    // Start and stop answer 1 for a service that does not exist, and also when they succeed
    // further down. Their answer does not tell the two apart, which is why the test asks
    // service_is_running and service_get_state after each change.
    EXPECT_EQ(service_start("DemoSvc"), 1);  // cannot be opened
    EXPECT_EQ(service_stop("DemoSvc"), 1);
    EXPECT_EQ(service_remove("DemoSvc"), 0);
    EXPECT_EQ(service_create("DemoSvc", "C:\\svc\\demo.exe"), 1);
    EXPECT_EQ(service_exists("DemoSvc"), 1);
    EXPECT_EQ(service_is_running("DemoSvc"), 0);
    EXPECT_EQ(service_get_state("DemoSvc", &state), 1);
    EXPECT_EQ(state, SERVICE_STOPPED);
    EXPECT_EQ(service_start("DemoSvc"), 1);
    EXPECT_EQ(service_is_running("DemoSvc"), 1);
    EXPECT_EQ(service_get_state("DemoSvc", &state), 1);
    EXPECT_EQ(state, SERVICE_RUNNING);
    EXPECT_EQ(service_stop("DemoSvc"), 1);
    EXPECT_EQ(service_is_running("DemoSvc"), 0);
    EXPECT_EQ(service_remove("DemoSvc"), 1);
    EXPECT_EQ(service_exists("DemoSvc"), 0);
}

TEST(HandleIo, PipeReadsWritesAndWaits) {
    HANDLE ends[2] = {};
    ASSERT_EQ(create_pipe(ends), 0);
    EXPECT_EQ(nt_pipe_has_data(ends[0]), 0);
    // Size and count work as in fwrite: three items of two bytes put six bytes in the pipe, and
    // the answer counts items. The two reads below take "ab" and then "cdef", so nothing is lost
    // or reordered between them.
    EXPECT_EQ(nt_write("abcdef", 2, 3, ends[1]), 3);
    EXPECT_EQ(nt_pipe_has_data(ends[0]), 1);
    char buffer[8] = {};
    int bytes = 0;
    EXPECT_EQ(nt_pipe_read_1(buffer, 1, 2, ends[0], &bytes), 2);
    EXPECT_EQ(bytes, 2);
    EXPECT_EQ(nt_pipe_read(buffer, 2, 2, ends[0]), 2);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    // These two bytes stay in the pipe. The zero-sized reads below thus answer 0 with data
    // waiting, not because the pipe is empty.
    EXPECT_EQ(nt_write_bytes("xy", 1, 2, ends[1], &bytes), 2);
    EXPECT_EQ(bytes, 2);
    // A size or count of zero is answered differently by each function: nt_pipe_read and
    // nt_write_bytes give 0, nt_write gives -1.
    struct Edge {
        int size, count;
        int read, write, writeBytes;
    } edges[] = {{0, 1, 0, -1, 0}, {1, 0, 0, -1, 0}};
    for (const Edge& e : edges) {
        EXPECT_EQ(nt_pipe_read(buffer, e.size, e.count, ends[0]), e.read);
        EXPECT_EQ(nt_write("a", e.size, e.count, ends[1]), e.write);
        EXPECT_EQ(nt_write_bytes("a", e.size, e.count, ends[1], &bytes), e.writeBytes);
    }
    EXPECT_EQ(nt_pipe_read(buffer, 1, 1, INVALID_HANDLE_VALUE), -1);
    EXPECT_EQ(nt_pipe_read(nullptr, 1, 1, ends[0]), -1);
    EXPECT_EQ(nt_write("a", 1, 1, nullptr), -1);
    EXPECT_EQ(nt_seek(INVALID_HANDLE_VALUE, 0, 0), -1);
    EXPECT_EQ(nt_flush(ends[1]), 0);
    CloseHandle(ends[0]);
    CloseHandle(ends[1]);

    // An auto-reset event that starts unsignalled. The first wait has a limit of 0 and returns at
    // once with 0, the answer for a timeout; the second finds the event set and answers 1.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(nt_wait(event, 0), 0);
    SetEvent(event);
    EXPECT_EQ(nt_wait(event, 10000), 1);  // wakes at once
    CloseHandle(event);
}

TEST(HandleIo, FileSeekAndTell) {
    cttest::TempDir dir;
    const std::string name = dir.file("f");
    HANDLE file = uCreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(nt_write("0123456789", 1, 10, file), 10);
    EXPECT_EQ(nt_tell(file), 10);
    // The last argument picks the origin as in fseek: 0 the start, 1 the current position, 2 the
    // end. From 3, two onward gives 5; one before the end of ten bytes gives 9.
    EXPECT_EQ(nt_seek(file, 3, 0), 0);
    EXPECT_EQ(nt_tell(file), 3);
    EXPECT_EQ(nt_seek(file, 2, 1), 0);
    EXPECT_EQ(nt_tell(file), 5);
    EXPECT_EQ(nt_seek(file, -1, 2), 0);
    EXPECT_EQ(nt_tell(file), 9);
    EXPECT_EQ(nt_seek(file, 0, 7), 0);  // other values do nothing
    EXPECT_EQ(nt_tell(file), 9);
    char c = 0;
    // Despite its name the function reads ordinary files too, and from the position the seeks
    // left: offset 9 holds '9'.
    EXPECT_EQ(nt_pipe_read(&c, 1, 1, file), 1);
    EXPECT_EQ(c, '9');
    CloseHandle(file);
}

// ---------------------------------------------------------------- port map

class PortMap : public RegistryTest {};

TEST_F(PortMap, RegisterLookUpUnregister) {
    EXPECT_EQ(portmap_lookup(100, 1, 6), 0);
    EXPECT_EQ(portmap_register(100, 1, 6, 4000), 1);
    // Registered with protocol 6 but found with 17 as well. The stored name "rpc:100:1" holds the
    // program and the version, not the protocol.
    EXPECT_EQ(portmap_lookup(100, 1, 17), 4000);
    EXPECT_EQ(portmap_register(100, 1, 6, 4001), 0);  // live: left alone
    EXPECT_EQ(portmap_lookup(100, 1, 6), 4000);
    // Port 4000 is 0xfa0, written as eight hexadecimal digits. A second entry, filed under the
    // program number alone, carries the same port.
    EXPECT_EQ(storeFile("Software/Zerith/volatile_portmap", "rpc:100:1"),
              "REG_DWORD\n0x00000fa0\n");
    EXPECT_EQ(storeFile("Software/Zerith/pmap_mutex_list", "100"), "REG_DWORD\n0x00000fa0\n");
    // Owner-only keys: no access list was handed to the store.
    EXPECT_TRUE(winshim::registryKeySecurityCalls().empty());
    struct stat st {};
    ASSERT_EQ(
        stat((mRegistry.path() + "/HKEY_CURRENT_USER/Software/Zerith/volatile_portmap").c_str(),
             &st),
        0);
    // Masks the permission bits of group and others; any one of them set would open the key's
    // folder to other users.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(portmap_unregister(100, 1), 1);
    EXPECT_EQ(portmap_lookup(100, 1, 6), 0);
    EXPECT_EQ(portmap_unregister(100, 1), 0);
}

TEST_F(PortMap, NonNumbersAndAMissingRootAreErrorAnswers) {
    // The text "4000" looks like a port, but its type is a string, and the lookup does not convert
    // it.
    seed("Software/Zerith/volatile_portmap", "rpc:7:1", "REG_SZ\n4000\n");
    EXPECT_EQ(portmap_lookup(7, 1, 6), 0);
    // A store that cannot be written: the root test fails, reported, no crash.
    cttest::TempDir other;
    // A plain file stands where the store folder should be, so no key can be created below it.
    // Unlike a read-only folder, this also holds when the tests run as root.
    const std::string file = other.file("not-a-folder");
    cttest::writeFile(file, "x");
    winshim::setEnvironment("MHVX_REGISTRY_DIR", file.c_str());
    cttest::CapturedOutput out;
    EXPECT_EQ(get_portmap_root(KEY_READ), nullptr);  // another access: tested again
    EXPECT_EQ(portmap_register(8, 1, 6, 1), 0);
    EXPECT_EQ(portmap_lookup(8, 1, 6), 0);
    EXPECT_NE(out.take().find("Can not use registry for rpc mapping. portmapper must run\n"),
              std::string::npos);
    winshim::setEnvironment("MHVX_REGISTRY_DIR", mRegistry.path().c_str());
    // With the real store back, the root is found again, so the earlier failure does not stick for
    // the life of the process.
    EXPECT_EQ(get_portmap_root(KEY_ALL_ACCESS), HKEY_CURRENT_USER);
}

// A registrant in a process of its own; its answer line.
struct Registrant {
    // Stays -1 when the pipes or the process could not be made; the tests check it before they use
    // a registrant they mean to kill.
    pid_t pid = -1;
    // Write end of the child's standard input. Holding it open keeps the child alive, and closing
    // it is how end() lets the child finish.
    int toChild = -1;
    std::string answer;
    // Returns after the child has sent its answer line or closed its output, so the registration
    // has been decided by the time the test goes on.
    Registrant(int program, int port) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        winshim::StartOptions options;
        options.stdIn = in[0];
        options.stdOut = out[1];
        // Without this, a child started later would inherit our end of an earlier child's pipe.
        // "second" is started while "live" runs; a copy held there could keep "live" from seeing
        // its input close.
        options.inheritDescriptors = false;
        const bool ok = winshim::startProcess(
            PORTMAP_REGISTRANT_PATH,
            {PORTMAP_REGISTRANT_PATH, std::to_string(program), "1", std::to_string(port)}, options,
            pid);
        // The child's ends must be closed here too. While this process held out[1], the read loop
        // below would wait forever for a child that died without sending a newline.
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        if (!ok) {
            pid = -1;
            close(out[0]);
            return;
        }
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            answer.push_back(c);
        close(out[0]);
    }
    // SIGKILL cannot be caught, so the child has no chance to unregister and its entry stays
    // behind. Waiting for it makes sure the process is really gone before the caller tries to take
    // the entry over.
    int kill() {
        ::kill(pid, SIGKILL);
        int code = 0;
        winshim::waitChild(pid, -1, &code);
        close(toChild);
        return code;
    }
    int end() {
        // Must come before the wait: the child waits for its input to close, and waiting for it
        // first would block both sides.
        close(toChild);
        // Starts at -1 so that a wait that stores nothing is not mistaken for the exit status 0
        // the tests expect.
        int code = -1;
        winshim::waitChild(pid, -1, &code);
        return code;
    }
};

TEST_F(PortMap, AcrossProcessesALiveEntryStaysADeadOneIsTakenOver) {
    Registrant live(200, 5000);
    ASSERT_GT(live.pid, 0);
    EXPECT_EQ(live.answer, "1");
    EXPECT_EQ(portmap_lookup(200, 1, 6), 5000);
    EXPECT_EQ(portmap_register(200, 1, 6, 5001), 0);
    EXPECT_EQ(portmap_lookup(200, 1, 6), 5000);
    // The refusal also holds between two foreign processes: this child answers "0" because "live"
    // still holds program 200, and then ends normally.
    Registrant second(200, 5002);
    EXPECT_EQ(second.answer, "0");
    EXPECT_EQ(second.end(), 0);

    Registrant doomed(300, 6000);
    ASSERT_GT(doomed.pid, 0);
    EXPECT_EQ(doomed.answer, "1");
    EXPECT_EQ(portmap_register(300, 1, 6, 6001), 0);
    doomed.kill();
    EXPECT_EQ(portmap_register(300, 1, 6, 6001), 1);  // its registrant is gone
    EXPECT_EQ(portmap_lookup(300, 1, 6), 6001);
    EXPECT_EQ(portmap_register(300, 1, 6, 6002), 0);  // now we hold it
    EXPECT_EQ(portmap_unregister(300, 1), 1);

    EXPECT_EQ(live.end(), 0);  // ended without unregistering: the entry is dead now
    EXPECT_EQ(portmap_register(200, 1, 6, 5003), 1);
    EXPECT_EQ(portmap_lookup(200, 1, 6), 5003);
    EXPECT_EQ(portmap_unregister(200, 1), 1);
}

TEST_F(PortMap, CommMessageProgram) {
    char out[REG_VALUE_BUFFER];
    EXPECT_EQ(get_comm_msg_exe(2, out), 0);
    // The setter takes no version and stores under CommVersion2, so version 2 finds the program
    // and version 3 does not. The blank in the path must survive the round trip.
    EXPECT_EQ(set_comm_msg_exe("C:\\kdx\\comm msg.exe"), 1);
    EXPECT_EQ(get_comm_msg_exe(2, out), 1);
    EXPECT_STREQ(out, "C:\\kdx\\comm msg.exe");
    EXPECT_EQ(get_comm_msg_exe(3, out), 0);
    EXPECT_EQ(storeFile("Software/Zerith/KDX_COMM_MSG_EXE/CommVersion2", "FileName"),
              "REG_EXPAND_SZ\nC:\\kdx\\comm msg.exe\n");
    EXPECT_EQ(delete_comm_msg_exe(), 1);
    EXPECT_EQ(get_comm_msg_exe(2, out), 0);
}

}  // namespace
