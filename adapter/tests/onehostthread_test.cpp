// The one-thread guard of the host's calls into the CAD connection: a second
// thread is refused while a first is inside, the holder's nested calls pass,
// and the guard is free again once the holder has returned. A release's
// work waits for the outermost running call and the counted calls, on
// whichever thread; a process exit leaves it alone (in forked children).
#include <adapter/onehostthread.h>
#include <adapter/xcomm.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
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
    EXPECT_EQ(other, kOneHostThreadEnding);
    EXPECT_EQ(nested, "entered");
    EXPECT_EQ(std::async(std::launch::async, enter).get(), "entered");
}

// However the work comes to run holding the guard (at once, or kept and run
// as the last running call leaves), another thread's call meanwhile is
// refused with the text of a session's end, not of a call: no thread is
// inside one. Once the work is done, a thread inside a call again makes the
// refusal the rule's own.
TEST(OneHostThread, WhileAReleasesWorkRunsAnotherThreadIsToldASessionIsEnding) {
    using Work = std::function<void()>;
    const struct {
        const char* name;
        std::function<void(const Work&)> release;
    } cases[] = {
        {"no call running", [](const Work& work) { runAfterHostCalls(work); }},
        {"kept by a call",
         [](const Work& work) {
             const OneHostThread call;
             runAfterHostCalls(work);
         }},
        {"kept by a counted call",
         [](const Work& work) {
             const CountedHostCall initialize;
             runAfterHostCalls(work);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string other = "the work did not run";
        c.release([&] { other = std::async(std::launch::async, enter).get(); });
        EXPECT_EQ(other, kOneHostThreadEnding);
        {
            const OneHostThread call;
            EXPECT_EQ(std::async(std::launch::async, enter).get(), kOneHostThreadRule);
        }
        EXPECT_EQ(std::async(std::launch::async, enter).get(), "entered");
    }
}

// ===========================================================================
// Counted calls
// ===========================================================================

// A counted call (initialize) on another thread is not refused beside a
// guarded call; a release keeps its work until both have left, and it runs
// on the thread of the one that leaves last. Nested either way on one
// thread, the outer call runs it.
TEST(OneHostThread, WorkWaitsForCountedCallsTooAndRunsWhereTheLastLeaves) {
    for (const bool guardedLeavesFirst : {true, false}) {
        SCOPED_TRACE(guardedLeavesFirst ? "the guarded call leaves first" : "the counted first");
        std::promise<void> entered, letGo;
        std::thread::id ranOn, countedOn;
        std::thread counted;
        {
            const OneHostThread call;
            counted = std::thread([&] {
                const CountedHostCall initialize;
                countedOn = std::this_thread::get_id();
                entered.set_value();
                letGo.get_future().wait();
            });
            entered.get_future().wait();
            std::async(std::launch::async, [&] {
                runAfterHostCalls([&] { ranOn = std::this_thread::get_id(); });
            }).get();
            if (!guardedLeavesFirst) {
                letGo.set_value();
                counted.join();
                EXPECT_EQ(ranOn, std::thread::id());
            }
        }
        if (guardedLeavesFirst) {
            EXPECT_EQ(ranOn, std::thread::id());
            letGo.set_value();
            counted.join();
            EXPECT_EQ(ranOn, countedOn);
        } else {
            EXPECT_EQ(ranOn, std::this_thread::get_id());
        }
    }

    std::vector<std::string> done;
    {
        const CountedHostCall initialize;
        {
            const OneHostThread setClient;
            runAfterHostCalls([&] { done.push_back("inside the counted call"); });
        }
        EXPECT_TRUE(done.empty());
    }
    {
        const OneHostThread call;
        {
            const CountedHostCall initialize;
            runAfterHostCalls([&] { done.push_back("inside the guarded call"); });
        }
        EXPECT_EQ(done.size(), 1u);
    }
    EXPECT_EQ(done,
              (std::vector<std::string>{"inside the counted call", "inside the guarded call"}));
    EXPECT_EQ(std::async(std::launch::async, enter).get(), "entered");
}

// ===========================================================================
// The process exits while a call runs
// ===========================================================================

// How long the child's running call lasts: its process must be gone well
// before.
constexpr std::chrono::seconds kCallLasts{10};

// What the child's kept work shows through a pipe: "r" when it ran, "d"
// when it was destroyed.
struct Witness {
    explicit Witness(int witnessFd) : fd(witnessFd) {}
    Witness(const Witness&) = delete;
    int fd;
    void ran() const { (void)!::write(fd, "r", 1); }
    ~Witness() { (void)!::write(fd, "d", 1); }
};

struct ChildEnd {
    bool endedInTime = false;  // before kCallLasts
    int status = -1;           // as waitpid gives it
    std::string shown;         // what the kept work wrote
};

// Forks a child (no thread of its own yet) that runs body, given the
// witness's pipe; body ends with exit.
ChildEnd inExitingChild(const std::function<void(int)>& body) {
    ChildEnd end;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return end;
    std::fflush(nullptr);  // the child's exit flushes what is left
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const struct rlimit noCore { 0, 0 };
        (void)::setrlimit(RLIMIT_CORE, &noCore);
        body(fds[1]);
        ::_exit(4);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return end;
    }
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd gone{ended, POLLIN, 0};
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kCallLasts);
    end.endedInTime = ended >= 0 && ::poll(&gone, 1, static_cast<int>(bound.count())) == 1;
    if (!end.endedInTime)
        ::kill(child, SIGKILL);
    ::waitpid(child, &end.status, 0);
    if (ended >= 0)
        ::close(ended);
    char c;
    while (::read(fds[0], &c, 1) == 1)
        end.shown += c;
    ::close(fds[0]);
    return end;
}

