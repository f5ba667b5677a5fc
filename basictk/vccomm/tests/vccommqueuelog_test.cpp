// The comm-log lines of the queues, the dispatcher and the state machines
// reach the log file (VC_LOG_DIR), with the texts the layer writes.

#include "vccomm/vccommctrlqueue.h"
#include "vccomm/vccommfsm.h"
#include "vccomm/vccommlog.h"
#include "vccomm/vconfcommdispatch.h"

#include "tempdir.h"
#include "vccommqueue_testutil.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace queuetest;

namespace {

// The text without its time stamps ("h:m:s: "), wherever they stand.
std::string withoutStamps(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t j = i;
        int groups = 0;
        while (groups < 3 && j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                ++j;
            if (j < text.size() && text[j] == ':') {
                ++j;
                ++groups;
            } else {
                break;
            }
        }
        if (groups == 3 && j < text.size() && text[j] == ' ') {
            i = j + 1;
            continue;
        }
        out += text[i++];
    }
    return out;
}

class QueueLog : public ThreadedFixture {
protected:
    void SetUp() override {
        ThreadedFixture::SetUp();
        ::unsetenv("VC_COUT");
        vcCOUTReset();
        ASSERT_FALSE(mTemp.path().empty());
        ::setenv("VC_LOG_DIR", mDir.c_str(), 1);
        // The file's announcement goes to standard output: keep it out of
        // the suite's output.
        std::stringstream announced;
        std::streambuf* saved = std::cout.rdbuf(announced.rdbuf());
        const bool opened = vcCOUTInitialize("queuelog");
        std::cout.rdbuf(saved);
        ASSERT_TRUE(opened);
        ASSERT_EQ(announced.str().rfind("App Log file is written to ", 0), 0u) << announced.str();
    }

    // Every thread that writes has ended before the log is switched off.
    void TearDown() override {
        delete vcLogFile;
        delete vcLogMutex;
        vcLogFile = nullptr;
        vcLogMutex = nullptr;
        ::unsetenv("VC_LOG_DIR");
        vcCOUTReset();
    }

    // The lines written so far, without their time stamps.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (auto& entry : std::filesystem::directory_iterator(mDir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream all;
            all << in.rdbuf();
            std::istringstream split(withoutStamps(all.str()));
            for (std::string line; std::getline(split, line);)
                out.push_back(line);
        }
        return out;
    }
    bool has(const std::vector<std::string>& all, const std::string& line) {
        for (auto& l : all)
            if (l == line)
                return true;
        return false;
    }
    // `first` is followed, on the next line, by `second`.
    bool hasPair(const std::vector<std::string>& all, const std::string& first,
                 const std::string& second) {
        for (size_t i = 0; i + 1 < all.size(); ++i)
            if (all[i] == first && all[i + 1] == second)
                return true;
        return false;
    }

    // A line after `first` begins with `prefix`. Other threads' lines may come
    // between: each write is whole, but a message in two writes is not.
    bool followedBy(const std::vector<std::string>& all, const std::string& first,
                    const std::string& prefix) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == first)
                for (size_t j = i + 1; j < all.size(); ++j)
                    if (all[j].rfind(prefix, 0) == 0)
                        return true;
        return false;
    }

    TempDir mTemp;
    const std::filesystem::path mDir{mTemp.path()};
};

vcCommIdentityHandle logIdentity(const char* name, const char* url) {
    return vcCommIdentityHandle(new vcCommIdentity(name, name, url, ""));
}

}  // namespace

TEST_F(QueueLog, ControlStringQueueLines) {
    vconfCommMemoryHub hub;
    vconfCommCSQueue a(hub.CreateCarrier("mem://a")), b(hub.CreateCarrier("mem://b"));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    btkString url = "mem://a";
    ASSERT_EQ(a.CreateAcceptor(url), 0);
    ASSERT_GE(b.CreateConnector("mem://a", btkTimeval(600)), 0);
    Received ok = next(b), accepted = next(a);
    ASSERT_EQ(ok.id, vcCommQueue::VCMID_COMM_OK);
    ASSERT_EQ(accepted.id, vcCommQueue::VCMID_COMM_ACCEPTED);
    const int cb = vcCommQueue::vcMsgCommOk(*ok.envelope->GetMessage().get()).mConnection;

    // b closes; a hears DISCONNECT, closes its side and reports the loss.
    ASSERT_TRUE(b.CloseConnection(cb));
    EXPECT_EQ(next(a).id, vcCommQueue::VCMID_COMM_LOST);
    // A connect nobody answers expires at once.
    ASSERT_GE(b.CreateConnector("mem://nobody", btkTimeval(0)), 0);
    EXPECT_EQ(next(b).id, vcCommQueue::VCMID_COMM_FAILED);
    a.Stop(vcCommQueue::StopMode::CloseAll);  // waits for the cycle that posted the event
    b.Stop(vcCommQueue::StopMode::CloseAll);

    const auto all = lines();
    EXPECT_TRUE(
        has(all, "vconfCommCSQueue::DoCloseConnection closing connection with URL mem://a"));
    EXPECT_TRUE(has(all, "Queue got message DISCONNECT"));
    EXPECT_TRUE(
        has(all, "vconfCommCSQueue::DoCloseConnection closing connection with URL mem://b"));
    EXPECT_TRUE(has(all, "Error : connection timed out"));
}

