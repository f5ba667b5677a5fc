/*
 * Exercises the btk log through its public calls and checks what reaches an in-memory capture sink
 * or a tied file. Level rules, sinks and the process-wide current logger are shared static state,
 * so the fixture resets the manager around each test and attaches a new capture. Text goes in
 * through the streams of an area or a logger; tests then compare the captured records, or the
 * file's contents, with what the rules should let through.
 */
#include "btk/log.h"

#include "abort_recorder.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        btkLogManager::Reset();
        capture = std::make_shared<btkLogCapture>();
        btkLogManager::AddSink(capture, "*");
    }
    void TearDown() override { btkLogManager::Reset(); }
    std::shared_ptr<btkLogCapture> capture;
};
}  // namespace

TEST_F(LogTest, LevelsDecideWhatIsWritten) {
    btkLogManager::CreateArea("MHVX_COMM", "Log area MHVX_COMM");
    struct Case {
        const char* rulePattern;
        int ruleLevel;
        // Indexed by level, 0 to 3.
        bool loggable[4];
    } cases[] = {
        {nullptr, 0, {true, false, false, false}},  // default level 0
        {"*", 3, {true, true, true, true}},
        {"MHVX_*", 1, {true, true, false, false}},
        {"OTHER", 3, {true, true, false, false}},  // another area's rule changes nothing
    };
    // Rules pile up from row to row, so the order of the rows matters. The last row adds only a
    // rule for OTHER, and MHVX_COMM still stops at level 1 because the MHVX_* rule of the row
    // before remains in force.
    for (const auto& c : cases) {
        if (c.rulePattern)
            btkLogManager::SetAreaLevel(c.rulePattern, c.ruleLevel);
        capture->Clear();
        std::vector<std::string> expected;
        for (int level = 0; level <= 3; ++level) {
            EXPECT_EQ(btkLogManager::AreaIsLoggable("MHVX_COMM", level), c.loggable[level])
                << level;
            // Written even when the level is not loggable, to show that the stream itself drops
            // such a line.
            btkLogGetOStream("MHVX_COMM", level) << "level " << level << endl;
            if (c.loggable[level])
                expected.push_back("level " + std::to_string(level));
        }
        EXPECT_EQ(capture->Texts(), expected);
    }
    // Without any sink nothing is loggable, so callers skip the formatting.
    btkLogManager::RemoveSink(capture);
    // Level 0 was loggable in every row above, so only the missing sink can turn this false.
    EXPECT_FALSE(btkLogManager::AreaIsLoggable("MHVX_COMM", 0));
}

TEST_F(LogTest, LinesAreCommittedAtTheLineEndPerThread) {
    btkLogManager::SetAreaLevel("*", 3);
    btkOStream& os = btkLogGetOStream("A", 2);
    os << "part one, ";
    EXPECT_TRUE(capture->Texts().empty());
    // Joined before the first line is finished, which fixes the order: this line is record 0
    // although "part one, " was written earlier.
    std::thread([] { btkLogGetOStream("A", 2) << "other thread" << endl; }).join();
    os << "part two" << endl;
    // Newlines inside the text end lines as well, so this one write gives two records without
    // endl.
    btkLogGetOStream("A", 1) << "two\nlines\n";
    auto recs = capture->Records();
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].text, "other thread");
    EXPECT_EQ(recs[1].text, "part one, part two");
    EXPECT_EQ(recs[1].level, 2);
    EXPECT_EQ(recs[1].area, "A");
    EXPECT_NE(recs[0].threadId, recs[1].threadId);
    EXPECT_EQ(recs[2].text, "two");
    EXPECT_EQ(recs[3].text, "lines");
}

TEST_F(LogTest, NestedAndLocalLoggersNameTheWriter) {
    btkLogManager::SetAreaLevel("*", 3);
    btkLogger* app = btkLogManager::Create()->GetLogger("mhvxapp", "Cad Adapter");
    app->SetCurrent();
    EXPECT_EQ(btkLogger::GetCurrent(), app);
    {
        btkLocalLogger local(
            btkLogger::CreateNestedOnCurrent("cipsoap_srv", "CIP SOAP Server", nullptr));
        EXPECT_EQ(btkLogger::GetCurrent()->GetFullName(), "mhvxapp/cipsoap_srv");
        EXPECT_EQ(app->CountRefs(), 2);  // the child holds its parent
        {
            // Built from a name alone, it nests under the current logger, hence the three-part
            // name checked below.
            btkLocalLogger inner("mhvx_WLD", "MHVX WLD");
            btkLogger::GetCurrent()->GetOStream(3) << "deep" << endl;
        }
        // Another thread still sees the process-wide logger.
        std::string seenElsewhere;
        std::thread([&] { seenElsewhere = btkLogger::GetCurrent()->GetFullName(); }).join();
        EXPECT_EQ(seenElsewhere, "mhvxapp");
    }
    // Leaving the scope restores the previous logger and drops the child's hold on it, taking the
    // count from 2 back to 1.
    EXPECT_EQ(btkLogger::GetCurrent(), app);
    EXPECT_EQ(app->CountRefs(), 1);
    auto recs = capture->Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].logger, "mhvxapp/cipsoap_srv/mhvx_WLD");
    // The area is the outermost logger's name, not the full path.
    EXPECT_EQ(recs[0].area, "mhvxapp");
}

TEST_F(LogTest, TieWritesMatchingAreasToAFile) {
    TempDir dir;
    btkLogManager::SetAreaLevel("*", 3);
    std::string folder = dir.path() + "/";
    ASSERT_TRUE(btkLogManager::Create()->Tie("MHVX_*", "", folder.c_str(), "app.log"));
    EXPECT_FALSE(
        btkLogManager::Create()->Tie("*", "", (dir.path() + "/missing/").c_str(), "x.log"));
    btkLogGetOStream("MHVX_COMM", 0) << "Failed to establish connection with NX." << endl;
    btkLogGetOStream("OTHER", 0) << "not in the file" << endl;
    // Read while the tie is still in place, so the line must have reached the file by the time
    // endl returns.
    std::ifstream in(dir / "app.log");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    EXPECT_NE(text.find(" MHVX_COMM 0 "), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to establish connection with NX.\n"), std::string::npos);
    EXPECT_EQ(text.find("not in the file"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}
