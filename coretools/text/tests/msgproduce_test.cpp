// Message producers and display: texts by identifier and by key, the extra
// text after "|||", keys standing for themselves, line breaks, sizes; the
// display's same-as-last rule, classes, the trail, the output function, the
// main thread's queue and the application functions bound by name.

#include "coretools/message.h"
#include "msg_testcat.h"

#include "coretools/binding.h"
#include "coretools/pfa.h"
#include "coretools/runmode.h"
#include "coretools/taskqueue.h"

#include "ct_reports.h"

#include "btk/cthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using cttest::ReportCapture;
using msgtest::TestCatalogue;

constexpr int kCannotOpen = 0xE4502B;  // file 14, class 'E', message 43
constexpr int kLabel = 0xE4C001;       // file 14, class 'L', message 1
constexpr int kOther = 0xE49002;       // file 14, class 'I', message 2
constexpr int kBad = 0xE49003;         // a text that cannot be formatted
// No line in catalogue() carries this identifier, so look-ups must miss; adding it there would
// break the failure checks.
constexpr int kProduceAbsent = 0xE49004;

using msgtest::line;

// The table holds a backslash and an 'n' for "Two lines", which come out as a real line break.
// "100% done" has a '%' that starts no valid conversion, so the text is found but formatting it
// fails.
TestCatalogue catalogue() {
    return TestCatalogue(
        "\"Disk full\" W The disk is full (%0d MB left)\n"
        "\"Two lines\" - one\\ntwo\n" +
        line(kCannotOpen, 'E', "Cannot open %0w|||Check the path") +
        line(kLabel, 'L', "Label %0w") + line(kOther, 'I', "Another %0w") +
        line(kBad, 'I', "100% done"));
}

using msgtest::text;

TEST(MessageProducers, IdentifiersAndKeys) {
    TestCatalogue cat = catalogue();
    ReportCapture reports;
    wchar16 out[1040];
    EXPECT_EQ(text(msg_id_to_wstr(out, kCannotOpen, u"a.prt")), u"Cannot open a.prt");
    // The plain producers drop the text from "|||" on; the _full form and msg_get_formatted keep
    // it.
    EXPECT_EQ(text(msg_id_to_wstr_n_full(out, 100, kCannotOpen, u"a.prt")),
              u"Cannot open a.prt|||Check the path");
    EXPECT_EQ(text(msg_get_formatted(1, 1, out, -1, &kCannotOpen, u"b")),
              u"Cannot open b|||Check the path");
    // The size counts the terminator: 9 leaves room for the 8 units of "Cannot o".
    EXPECT_EQ(text(msg_id_to_wstr_n(out, 9, kCannotOpen, u"a.prt")), u"Cannot o");
    EXPECT_EQ(msg_id_to_wstr(out, kProduceAbsent, u"x"), nullptr);
    EXPECT_EQ(msg_id_to_wstr(out, kBad), nullptr);
    EXPECT_EQ(msg_id_to_wstr(nullptr, kCannotOpen, u"x"), nullptr);

    const int left = 12;
    // %0d takes a pointer to the number, so the call passes &left, not left.
    EXPECT_EQ(text(msg_key_to_wstr(out, "disk full", &left)), u"The disk is full (12 MB left)");
    EXPECT_EQ(text(msg_key_to_wstr_n(out, 100, "Two lines")), u"one\ntwo");
    // A key without a text stands for itself, formatted with the arguments.
    EXPECT_EQ(text(msg_key_to_wstr(out, "No %0w here|||extra", u"such")), u"No such here");
    EXPECT_EQ(text(msg_key_to_wstr(out, "bad % key")), u"<null>");

    wchar16 cut[] = u"head|||tail|||more";
    // msg_cut_tail ends the text in place at the first "|||" and answers the part after it, so it
    // needs a writable array. A second "|||" stays in the tail, and two bars alone do not count.
    EXPECT_EQ(text(msg_cut_tail(cut)), u"tail|||more");
    EXPECT_EQ(text(cut), u"head");
    wchar16 plain[] = u"a||b";
    EXPECT_EQ(msg_cut_tail(plain), nullptr);
}

