// Printing: the print command's two forms and its limits, spooled bytes
// exact through the print manager, and a print program started once with
// the file name's blanks, quotes, "&" and "|" left to the argument split.

#include "coretools/printfile.h"

#include "coretools/regsettings.h"

#include "ct_testutil.h"

#include "btk/uwin.h"
#include "winshim/cmdline.h"
#include "winshim/env.h"
#include "winshim/process.h"
#include "winshim/registry.h"
#include "winshim/services.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Printing is tested in its two steps. printer_command checks the user's setting and turns it into
// a format, the caller puts the file name in, and print_file_command either spools the file
// through the print manager or starts the program named. The fixture gives each test an empty
// registry and runtime folder through the environment, so printers and the default device exist
// only where a test adds them. Spool files and recorded command lines then show what was done.
class PrintFile : public testing::Test {
protected:
    // The folders have to be in place before a test touches the registry or a printer. Mode 0700
    // leaves the runtime folder to its owner alone.
    void SetUp() override {
        winshim::setEnvironment("MHVX_REGISTRY_DIR", mRegistry.path().c_str());
        winshim::setEnvironment("MHVX_RUNTIME_DIR", mRuntime.path().c_str());
        chmod(mRuntime.path().c_str(), 0700);
    }
    // The printer failure and the process recording are switches of the whole process, so they are
    // undone here even when a test stops early.
    void TearDown() override {
        winshim::setPrinterFailure(nullptr);
        winshim::setProcessRecording(false);
        winshim::clearRecordedCommandLines();
        winshim::unsetEnvironment("MHVX_REGISTRY_DIR");
        winshim::unsetEnvironment("MHVX_RUNTIME_DIR");
    }
    // A printer is known by its key under Printers; the key needs no values and can be closed at
    // once.
    void addPrinter(const std::string& name) {
        HKEY key = nullptr;
        const std::string path = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name;
        ASSERT_EQ(uRegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The device text is a comma-separated list with the printer's name first. "Office
    // printer,winspool,LPT1:" therefore yields "Office printer".
    void setDefaultPrinter(const std::string& device) {
        ASSERT_EQ(reg_set_string(HKEY_CURRENT_USER,
                                 "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
                                 "device", device.c_str()),
                  1);
    }
    // printer_command's answer for a command, or "<refused>".
    static std::string made(std::string command) {
        // printer_command takes a writable string, so it gets a copy with its own terminating
        // zero.
        std::vector<char> text(command.begin(), command.end());
        text.push_back(0);
        char* out = nullptr;
        if (!printer_command(text.data(), &out))
            return "<refused>";
        return out;
    }
    cttest::TempDir mRegistry;
    cttest::TempDir mRuntime;
    cttest::TempDir mFiles;
};

// A print manager name given in the setting is put in upper case, while the default printer's name
// keeps its spelling. The limit is 255 bytes for the command made: 22 for the keyword and its
// blank, 1 for "!", 228 for the name and 4 for "! %s" make exactly 255, and one more letter is
// refused.
TEST_F(PrintFile, CommandFormsByTable) {
    setDefaultPrinter("Office printer,winspool,LPT1:");
    struct Row {
        std::string command;
        std::string made;
    } rows[] = {
        {"lpr -P x %S", "lpr -P x %s"},
        {"lpr %s", "lpr %s"},
        {"lpr %d %S", "lpr %d %S"},  // only the first "%" counts
        {"windows_print_manager default", "WINDOWS_PRINT_MANAGER !Office printer! %s"},
        {"WINDOWS_PRINT_MANAGER", "WINDOWS_PRINT_MANAGER !Office printer! %s"},
        {"WINDOWS_PRINT_MANAGER    ", "WINDOWS_PRINT_MANAGER !Office printer! %s"},
        {"Windows_Print_Manager   lab one", "WINDOWS_PRINT_MANAGER !LAB ONE! %s"},
        {"lpr " + std::string(251, 'x'), "lpr " + std::string(251, 'x')},  // 255 bytes
        {"lpr " + std::string(252, 'x'), "<refused>"},                     // 256 bytes
        {"WINDOWS_PRINT_MANAGER " + std::string(228, 'p'),
         "WINDOWS_PRINT_MANAGER !" + std::string(228, 'P') + "! %s"},  // 255 bytes made
        {"WINDOWS_PRINT_MANAGER " + std::string(229, 'p'), "<refused>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command.substr(0, 40));
        EXPECT_EQ(made(row.command), row.made);
    }
    EXPECT_EQ(printer_command(nullptr, nullptr), 0);
}

// The length limit holds for a name read from the registry too: 228 letters fit and 229 do not.
// The first check must run before a default is set, since it covers the missing value.
TEST_F(PrintFile, DefaultPrinterThatDoesNotFitOrIsMissingIsRefused) {
    EXPECT_EQ(made("WINDOWS_PRINT_MANAGER DEFAULT"), "<refused>");  // none set
    setDefaultPrinter(std::string(229, 'q') + ",winspool");
    EXPECT_EQ(made("WINDOWS_PRINT_MANAGER DEFAULT"), "<refused>");
    setDefaultPrinter(std::string(228, 'q') + ",winspool");
    EXPECT_EQ(made("WINDOWS_PRINT_MANAGER"),
              "WINDOWS_PRINT_MANAGER !" + std::string(228, 'q') + "! %s");
}

TEST_F(PrintFile, SpooledBytesAreExact) {
    addPrinter("LAB");
    std::string bytes;
    // The 17 extra bytes force a short last chunk after three full ones. Because 7 is odd, a full
    // run of 256 bytes holds every byte value, zero included, and i / 256 shifts each run against
    // the one before, so repeated or swapped pieces would show.
    for (int i = 0; i < 3 * PRINT_CHUNK_BYTES + 17; ++i)
        bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    const std::string file = mFiles.path() + "/drawing.prt";
    cttest::writeFile(file, bytes);
    char setting[] = "windows_print_manager lab";
    char* format = nullptr;
    ASSERT_EQ(printer_command(setting, &format), 1);
    char line[1024];
    // The format is now "WINDOWS_PRINT_MANAGER !LAB! %s"; the lower-case "lab" of the setting has
    // become the name of the printer added above.
    std::snprintf(line, sizeof line, format, file.c_str());
    EXPECT_EQ(print_file_command(line), 1);
    const std::string spooled = winshim::lastSpoolFile("LAB");
    ASSERT_FALSE(spooled.empty());
    EXPECT_EQ(cttest::readFile(spooled), bytes);

    // An empty file spools an empty document.
    cttest::writeFile(mFiles.path() + "/empty.prt", "");
    EXPECT_EQ(
        print_file_command(("WINDOWS_PRINT_MANAGER !LAB! " + mFiles.path() + "/empty.prt").c_str()),
        1);
    EXPECT_EQ(cttest::readFile(winshim::lastSpoolFile("LAB")), "");
}

// The printer and a.prt both exist, so each command fails for the one reason noted beside it.
TEST_F(PrintFile, PrintManagerFailuresAnswerZero) {
    addPrinter("LAB");
    const std::string file = mFiles.path() + "/a.prt";
    cttest::writeFile(file, "abc");
    const std::string cases[] = {
        "WINDOWS_PRINT_MANAGER",                          // nothing after the keyword
        "WINDOWS_PRINT_MANAGER LAB " + file,              // no "!"
        "WINDOWS_PRINT_MANAGER !LAB " + file,             // one "!"
        "WINDOWS_PRINT_MANAGER !LAB!",                    // no file name
        "WINDOWS_PRINT_MANAGER !NOPE! " + file,           // unknown printer
        "WINDOWS_PRINT_MANAGER !LAB! " + file + ".gone",  // missing file
        "WINDOWS_PRINT_MANAGER !" + std::string(300, 'p') + "! " + file,
    };
    for (const std::string& command : cases) {
        SCOPED_TRACE(command.substr(0, 60));
        EXPECT_EQ(print_file_command(command.c_str()), 0);
    }
    EXPECT_EQ(print_file_command(nullptr), 0);
    // The command is well formed and its printer and file exist, so the 0 comes from the failing
    // write.
    winshim::setPrinterFailure("WritePrinter");
    EXPECT_EQ(print_file_command(("WINDOWS_PRINT_MANAGER !LAB! " + file).c_str()), 0);
}

// The file name goes into the command line as it is. Blanks split "a b.prt" into two arguments
// unless the name brings its own quotes, and "&", "|" and ">" stay ordinary characters because no
// shell reads the line.
TEST_F(PrintFile, PrintProgramStartsOnceWithItsArgumentVector) {
    winshim::setProcessRecording(true);
    struct Row {
        std::string file;
        std::vector<std::string> argv;
    } rows[] = {
        {"plain.prt", {"printprog", "-x", "plain.prt"}},
        {"a b.prt", {"printprog", "-x", "a", "b.prt"}},
        {"\"a b.prt\"", {"printprog", "-x", "a b.prt"}},
        {"x&del y.prt", {"printprog", "-x", "x&del", "y.prt"}},
        {"x|more>out.txt", {"printprog", "-x", "x|more>out.txt"}},
        {"\"q\\\"uote&|.prt\"", {"printprog", "-x", "q\"uote&|.prt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // Cleared for each row, so that the count of one below speaks for this row alone.
        winshim::clearRecordedCommandLines();
        char setting[] = "printprog -x %S";
        char* format = nullptr;
        ASSERT_EQ(printer_command(setting, &format), 1);
        char line[512];
        std::snprintf(line, sizeof line, format, row.file.c_str());
        EXPECT_EQ(print_file_command(line), 1);
        const std::vector<std::string> started = winshim::recordedCommandLines();
        // This has to stop the test on a mismatch, because started[0] is read next.
        ASSERT_EQ(started.size(), 1u);
        std::vector<std::string> argv;
        ASSERT_TRUE(winshim::splitCommandLine(started[0], argv));
        EXPECT_EQ(argv, row.argv);
    }
}

}  // namespace
