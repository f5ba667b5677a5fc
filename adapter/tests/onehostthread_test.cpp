// The one-thread guard of the host's calls into the CAD connection: a second
// thread is refused while a first is inside, the holder's nested calls pass,
// and the guard is free again once the holder has returned. A release's
// work waits for the outermost running call, on whichever thread.
#include <adapter/onehostthread.h>
#include <adapter/xcomm.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// "entered", or the XComm's text.
std::string enter() {
    std::string got = "entered";
    xtry<XComm>([&] { const OneHostThread guard; },
                [&](XComm* e) { got = e->getDescription().str(); });
    return got;
}

TEST(OneHostThread, ASecondThreadIsRefusedWhileTheFirstIsInside) {
    {
        const OneHostThread outer;
        EXPECT_EQ(enter(), "entered");  // nested on the holding thread
        EXPECT_EQ(std::async(std::launch::async, enter).get(), kOneHostThreadRule);
        // The refusal left the holder's hold as it was.
        EXPECT_EQ(std::async(std::launch::async, enter).get(), kOneHostThreadRule);
    }
    // Returned: any thread may enter, one after the other.
    EXPECT_EQ(std::async(std::launch::async, enter).get(), "entered");
    EXPECT_EQ(enter(), "entered");
}

// Kept inside a call (as a release from the host's own callback is): the
// work runs once the outermost call leaves, not when a nested one does, on
// the calling thread, in the order it was kept.
TEST(OneHostThread, WorkKeptInsideACallRunsWhenTheOutermostCallLeaves) {
    std::vector<std::string> done;
    {
        const OneHostThread outer;
        {
            const OneHostThread nested;
            runAfterHostCalls([&] { done.push_back("first"); });
            runAfterHostCalls([&] { done.push_back("second"); });
        }
        EXPECT_TRUE(done.empty());
    }
    EXPECT_EQ(done, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(enter(), "entered");
}

// Another thread's release while a call runs returns at once, its work kept;
// the work runs on the calling thread as that call leaves.
TEST(OneHostThread, AnotherThreadsWorkWaitsForTheRunningCallAndRunsOnItsThread) {
    std::thread::id ranOn;
    {
        const OneHostThread call;
        std::async(std::launch::async, [&] {
            runAfterHostCalls([&] { ranOn = std::this_thread::get_id(); });
        }).get();
        EXPECT_EQ(ranOn, std::thread::id());
    }
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// With no call running the work runs at once, holding the guard: another
// thread's call meanwhile is refused, and the guard is free afterwards. A
// call the work makes itself passes.
TEST(OneHostThread, WithNoCallRunningTheWorkRunsAtOnceHoldingTheGuard) {
    std::string other, nested;
    runAfterHostCalls([&] {
        other = std::async(std::launch::async, enter).get();
        nested = enter();
    });
    EXPECT_EQ(other, kOneHostThreadRule);
    EXPECT_EQ(nested, "entered");
    EXPECT_EQ(std::async(std::launch::async, enter).get(), "entered");
}

}  // namespace