TEST(MessageProducers, IntoAFile) {
    TestCatalogue cat = catalogue();
    ReportCapture reports;
    const std::string path = cat.folder() + "/out.txt";
    pfa* file = pfa_open_name(path.c_str(), "w", 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(msg_id_to_pfa(file, kCannotOpen, u"caf\u00e9.prt"), 0);
    const int left = 7;
    EXPECT_EQ(msg_key_to_pfa(file, "disk full", &left), 0);
    // Neither failing call adds bytes: the file compared below holds just the two texts, with no
    // break between them.
    EXPECT_EQ(msg_id_to_pfa(file, kProduceAbsent), -1);
    EXPECT_EQ(msg_key_to_pfa(nullptr, "disk full", &left), -1);
    // The file is disposed of before it is read back, so that nothing still buffered is missing
    // from the comparison.
    pfa_dispose(&file);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream written;
    written << in.rdbuf();
    // A new text file starts with the UTF-8 mark.
    EXPECT_EQ(written.str(),
              "\xEF\xBB\xBF"
              "Cannot open caf\xC3\xA9.prtThe disk is full (7 MB left)");
}

// One call of output(). The text is copied, so the record stays valid whatever the display does
// with its buffer next, and the thread is the one that ran the call.
struct Shown {
    std::u16string text;
    char msgClass;
    int same;
    uint64_t thread;
};
// Shared by the display tests and not locked, so output() has to run on the main thread. Each test
// that fills it clears it at its end, and the next one starts empty.
std::vector<Shown> gShown;
std::vector<std::pair<std::u16string, int>> gTrail;
std::atomic<int> gStops{0};
std::atomic<int> gBeeps{0};

void output(const wchar16* text, int zero, char msgClass, int same) {
    EXPECT_EQ(zero, 0);
    gShown.push_back({text, msgClass, same, thrThread::GetCurrentThreadId()});
}
// The casts to kdx_func hide the signature from the compiler, so these parameters must match what
// the display passes.
intptr_t trail(const wchar16* text, int msgClass) {
    gTrail.emplace_back(text, msgClass);
    return 0;
}
intptr_t stopAction() {
    ++gStops;
    return 0;
}
intptr_t beep() {
    ++gBeeps;
    return 0;
}

TEST(MessageDisplay, SameAsLastClassesTrailAndTheOutputFunction) {
    // Bound before the first display: they are looked up once.
    kdx_bind("msg_put_in_trl", reinterpret_cast<kdx_func>(trail));
    kdx_bind("stop_action", reinterpret_cast<kdx_func>(stopAction));
    kdx_bind("ui_beep", reinterpret_cast<kdx_func>(beep));
    TestCatalogue cat = catalogue();
    ReportCapture reports;

    // Without an output function the trail is still written.
    EXPECT_EQ(msg_display_id(kOther, u"x"), 0);
    // With no output function set, the display still answers 0, and it counts as the first trail
    // line and the first stop.
    EXPECT_TRUE(reports.reported("msg_putwstr", "Function is NULL"));
    ASSERT_EQ(gTrail.size(), 1u);
    EXPECT_EQ(gTrail[0], std::make_pair(std::u16string(u"Another x"), int('I')));

    msg_set_putwstr_func(output);
    // Forgets "Another x". If it were kept, the next message would be compared with it and
    // gShown[0].same would be 0.
    msg_forget_last();
    EXPECT_EQ(msg_display_id(kCannotOpen, u"a.prt"), 0);  // nothing before it: the same
    EXPECT_EQ(msg_display_id(kOther, u"b"), 0);           // another text
    // The comparison is between messages, not formatted texts: "Another b" and "Another c" come
    // from one identifier, so same is 1.
    EXPECT_EQ(msg_display_id(kOther, u"c"), 0);           // the same text, other arguments
    EXPECT_EQ(msg_display_key(kLabel, u"d"), 0);          // a label shows as a default
    const int left = 3;
    EXPECT_EQ(msg_display_by_key("DISK FULL", &left), 0);
    ASSERT_EQ(gShown.size(), 5u);
    EXPECT_EQ(gShown[0].text, u"Cannot open a.prt");
    EXPECT_EQ(gShown[0].msgClass, 'E');
    EXPECT_EQ(gShown[0].same, 1);
    EXPECT_EQ(gShown[1].same, 0);
    EXPECT_EQ(gShown[2].same, 1);
    EXPECT_EQ(gShown[3].msgClass, 'D');
    EXPECT_EQ(gShown[4].text, u"The disk is full (3 MB left)");
    EXPECT_EQ(gShown[4].msgClass, 'W');
    // One stop per display: the one without an output function and the five after it.
    EXPECT_EQ(gStops.load(), 6);
    // The extra text goes to the trail in brackets and stays readable.
    EXPECT_EQ(gTrail[1].first, u"Cannot open a.prt [Check the path]");
    EXPECT_EQ(std::u16string(msg_last_formatted()), u"The disk is full (3 MB left)");

    wchar16 current[263];
    msg_display_id(kCannotOpen, u"again");
    msg_get_current(current);
    EXPECT_EQ(std::u16string(current), u"Cannot open again");
    EXPECT_EQ(text(msg_get_tail()), u"Check the path");

    // Not found or not formattable: nothing is shown.
    gShown.clear();
    EXPECT_EQ(msg_display_id(kProduceAbsent), -1);
    EXPECT_EQ(msg_display_id(kBad), -1);
    EXPECT_EQ(msg_display_by_key("no such key"), -1);
    // While disabled, a display answers 0 but shows nothing, unlike the failures above, which
    // answer -1. Both switches answer the state before the call: 1, then 0.
    EXPECT_EQ(msg_disable(), 1);
    EXPECT_EQ(msg_display_id(kCannotOpen, u"x"), 0);
    EXPECT_EQ(msg_enable(), 0);
    EXPECT_TRUE(gShown.empty());

    // The trail can be switched off; the redisplay beeps.
    EXPECT_EQ(msg_set_trail(0), 1);
    const auto trailLines = gTrail.size();
    msg_display_id(kOther, u"quiet");
    EXPECT_EQ(gTrail.size(), trailLines);
    EXPECT_EQ(msg_set_trail(1), 0);
    // The redisplay repeats the last text with class 'D' and same set to 1, although kOther itself
    // is of class 'I'.
    msg_redisplay_with_beep();
    EXPECT_EQ(gBeeps.load(), 1);
    EXPECT_EQ(gShown.back().text, u"Another quiet");
    EXPECT_EQ(gShown.back().msgClass, 'D');
    EXPECT_EQ(gShown.back().same, 1);

    // Class tags in front of the message in their run mode.
    const int runMode = set_run_mode(674257);
    msg_display_id(kOther, u"tagged");
    set_run_mode(runMode);
    EXPECT_EQ(gShown.back().text, u"I:Another tagged");
    msg_set_putwstr_func(nullptr);
    gShown.clear();
}

TEST(MessageDisplay, MisclassifiedMessagesAskForACrashWhenSwitchedOn) {
    TestCatalogue cat = catalogue();
    ReportCapture reports;
    msg_set_putwstr_func(output);
    setenv("KDX_CRASH_ON_MISCLASSIFIED_MSGS", "yes", 1);
    // The environment variable takes effect when this call reads it, so each setenv is followed by
    // one. The unsetenv below is not, and the option stays 0 from the last read.
    EXPECT_EQ(msg_read_misclassified_option(), 1);
    msg_display_id(kLabel, u"x");
    EXPECT_TRUE(reports.reported("msg_display_ws_low", "Default or Label classification"));
    setenv("KDX_CRASH_ON_MISCLASSIFIED_MSGS", "no", 1);
    EXPECT_EQ(msg_read_misclassified_option(), 0);
    unsetenv("KDX_CRASH_ON_MISCLASSIFIED_MSGS");
    msg_display_id(kLabel, u"x");
    EXPECT_EQ(reports.take().find("Default or Label"), std::string::npos);
    EXPECT_EQ(gShown.back().msgClass, 'D');
    msg_set_putwstr_func(nullptr);
    gShown.clear();
}

TEST(MessageDisplay, AMessageFromAnotherThreadIsShownOnTheMainThread) {
    TestCatalogue cat = catalogue();
    msg_set_putwstr_func(output);
    ASSERT_EQ(MTtask_queue_set_enable(1), 0);
    std::thread worker([] {
        EXPECT_EQ(msg_display_id(kCannotOpen, u"w.prt"), 0);
        MainThread_do_task("end", nullptr, WT_TASK_SYNC);
    });
    // Serving comes before join(): the worker ends with a synchronous task for this thread, and
    // joining first would leave both waiting.
    MainThread_ServiceTaskRequests();
    worker.join();
    EXPECT_EQ(MTtask_queue_set_enable(0), 1);
    ASSERT_FALSE(gShown.empty());
    EXPECT_EQ(gShown.back().text, u"Cannot open w.prt");
    // output() recorded the thread it ran on; the worker's id here would mean that the display was
    // not handed over.
    EXPECT_EQ(gShown.back().thread, thrThread::GetCurrentThreadId());
    msg_set_putwstr_func(nullptr);
    gShown.clear();
}

TEST(MessageDisplay, TrailVersionChecksSwitch) {
    // Each call answers the previous setting: 0 at first, then 1 twice. The last call also puts
    // the switch back to 0.
    EXPECT_EQ(trl_forbid_version_checks(1), 0);
    EXPECT_EQ(trl_forbid_version_checks(1), 1);
    EXPECT_EQ(trl_forbid_version_checks(0), 1);
}

}  // namespace
