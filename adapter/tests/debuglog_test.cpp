// Debug logs: the file name and line prefix under an injected clock, the
// roles, levels, replacing a target, two adapters in the same second, and
// the environment report.
#include <gtest/gtest.h>

#include <adapter/debuglog.h>
#include <adapter/texthelpers.h>
#include <coretools/dirvars.h>
#include <coretools/exit.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tempdir.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so a search for expected text fails in its
// own check. A test that a text is absent would pass, though, and needs another check that the
// file exists.
std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Maps drive L: to a temporary folder and fixes the clock, so the Windows-style log paths end up
// under mRoot with a file name known in advance. The holder is one shared instance, so it is reset
// before and after each test.
class DebugLogs : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MHVX_DRIVE_L", mRoot.c_str(), 1);
        ::setenv("VC_LOG_DIR", "L:\\logs", 1);
        ::unsetenv("USE_Q7_DEBUG_LOGS");
        setDebugLogClock([] {
            std::tm t{};
            // tm counts years from 1900 and months from 0: 124 and 2 mean March 2024, which gives
            // "2024_03_05-14_07_09" in the file name.
            t.tm_year = 2024 - 1900;
            t.tm_mon = 2;
            t.tm_mday = 5;
            t.tm_hour = 14;
            t.tm_min = 7;
            t.tm_sec = 9;
            return t;
        });
        DebugLogHolder::instance().reset();
    }
    void TearDown() override {
        // The target goes first, while the clock and the drive setting it was made under are still
        // in place.
        DebugLogHolder::instance().reset();
        setDebugLogClock(nullptr);
        ::unsetenv("VC_LOG_DIR");
        ::unsetenv("MHVX_DRIVE_L");
    }
    TempDir mTemp;
    // Members are initialised in the order they are declared, so the temporary folder must stay
    // above the path taken from it.
    fs::path mRoot = mTemp.path();
    const char* kName = "ug_3_2024_03_05-14_07_09_debug.log";
};

}  // namespace

TEST_F(DebugLogs, APlainFileNamedByTheClockWithThePrefixedLines) {
    ::setenv("USE_Q7_DEBUG_LOGS", "true", 1);
    debugLogPath("ug", DebugLogCadClient);
    DebugLogHolder& h = DebugLogHolder::instance();
    // The holder reports the name as it was built, with drive and backslashes, while the file
    // itself is found below the mapped folder.
    EXPECT_STREQ(h.getFileName(), (std::string("L:\\logs\\cadclnt\\") + kName).c_str());
    h.log(3, "kept %d", 3);
    // The limit is inclusive: level 3 is kept and level 4 dropped, without leaving an empty line.
    h.log(4, "dropped");
    h.log(0, "kept %s", "too");
    const std::string text = readAll(mRoot / "logs/cadclnt" / kName);
    const std::string tid = std::to_string(::gettid());
    EXPECT_EQ(text, "03/05/2024 14:07:09 [Thread:" + tid +
                        "]: kept 3\n03/05/2024 14:07:09 [Thread:" + tid + "]: kept too\n");
}

TEST_F(DebugLogs, RolesDecideWhetherAFileIsWritten) {
    // No folder: nothing installed, nothing written.
    ::unsetenv("VC_LOG_DIR");
    debugLogPath("ug", DebugLogCadFileSync);
    EXPECT_EQ(DebugLogHolder::instance().getFileName(), nullptr);
    // With no target installed, logging must simply do nothing.
    DebugLogHolder::instance().log(0, "nowhere");
    ::setenv("VC_LOG_DIR", "L:\\logs", 1);
    // Role 1 without the plain switch swallows the lines.
    debugLogPath("ug", DebugLogCadClient);
    DebugLogHolder::instance().log(0, "swallowed");
    EXPECT_FALSE(fs::exists(mRoot / "logs/cadclnt" / kName));
    // Drops the swallowing target, so the next role starts from an empty holder.
    DebugLogHolder::instance().reset();
    // Role 2 writes a plain file whatever the switch says.
    debugLogPath("ug", DebugLogCadFileSync);
    DebugLogHolder::instance().log(1, "synced");
    EXPECT_NE(readAll(mRoot / "logs/cadfilesync" / kName).find("]: synced\n"), std::string::npos);
}