TEST_F(QueueLog, DispatcherLines) {
    vconfCommMemoryHub hub;
    vconfCommCSQueue qa(hub.CreateCarrier("mem://a")), qb(hub.CreateCarrier("mem://b"));
    ASSERT_TRUE(qa.Start());
    ASSERT_TRUE(qb.Start());
    btkString url = "mem://a";
    ASSERT_EQ(qa.CreateAcceptor(url), 0);
    vcCommIdentityHandle idA = logIdentity("A", "mem://a"), idB = logIdentity("B", "mem://b");
    vcCommIdentityHandle elsewhere = logIdentity("X", "mem://x");
    vconfCommDispatcher a, b;
    ASSERT_TRUE(a.Start(idA, &qa));
    ASSERT_TRUE(b.Start(idB, &qb));
    ASSERT_TRUE(b.Connect(idA));
    ASSERT_TRUE(b.WaitMessage(vcCommDispatcher::VCMID_COMM_OK, "", kLongWait));
    ASSERT_TRUE(a.WaitMessage(vcCommDispatcher::VCMID_COMM_ACCEPTED, "", kLongWait));

    // b's relay is a: an envelope for X travels to a, which does not forward.
    ASSERT_TRUE(b.SetRelay(idA));
    ASSERT_TRUE(b.SendMessage(3, elsewhere, 4, 901, "for x", 0));
    ASSERT_TRUE(b.SendMessage(3, idA, 4, 902, "marker", 0));
    ASSERT_TRUE(a.WaitMessage(902, "", kLongWait));  // a's Poll is past the discarded one
    // Without the relay, an identity nobody knows gets nothing.
    ASSERT_TRUE(b.SetRelay(vcCommIdentityHandle()));
    EXPECT_FALSE(b.SendMessage(3, vcCommIdentityHandle(), 4, 903, "", 0));
    a.Stop();
    b.Stop();
    qa.Stop(vcCommQueue::StopMode::CloseAll);
    qb.Stop(vcCommQueue::StopMode::CloseAll);

    vcCommMessage discarded(901, "for x", 0);  // as b built it
    btkString discardedText;
    discarded.ToString(discardedText);
    const auto all = lines();
    EXPECT_TRUE(has(all, "Pushed vconfCommDispatcher::vcMsgCommOk"));
    EXPECT_TRUE(has(all, "vconfCommDispatcher::OnCommIdentity"));
    EXPECT_TRUE(has(all, "Pushed vcMsgCommAccepted message"));
    EXPECT_TRUE(has(all, "vconfCommDispatcher::SendMessage  to mem://x ID 901 result 1"));
    EXPECT_TRUE(has(all, "vcCommDispatcher::Poll got message # 901"));
    // The discarded message's text follows (its serial number is the sender's).
    EXPECT_TRUE(followedBy(all, "vconfCommDispatcher::Poll() - Message Discarded",
                           discardedText.substr(0, discardedText.find("\x01SID\x02"))));
    EXPECT_TRUE(has(all, "vconfCommDispatcher::WaitMessage got expected message: 902"));
    EXPECT_TRUE(has(all, "vconfCommDispatcher::SendMessage  to  ID 903 result 0"));
}

TEST_F(QueueLog, StateMachineLines) {
    vcStateMachine machine;
    EXPECT_FALSE(machine.DoHandleMessage(vcCommMessageHandle(new vcCommMessage(5, "", 0)),
                                         vcCommIdentityHandle(), 0));
    EXPECT_FALSE(machine.MakeTransition(200, 0));
    const auto all = lines();
    EXPECT_TRUE(
        hasPair(all, "Warning in DoHandleMessage return false: unable to process", "State is 0"));
    EXPECT_TRUE(has(all,
                    "Error in vcStateMachine::MakeTransition can not make transition to state 200. "
                    "Current state is 0"));
}
