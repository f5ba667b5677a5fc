// The comm log: the VC_COUT switch, the once-per-second stamp, the log file
// and its name, with an injected clock and standard output captured.
//
// Divisions, in order: helpers and the fixture (clock, captured output);
// the switch and the stamp; items and records; the log file.

#include "vccomm/vccommlog.h"

#include "vccomm/vccommrectypes.h"

#include "btk/env.h"
#include "btk/fs.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Helpers and the fixture
// ---------------------------------------------------------------------------

namespace {

// The local time given, as a moment (the log takes its fields in local time).
btkTime localTime(int year, int month, int day, int hour, int minute, int second, int micro = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return btkTime(static_cast<int64_t>(std::mktime(&fields)), micro);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class VcCommLog : public testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VC_COUT");
        ::unsetenv("VC_LOG_DIR");
        vcCOUTReset();
        btkSetClock([this] { return mNow; });
        mSavedCout = std::cout.rdbuf(mCout.rdbuf());
        ASSERT_FALSE(mTemp.path().empty());
    }

    void TearDown() override {
        std::cout.rdbuf(mSavedCout);
        btkSetClock(nullptr);
        // File logging stays on for the life of a process; tests end it.
        delete vcLogFile;
        delete vcLogMutex;
        vcLogFile = nullptr;
        vcLogMutex = nullptr;
        ::unsetenv("VC_COUT");
        ::unsetenv("VC_LOG_DIR");
        ::unsetenv("VC_FULL_LOG");
        vcCOUTReset();
    }

    // Sets the clock and the stamp as if a stamp had just been written.
    void startAt(const btkTime& t) {
        mNow = t;
        vcCurTime = t;
        vcTimeStamp = t;
    }
    void advance(int64_t microseconds) { mNow += btkTimeval::FromMicroseconds(microseconds); }
    std::string takeCout() {
        std::string text = mCout.str();
        mCout.str("");
        return text;
    }

    btkTime mNow;
    std::stringstream mCout;
    std::streambuf* mSavedCout = nullptr;
    TempDir mTemp;
    const std::filesystem::path mDir{mTemp.path()};
};

}  // namespace

// ---------------------------------------------------------------------------
// The switch and the stamp
// ---------------------------------------------------------------------------

TEST_F(VcCommLog, OffWritesNothingAndKeepsTheTime) {
    startAt(localTime(2020, 1, 2, 3, 4, 5));
    advance(5000000);
    vcLogWrite("nothing", 1, vcLogEnd);
    EXPECT_EQ(takeCout(), "");
    EXPECT_EQ(vcCurTime, localTime(2020, 1, 2, 3, 4, 5));
    EXPECT_FALSE(vcLogIsOn());
}

TEST_F(VcCommLog, CoutSwitchIsCachedUntilReset) {
    EXPECT_FALSE(vcCOUTEnabled());
    ::setenv("VC_COUT", "", 1);  // present, even empty
    EXPECT_FALSE(vcCOUTEnabled());
    vcCOUTReset();
    EXPECT_TRUE(vcCOUTEnabled());
    ::unsetenv("VC_COUT");
    EXPECT_TRUE(vcCOUTEnabled());
    vcCOUTReset();
    EXPECT_FALSE(vcCOUTEnabled());
}

TEST_F(VcCommLog, StampAtMostOncePerSecondAndPerWrite) {
    ::setenv("VC_COUT", "1", 1);
    startAt(localTime(2021, 6, 7, 9, 5, 2, 500000));
    advance(1000000);  // 9:05:03.5, a second after the last stamp
    vcLogWrite("first ", 42, vcLogEnd);
    advance(400000);
    vcLogWrite("second", vcLogEnd);
    EXPECT_EQ(takeCout(), "9:5:3: first 42\nsecond\n");
    EXPECT_EQ(vcTimeStamp, localTime(2021, 6, 7, 9, 5, 3, 500000));

    // The previous stamp 0.5 s before the text, the line end 1.2 s later.
    startAt(localTime(2021, 6, 7, 23, 59, 58));
    advance(500000);
    vcLogWrite("text");
    advance(1200000);
    vcLogWrite(vcLogEnd);
    EXPECT_EQ(takeCout(), "text23:59:59: \n");
    EXPECT_EQ(vcCurTime, localTime(2021, 6, 7, 23, 59, 59, 700000));

    // Exactly one second is enough.
    startAt(localTime(2021, 6, 7, 10, 0, 0));
    advance(999999);
    vcLogWrite("a");
    advance(1);
    vcLogWrite("b");
    EXPECT_EQ(takeCout(), "a10:0:1: b");
}

// ---------------------------------------------------------------------------
// Items and records
// ---------------------------------------------------------------------------

TEST_F(VcCommLog, ItemsAndRecordText) {
    ::setenv("VC_COUT", "1", 1);
    startAt(localTime(2021, 6, 7, 10, 0, 0));
    vcCommMessage message(901, "body", 0);
    vcCommMessageHandle held(new vcCommMessage(902, "x", 0));
    btkString messageText, heldText;
    message.ToString(messageText);
    held.ToString(heldText);
    vcLogWrite("n=", -5, ' ', 7u, " big=", 1ull << 40, vcLogEnd, message, vcLogEnd, held);
    EXPECT_EQ(takeCout(), "n=-5 7 big=1099511627776\n" + messageText + "\n" + heldText);
}