TEST_F(DebugLogs, ReplacingTargetsAndTwoAdaptersInOneSecond) {
    DebugLogHolder& h = DebugLogHolder::instance();
    // A null target is refused with false and nothing is installed.
    EXPECT_FALSE(h.setLog(nullptr));
    EXPECT_TRUE(h.setLog(new DebugLog("L:\\a\\one.log", 3, 0)));
    h.log(1, "first");
    // The same path: the first target stays.
    EXPECT_TRUE(h.setLog(new DebugLog("L:\\a\\one.log", 3, 0)));
    h.log(1, "second");
    EXPECT_NE(readAll(mRoot / "a/one.log").find("second"), std::string::npos);
    // Another path: the first file is closed, the new one started.
    EXPECT_TRUE(h.setLog(new DebugLog("L:\\a\\two.log", 3, 0)));
    h.log(1, "third");
    // A line absent from the old file and present in the new one shows that the switch was
    // complete and nothing is written twice.
    EXPECT_EQ(readAll(mRoot / "a/one.log").find("third"), std::string::npos);
    EXPECT_NE(readAll(mRoot / "a/two.log").find("third"), std::string::npos);
    // Closed and opened again: the target starts its own file anew.
    h.close();
    // Logging after close opens the file again by itself and cuts it, so "third" is gone.
    h.log(1, "fourth");
    EXPECT_EQ(readAll(mRoot / "a/two.log").find("third"), std::string::npos);

    // A second adapter in the same second does not wipe the first one's file.
    DebugLog other("L:\\a\\two.log", 3, 0);
    // The holder's own target still has this path, so the second log has to step aside to
    // "two_2.log" and leave "fourth" where it is.
    DebugLogHolder::instance().logTo(&other, 1, "other adapter");
    EXPECT_NE(readAll(mRoot / "a/two.log").find("fourth"), std::string::npos);
    EXPECT_STREQ(other.getFileName(), "L:\\a\\two_2.log");
    EXPECT_NE(readAll(mRoot / "a/two_2.log").find("other adapter"), std::string::npos);
}

TEST_F(DebugLogs, TheEnvironmentReport) {
    ::setenv("USE_Q7_DEBUG_LOGS", "T", 1);
    // Cleared so that the report doesn't depend on the machine running the test. Unset variables
    // are still listed, with nothing after the equals sign.
    for (const char* v : {"ZERITH_HVX_HOME", "ZERITH_WLD_ROOT", "ZERITH_BRT_ROOT",
                          "MHVX_ADAPTERS_PATH", "GLIMMAR_HOME", "ZIP_EXEC",
                          "CADADAPTER_WORKER_MODE", "ZERITH_LOG_ACTIVATE", "ZERITH_LOG_CONFIG"})
        ::unsetenv(v);
    debugLogPath("ug", DebugLogCadClient);
    mhvxHelper::printEnvironment("UG CadAdapter");
    const std::string text = readAll(mRoot / "logs/cadclnt" / kName);
    // Cuts the date and thread prefix, which differs with every run's thread id; only the first
    // line of the report carries one.
    const std::string body = text.substr(text.find("]: ") + 3);
    EXPECT_EQ(body,
              "mhvxHelper::printEnvironment: UG CadAdapter\nZERITH_HVX_HOME=\nZERITH_WLD_ROOT=\n"
              "ZERITH_BRT_ROOT=\nMHVX_ADAPTERS_PATH=\nVC_LOG_DIR=L:\\logs\nGLIMMAR_HOME=\n"
              "ZIP_EXEC=\nCADADAPTER_WORKER_MODE=\nZERITH_LOG_ACTIVATE=\nZERITH_LOG_CONFIG=\n");
}

namespace {

// onIdle raises twice, then sets the call's done flag on its third round.
class IdleAdapter : public AppAdapter_X12_i {
public:
    explicit IdleAdapter(mhvxHelper::CadAdapterCall& call)
        : AppAdapter_X12_i(nullptr), mCall(call) {}
    void onIdle() override {
        // Rounds 1 and 2 raise and round 3 sets the flag. The wait has to survive the exceptions,
        // or it would never reach the round that ends it.
        if (++rounds <= 2)
            xthrow(xrcunihandle<xthrowable>(new XAA_i(xstring("busy"), nullptr)));
        mCall.done = true;
    }
    int rounds = 0;

private:
    // Held by reference, so the call must outlive the adapter's last onIdle.
    mhvxHelper::CadAdapterCall& mCall;
};

}  // namespace

