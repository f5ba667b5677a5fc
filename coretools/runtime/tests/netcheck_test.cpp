// Raw printing through the stand-in's spooler (bytes exact, a failing call at
// each step), the alarm emulation, and the network check's bits from the
// stand-in's host name, services and registry values.

#include "coretools/netcheck.h"

#include "coretools/regsettings.h"

#include "ct_reports.h"
#include "ct_testutil.h"

#include "btk/uwin.h"
#include "winshim/env.h"
#include "winshim/registry.h"
#include "winshim/services.h"
#include "winshim/syscall.h"
#include "winshim/sysinfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12's false warning on string operator+

namespace {

// Gives each test its own registry and runtime directory through two environment variables, so
// that keys, printers and services from one test do not show up in the next. The directories are
// members and therefore exist before SetUp reads their paths.
class StoreTest : public testing::Test {
protected:
    void SetUp() override {
        winshim::setEnvironment("MHVX_REGISTRY_DIR", mRegistry.path().c_str());
        winshim::setEnvironment("MHVX_RUNTIME_DIR", mRuntime.path().c_str());
        // Access for the owner only, whatever mode the directory was created with.
        chmod(mRuntime.path().c_str(), 0700);
    }
    // Undoes process-wide settings even when an ASSERT has ended the test early. The simulated
    // printer failure and OLD_NETWORK_CHECKS are set by single tests but cleared here for all of
    // them.
    void TearDown() override {
        winshim::setPrinterFailure(nullptr);
        winshim::unsetEnvironment("MHVX_REGISTRY_DIR");
        winshim::unsetEnvironment("MHVX_RUNTIME_DIR");
        winshim::unsetEnvironment("OLD_NETWORK_CHECKS");
    }
    // A failed ASSERT leaves only this helper, so the calling test runs on without the value.
    void seedText(HKEY root, const char* key, const char* value, const char* text) {
        ASSERT_EQ(reg_set_string(root, key, value, text), 1);
    }
    // A printer exists for the spooler as soon as its key does; no values are needed. Call this
    // before opening the printer.
    void addPrinter(const std::string& name) {
        HKEY key = nullptr;
        const std::string path = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name;
        ASSERT_EQ(uRegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    cttest::TempDir mRegistry;
    cttest::TempDir mRuntime;
};

// ---------------------------------------------------------------- printing

using Printing = StoreTest;

TEST_F(Printing, DefaultPrinterFromTheProfile) {
    // The x shows that the name is emptied when the profile has no device value.
    char name[256] = "x";
    EXPECT_EQ(get_default_printer(name), 0);
    EXPECT_STREQ(name, "");
    const char* key = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
    // The name is the text up to the first comma, or all of it without one. The text none_found
    // counts as no printer. For the 256-byte buffer, 254 characters are accepted and 300 are
    // refused with an empty name. A null name in a row stands for the device text itself.
    struct Case {
        std::string device;
        int answer;
        const char* name;
    } cases[] = {{"Office printer,winspool,LPT1:", 1, "Office printer"},
                 {"Plain", 1, "Plain"},
                 {"none_found", 0, ""},
                 {std::string(254, 'p'), 1, nullptr},
                 {std::string(300, 'p'), 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.size());
        seedText(HKEY_CURRENT_USER, key, "device", c.device.c_str());
        EXPECT_EQ(get_default_printer(name), c.answer);
        EXPECT_EQ(std::string(name), c.name ? c.name : c.device.c_str());
    }
}

TEST_F(Printing, SpooledDocumentIsByteExact) {
    addPrinter("Lab Printer");
    HANDLE printer = nullptr;
    ASSERT_EQ(WIN32_open_printer("Lab Printer", "C:\\parts\\a b.prt", &printer), 1);
    ASSERT_NE(printer, nullptr);
    // All 256 byte values go through, so a changed line ending or a stop at a zero byte would show
    // up in the comparison.
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    // Two writes of 200 and 56 bytes have to join into one document, in order and with nothing
    // between them.
    EXPECT_EQ(WIN32_write_printer(&printer, bytes.data(), 200), 200);
    EXPECT_EQ(WIN32_write_printer(&printer, bytes.data() + 200, 56), 56);
    EXPECT_EQ(WIN32_close_printer(&printer), 1);
    // Closing resets the caller's handle, which is why the second close below finds nothing open
    // and still returns 1.
    EXPECT_EQ(printer, nullptr);
    EXPECT_EQ(cttest::readFile(winshim::lastSpoolFile("Lab Printer")), bytes);
    EXPECT_EQ(WIN32_close_printer(&printer), 1);  // nothing open

    // Reopening closes the handle still held.
    ASSERT_EQ(WIN32_open_printer("Lab Printer", "one", &printer), 1);
    ASSERT_EQ(WIN32_open_printer("Lab Printer", "two", &printer), 1);
    EXPECT_EQ(WIN32_close_printer(&printer), 1);
    // Names with separators stay names: an unknown printer, no file anywhere else.
    EXPECT_EQ(WIN32_open_printer("..\\..\\etc/x", "d", &printer), 0);
    EXPECT_EQ(printer, nullptr);
}

TEST_F(Printing, AFailingSpoolerCallAtEachStep) {
    addPrinter("P");
    cttest::ReportCapture reports;
    HANDLE printer = nullptr;
    // The handle is still null, so writing has to fail with -1 and a report.
    EXPECT_EQ(WIN32_write_printer(&printer, "x", 1), -1);
    EXPECT_TRUE(reports.reported("WIN32_write_printer", "Attempt to print w/o opening ptr"));
    // Each row names the spooler call that fails and the results expected from open, write and
    // close. If StartPagePrinter fails, open gives 0 and no handle, so the write gives -1 and the
    // close, with nothing to do, 1. If EndDocPrinter fails, 3 bytes are written and only the close
    // gives 0. A failing ClosePrinter does not change the result.
    struct Case {
        const char* failing;
        int open, write, close;
        const char* name;  // the report, or null
        const char* message;
    } cases[] = {
        {"OpenPrinter", 0, -1, 1, nullptr, nullptr},
        {"StartDocPrinter", 0, -1, 1, "WIN32_open_printer", "StartDocPrinter() failed"},
        {"StartPagePrinter", 0, -1, 1, nullptr, nullptr},
        {"WritePrinter", 1, -1, 1, "WIN32_write_printer", "WritePrinter() failed"},
        {"EndPagePrinter", 1, 3, 0, "WIN32_close_printer", "EndPagePrinter() failed"},
        {"EndDocPrinter", 1, 3, 0, nullptr, nullptr},
        {"ClosePrinter", 1, 3, 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // Throws away reports from the row before, so that the text checked below belongs to this
        // row.
        reports.take();
        // Set before the open and kept until the end of the row, because the failing step may come
        // in any of the three calls.
        winshim::setPrinterFailure(c.failing);
        EXPECT_EQ(WIN32_open_printer("P", "doc", &printer), c.open);
        EXPECT_EQ(printer == nullptr, c.open == 0);
        EXPECT_EQ(WIN32_write_printer(&printer, "abc", 3), c.write);
        EXPECT_EQ(WIN32_close_printer(&printer), c.close);
        // The handle is null even after a close that returned 0, so the next row starts with
        // nothing open.
        EXPECT_EQ(printer, nullptr);
        const std::string text = reports.take();
        if (c.name) {
            EXPECT_NE(text.find(std::string(c.name) + ":  " + c.message), std::string::npos)
                << text;
        }
        winshim::setPrinterFailure(nullptr);
    }
}

// ---------------------------------------------------------------- alarm emulation

std::mutex gAlarmMutex;
// Works with gAlarmMutex, which also guards the two values below: the handler runs on the alarm's
// thread while the test reads them on its own.
std::condition_variable gAlarmWake;
int gAlarmCalls = 0;
int gAlarmArgument = 0;

// Counts the call and stores its argument under the lock, then wakes the waiting test, so the test
// sees both values together.
void alarmHandler(int argument) {
    std::lock_guard<std::mutex> hold(gAlarmMutex);
    ++gAlarmCalls;
    gAlarmArgument = argument;
    gAlarmWake.notify_all();
}

TEST(AlarmEmulation, HandlerRunsAfterItsTimeUnlessCancelled) {
    // Passing null as the new action only reads the current one, which is compared again at the
    // end.
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGALRM, nullptr, &before), 0);
    // The answer is the handler just set, not the one before it as with the standard signal().
    EXPECT_EQ(signal_with_alarm(ALARM_SIGNAL, alarmHandler), alarmHandler);
    {
        std::lock_guard<std::mutex> hold(gAlarmMutex);
        gAlarmCalls = 0;
    }
    EXPECT_EQ(alarm_start(1), 0);
    EXPECT_EQ(alarm_pending(), 1);
    {
        // Wakes when the handler runs (the bound is for a broken alarm only).
        std::unique_lock<std::mutex> hold(gAlarmMutex);
        // The count is the wait condition, so a handler that ran before the wait began is not
        // missed. The wait releases the mutex meanwhile, without which the handler could not get
        // in.
        EXPECT_TRUE(gAlarmWake.wait_for(hold, std::chrono::seconds(8), [] { return gAlarmCalls; }));
        EXPECT_EQ(gAlarmCalls, 1);
        EXPECT_EQ(gAlarmArgument, ALARM_HANDLER_ARGUMENT);
    }
    // Cancelled: its thread is gone when alarm_cancel returns, so the handler can
    // no longer run.
    EXPECT_EQ(alarm_start(1), 0);
    alarm_cancel();
    EXPECT_EQ(alarm_pending(), 0);
    {
        std::lock_guard<std::mutex> hold(gAlarmMutex);
        // Still 1 from the first alarm; a call from the cancelled one would have made it 2.
        EXPECT_EQ(gAlarmCalls, 1);
    }
    // The capture has to start before the cancel, which prints its message because no alarm is
    // left.
    cttest::CapturedOutput out;
    alarm_cancel();
    EXPECT_EQ(out.take(), "No alarm to terminate.\n");
    // No real SIGALRM was installed.
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGALRM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // Takes the test's handler out again, so that no later alarm can call it.
    signal_with_alarm(ALARM_SIGNAL, SIG_DFL);
}

// ---------------------------------------------------------------- network check

// Host names the stand-in answers, one per call (the last repeats).
std::vector<std::string> gHostNames;
// Index of the next answer; bitsFor sets it back to 0 for each check.
std::size_t gHostCall = 0;

// Answers from gHostNames in turn: with two names the calls get the first, the second, and then
// the second again. The list must not be empty, since size() - 1 would wrap around.
int fakeGethostname(char* name, size_t n) {
    const std::string& host = gHostNames[std::min(gHostCall++, gHostNames.size() - 1)];
    if (host.size() + 1 > n) {
        // The name is cut to n bytes with no terminator, as gethostname may do for a name that is
        // too long, so a caller must not read the buffer as a string after this failure.
        std::memcpy(name, host.data(), n);
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(name, host.c_str(), host.size() + 1);
    return 0;
}

int failingSocket(int, int, int) {
    errno = EACCES;
    return -1;
}

// Starts from a state in which the plain check finds no fault: the workstation service exists and
// runs, so a test has to break something to get a bit.
class NetworkCheck : public StoreTest {
protected:
    void SetUp() override {
        // The base goes first, so that the service is created with the temporary directories
        // already in place.
        StoreTest::SetUp();
        service_create("LanmanWorkstation", "C:\\svc.exe");
        service_start("LanmanWorkstation");
    }
    // Runs one check with the given host names and collects the flags it leaves. The override ends
    // with the function.
    int bitsFor(std::vector<std::string> hosts) {
        gHostNames = std::move(hosts);
        gHostCall = 0;
        winshim::sys::ScopedOverride o("gethostname", &fakeGethostname);
        const int answer = check_network_configuration();
        int bits = 0;
        // Tries the nine single bits from 1 to 256, since the flags can only be tested and not
        // read out.
        for (int bit = 1; bit <= 256; bit <<= 1)
            if (network_flags_test(bit))
                bits |= bit;
        // The check must answer 1 exactly when it has set no flag.
        EXPECT_EQ(answer, bits == 0 ? 1 : 0);
        return bits;
    }
};

TEST_F(NetworkCheck, BitsFromTheHostName) {
    // The names are compared without the domain and without regard to case, so pc-01.example.com
    // matches PC-01. A single entry answers both questions alike. An underscore is allowed and a
    // plus sign is not, and a name of 40 characters cannot be read.
    struct Case {
        std::vector<std::string> hosts;  // host name, then computer name
        int bits;
    } cases[] = {
        {{"pc-01.example.com", "PC-01"}, 0},           {{"pc_2"}, 0},
        {{"pc-01", "PC-02"}, NET_NAME_MISMATCH},       {{"pc+1"}, NET_NAME_BAD_CHAR},
        {{std::string(40, 'h')}, NET_NAME_UNREADABLE},
    };
    // Each row expects its own bits alone, so a check has to start from cleared flags.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts[0]);
        EXPECT_EQ(bitsFor(c.hosts), c.bits);
    }
    // Setting 0 clears the flags, while another value is added to those already set. The test
    // needs all the bits it is asked for, so NET_SOCKETS together with the unset bit 1 gives 0.
    network_flags_set(0);
    EXPECT_EQ(network_flags_test(NET_SOCKETS), 0);
    network_flags_set(NET_SOCKETS);
    network_flags_set(NET_NAME_MISMATCH);
    EXPECT_EQ(network_flags_test(NET_SOCKETS | NET_NAME_MISMATCH), 1);
    EXPECT_EQ(network_flags_test(NET_SOCKETS | 1), 0);
    network_check_nothing();
}

TEST_F(NetworkCheck, ServicesSocketsAndTheOldChecks) {
    service_stop("LanmanWorkstation");
    EXPECT_EQ(bitsFor({"pc"}), NET_SERVICE_STOPPED);
    service_start("LanmanWorkstation");

    winshim::setWSAStartupFailure(10091);
    // The plus sign would add NET_NAME_BAD_CHAR if the check went on after the failed startup.
    EXPECT_EQ(bitsFor({"pc+"}), NET_SOCKETS);  // at once: nothing else checked
    winshim::setWSAStartupFailure(0);
    {
        winshim::sys::ScopedOverride o("socket", &failingSocket);
        EXPECT_EQ(bitsFor({"pc"}), NET_SOCKETS);
    }

    // Turns on further checks. Without it, the missing gateway and services raised no bits above.
    winshim::setEnvironment("OLD_NETWORK_CHECKS", "1");
    auto previous = winshim::setResolver([](const std::string&, winshim::HostAddresses& out) {
        out.canonicalName = "pc";
        out.addresses = {{0, 0, 0, 0}};
        return true;
    });
    const char* linkage = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage";
    // Bind names the adapter, and the check looks up the gateway under that adapter's own key, so
    // NetCard1 has to be the same in both paths.
    seedText(HKEY_LOCAL_MACHINE, linkage, "Bind", "\\Device\\NetCard1");
    seedText(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\NetCard1\\Parameters\\Tcpip",
             "DefaultGateway", "");
    HKEY key = nullptr;
    ASSERT_EQ(
        uRegCreateKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\NetBIOS\\Linkage",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const BYTE lana[] = {2, 0};
    ASSERT_EQ(uRegSetValueEx(key, "LanaMap", 0, REG_BINARY, lana, sizeof lana), ERROR_SUCCESS);
    RegCloseKey(key);
    // NET_SERVICE_STOPPED is expected although LanmanWorkstation runs, because LanmanServer has
    // not been created yet.
    EXPECT_EQ(bitsFor({"pc"}), NET_HOST_UNRESOLVED | NET_NO_GATEWAY | NET_SERVICE_STOPPED |
                                   NET_LANA_MAP | NET_LMHOSTS_STOPPED);
    // Everything in order.
    winshim::setResolver([](const std::string&, winshim::HostAddresses& out) {
        out.canonicalName = "pc";
        out.addresses = {{127, 0, 0, 1}};
        return true;
    });
    seedText(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\NetCard1\\Parameters\\Tcpip",
             "DefaultGateway", "10.0.0.1");
    // Only the first byte differs from the pair above, and NET_LANA_MAP has to go away with it.
    const BYTE good[] = {1, 0};
    ASSERT_EQ(uRegOpenKey(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Services\\NetBIOS\\Linkage", &key),
              ERROR_SUCCESS);
    ASSERT_EQ(uRegSetValueEx(key, "LanaMap", 0, REG_BINARY, good, sizeof good), ERROR_SUCCESS);
    RegCloseKey(key);
    // These two services were missing before; once they run, the last two service bits have to
    // clear.
    for (const char* service : {"LanmanServer", "LmHosts"}) {
        service_create(service, "C:\\svc.exe");
        service_start(service);
    }
    EXPECT_EQ(bitsFor({"pc"}), 0);
    winshim::setResolver(previous);
}

TEST(ComputerName, RawNameOfTheStandIn) {
    char name[64];
    EXPECT_NE(get_computer_name_raw(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    // A null buffer or a size of zero is refused with 0.
    EXPECT_EQ(get_computer_name_raw(nullptr, 4), 0);
    EXPECT_EQ(get_computer_name_raw(name, 0), 0);
}

}  // namespace