TEST_F(VcCommLog, ConstHandleLogsItsRecordAndNothingWhenEmpty) {
    ::setenv("VC_COUT", "1", 1);
    startAt(localTime(2021, 6, 7, 10, 0, 0));
    const vcCommMessageHandle held(new vcCommMessage(903, "y", 0));
    const vcCommMessageHandle empty;
    btkString heldText;
    held.get()->ToString(heldText);
    vcLogWrite("[", held, "][", empty, "]");
    EXPECT_EQ(takeCout(), "[" + std::string(heldText.c_str()) + "][]");
}

// ---------------------------------------------------------------------------
// The log file
// ---------------------------------------------------------------------------

TEST_F(VcCommLog, LogFileNameAndContent) {
    ::setenv("VC_LOG_DIR", mDir.c_str(), 1);
    startAt(localTime(2009, 3, 3, 14, 7, 5));
    ASSERT_TRUE(vcCOUTInitialize("cadconn"));
    const std::filesystem::path file = mDir / "cadconn_2009_3_3_14_7_5.log";
    EXPECT_EQ(takeCout(), "App Log file is written to " + file.string() + "\n");
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_TRUE(vcLogIsOn());

    advance(2000000);
    vcLogWrite("Connection ", 3, " lost", vcLogEnd);
    advance(100000);
    vcLogWrite("next", vcLogEnd);
    EXPECT_EQ(takeCout(), "");  // VC_COUT is off
    EXPECT_EQ(readFile(file), "14:7:7: Connection 3 lost\nnext\n");

    // A second call keeps the first file and prints nothing.
    advance(60000000);
    vcLogWrite("later", vcLogEnd);
    btkFileStream* first = vcLogFile;
    EXPECT_TRUE(vcCOUTInitialize("other"));
    EXPECT_EQ(vcLogFile, first);
    EXPECT_EQ(takeCout(), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDir), {}), 1);
}

TEST_F(VcCommLog, LogFileWithCoutAndThreads) {
    ::setenv("VC_LOG_DIR", mDir.c_str(), 1);
    ::setenv("VC_COUT", "", 1);
    startAt(localTime(2024, 12, 31, 0, 0, 9));
    ASSERT_TRUE(vcCOUTInitialize("p"));
    takeCout();
    std::cout.rdbuf(mSavedCout);           // std::cout is not a capture shared between threads
    std::cout.setstate(std::ios::badbit);  // and the suite's output stays clean
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                vcLogWrite("thread ", t, vcLogEnd);
        });
    for (auto& thread : threads)
        thread.join();
    std::cout.clear();
    std::istringstream lines(readFile(mDir / "p_2024_12_31_0_0_9.log"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(line.size() == 8 && line.rfind("thread ", 0) == 0) << line;
    EXPECT_EQ(count, 400);
}

TEST_F(VcCommLog, LogFileRefusals) {
    startAt(localTime(2009, 3, 3, 14, 7, 5));
    EXPECT_FALSE(vcCOUTInitialize("p"));  // no VC_LOG_DIR: silent
    EXPECT_EQ(takeCout(), "");

    const std::filesystem::path missing = mDir / "missing";
    ::setenv("VC_LOG_DIR", missing.c_str(), 1);
    EXPECT_FALSE(vcCOUTInitialize("p"));
    EXPECT_EQ(takeCout(),
              "Can't open App log file " + (missing / "p_2009_3_3_14_7_5.log").string() + "\n");
    EXPECT_EQ(vcLogFile, nullptr);
    EXPECT_EQ(vcLogMutex, nullptr);
    EXPECT_FALSE(vcLogIsOn());
}

TEST_F(VcCommLog, FullLogPreparesTheEnvironment) {
    EXPECT_FALSE(vcFullLogInitialize());
    btkString value;
    EXPECT_FALSE(btkGetEnv("VC_LOG_DIR", value));

    ::setenv("VC_FULL_LOG", mDir.c_str(), 1);
    ASSERT_TRUE(vcFullLogInitialize());
    ASSERT_TRUE(btkGetEnv("VC_LOG_DIR", value));
    EXPECT_EQ(value, mDir.string());
    ASSERT_TRUE(btkGetEnv("VC_PDM_COUT", value));
    EXPECT_EQ(value, "yes");
    ASSERT_TRUE(btkGetEnv("VCONF_SLAVE_TMP_DIR", value));
    EXPECT_EQ(value, mDir.string());

    // A plain file selects LOGS in the temporary folder.
    const std::filesystem::path plain = mDir / "plain";
    std::ofstream(plain) << "x";
    const char* savedTmp = std::getenv("TMPDIR");
    std::string saved = savedTmp != nullptr ? savedTmp : "";
    ::setenv("TMPDIR", mDir.c_str(), 1);
    ::setenv("VC_FULL_LOG", plain.c_str(), 1);
    EXPECT_TRUE(vcFullLogInitialize());
    ASSERT_TRUE(btkGetEnv("VC_LOG_DIR", value));
    EXPECT_EQ(value, (mDir / "LOGS").string());
    EXPECT_TRUE(std::filesystem::is_directory(mDir / "LOGS"));

    // LOGS cannot be made when a file has its name.
    std::filesystem::remove(mDir / "LOGS");
    std::ofstream(mDir / "LOGS") << "x";
    ::setenv("VC_LOG_DIR", "unchanged", 1);
    EXPECT_FALSE(vcFullLogInitialize());
    EXPECT_EQ(takeCout(), "Can not create log dir " + (mDir / "LOGS").string() + "\n");
    ASSERT_TRUE(btkGetEnv("VC_LOG_DIR", value));
    EXPECT_EQ(value, "unchanged");
    if (savedTmp != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ::unsetenv("VC_PDM_COUT");
    ::unsetenv("VCONF_SLAVE_TMP_DIR");
}