// In the child: thread A enters a call, runs inside() there, leaves and
// runs left(); this thread (B) releases while A is inside, keeping the
// witness's work, and exits.
[[noreturn]] void releaseAndExit(int witnessFd, const std::function<void()>& inside,
                                 const std::function<void()>& left) {
    std::promise<void> entered;
    std::thread a([&] {
        {
            const OneHostThread call;
            entered.set_value();
            inside();
        }
        left();
        std::this_thread::sleep_for(kCallLasts);
    });
    entered.get_future().wait();
    {
        auto witness = std::make_shared<Witness>(witnessFd);
        runAfterHostCalls([witness] { witness->ran(); });
    }
    std::exit(0);
}

void expectAPlainExitThatLeftTheWork(const ChildEnd& end) {
    EXPECT_TRUE(end.endedInTime);
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
        << (WIFSIGNALED(end.status) ? "signal " + std::to_string(WTERMSIG(end.status))
                                    : "status " + std::to_string(end.status));
    EXPECT_EQ(end.shown, "");
}

// The host exits while another of its threads is inside a call: the exit
// neither destroys nor runs the work the release kept (the session's
// deletion would wait for that call), and ends at once.
TEST(OneHostThread, AProcessExitLeavesTheWorkKeptForARunningCall) {
    expectAPlainExitThatLeftTheWork(inExitingChild([](int witnessFd) {
        releaseAndExit(
            witnessFd, [] { std::this_thread::sleep_for(kCallLasts); }, [] {});
    }));
}

// The running call leaves while the exit handlers run: it frees the guard
// but does not run the kept deletions beside them.
int sLetGo[2], sLeft[2];
TEST(OneHostThread, ACallLeavingDuringTheProcessExitLeavesTheKeptWork) {
    expectAPlainExitThatLeftTheWork(inExitingChild([](int witnessFd) {
        if (::pipe(sLetGo) != 0 || ::pipe(sLeft) != 0)
            ::_exit(5);
        // Registered before the release, so it runs after what the release
        // registers: the call leaves inside the exit.
        std::atexit([] {
            char c = 'x';
            (void)!::write(sLetGo[1], &c, 1);
            (void)!::read(sLeft[0], &c, 1);
        });
        releaseAndExit(
            witnessFd,
            [] {
                char c;
                (void)!::read(sLetGo[0], &c, 1);
            },
            [] { (void)!::write(sLeft[1], "x", 1); });
    }));
}

}  // namespace
