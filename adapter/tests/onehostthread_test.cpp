// The one-thread guard of the host's calls into the CAD connection: a second
// thread is refused while a first is inside, the holder's nested calls pass,
// and the guard is free again once the holder has returned.
#include <adapter/onehostthread.h>
#include <adapter/xcomm.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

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

}  // namespace