TEST_F(DebugLogs, TheWaitForACadAdapterCallPumpsUntilDone) {
    ::setenv("USE_Q7_DEBUG_LOGS", "t", 1);
    debugLogPath("ug", DebugLogCadClient);
    mhvxHelper::CadAdapterCall call;
    // The plain pointer is kept only to read the round count, while the call still holds the
    // handle.
    auto* adapter = new IdleAdapter(call);
    call.adapter = xrchandle<AppAdapter_X12>(adapter);
    mhvxHelper::waitForCadAdapterCall(call);
    EXPECT_TRUE(call.done);
    EXPECT_EQ(adapter->rounds, 3);
    const std::string text = readAll(mRoot / "logs/cadclnt" / kName);
    const std::string line =
        "mhvxHelper::waitForCadAdapterCall: caught unknown exception on adapter::onIdle()";
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line));  // reported once
}

TEST_F(DebugLogs, TheCatalogueOpensWithTheProductHome) {
    ::setenv("USE_Q7_DEBUG_LOGS", "t", 1);
    debugLogPath("ug", DebugLogCadClient);
    ::setenv("KDX_DIRECTORY", "/opt/product", 1);
    ::unsetenv("ZERITH_HVX_ROOT");
    initLocaleAndCatalogue();
    // The variable itself is rewritten with backslashes, so later readers of the environment see
    // the changed form.
    EXPECT_STREQ(std::getenv("KDX_DIRECTORY"), "\\opt\\product");
    // Null when the variable was never set; it is then compared as an empty text, which fails the
    // check without a crash.
    const wchar16* textDir = kdx_dirvar_get(u"KDX_TEXT_DIR");
    EXPECT_EQ(std::u16string(textDir ? textDir : u""), u"\\opt\\product/text/usascii");
    // The core's exit function is in place: a request to end the process
    // (the catalogue's own fatal points make one) is logged and refused.
    EXPECT_EQ(exit_with_status(4), 0);
    EXPECT_NE(readAll(mRoot / "logs/cadclnt" / kName)
                  .find("the core asked to end the process with status 4; the host keeps running"),
              std::string::npos);
}

namespace {

// The stamp is seconds times 1000 plus milliseconds: 5 and 42 give 5042. The 7 in the second clock
// shows that small values keep their place, 5007 and not 57.
TimeWithMilliseconds fiveSeconds42() { return {5, 42}; }
TimeWithMilliseconds fiveSeconds7() { return {5, 7}; }

}  // namespace

TEST_F(DebugLogs, EventRecordsNameTheStateAndAMillisecondStamp) {
    DebugLogHolder& h = DebugLogHolder::instance();
    h.setLog(new DebugLog("L:\\ev\\events.log", 2, 0));
    setMillisecondClock(&fiveSeconds42);
    h.logFixedSourceEvent(2, "open", "a.prt", "ok");
    // Empty and null names must not become states, so the current one is still "idle" after both.
    h.pushState("");
    h.pushState(nullptr);
    EXPECT_STREQ(h.currentState(), "idle");
    h.pushState("save");  // the fixture's clock: 5 March 2024 14:07:09
    // The time is added when the state is pushed and stays part of its name, so records of one
    // save can be told from those of another.
    EXPECT_STREQ(h.currentState(), "save 2024_03_05-14_07_09");
    setMillisecondClock(&fiveSeconds7);
    h.logEvent(1, "Host", "save", "b.prt", "done");
    h.logFixedSourceEvent(3, "dropped", "above", "level");
    h.popState();
    h.popState();  // nothing left: no effect
    EXPECT_STREQ(h.currentState(), "idle");
    // A null field is written as "(null)" while an empty one leaves nothing between its tabs, so
    // the number of columns stays the same.
    h.logEvent(0, "Host", nullptr, "", "x");
    setMillisecondClock(nullptr);
    // Closed before reading, so the records are in the file.
    h.close();

    std::ifstream in(mRoot / "ev/events.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l.substr(l.find("]: ") + 3));
    // Four events were logged, but the one at level 3 is above this log's limit of 2.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "idle\tOrlaine\topen\ta.prt\tok\t5042");
    EXPECT_EQ(lines[1], "save 2024_03_05-14_07_09\tHost\tsave\tb.prt\tdone\t5007");
    EXPECT_EQ(lines[2], "idle\tHost\t(null)\t\tx\t5007");
}
