// Ping-pong between two threads: each round one side signals, the other
// wakes and answers. The time per round is two wake-ups. The events' round
// uses WaitForMultipleObjects over four handles (the signalled one last);
// the comparator hands off through a mutex and std::condition_variable.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ratio_reporter.h"
#include "winshim/sync.h"

namespace {

void BM_WaitForMultipleObjects(benchmark::State& state) {
    HANDLE ping[4], pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (HANDLE& h : ping)
        h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (true) {
            if (WaitForMultipleObjects(4, ping, FALSE, INFINITE) != WAIT_OBJECT_0 + 3)
                break;
            if (stop.load())
                break;
            SetEvent(pong);
        }
    });
    for (auto _ : state) {
        SetEvent(ping[3]);
        WaitForSingleObject(pong, INFINITE);
    }
    stop = true;
    SetEvent(ping[3]);
    peer.join();
    for (HANDLE h : ping)
        CloseHandle(h);
    CloseHandle(pong);
}
BENCHMARK(BM_WaitForMultipleObjects)->UseRealTime();

void BM_ConditionVariable(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;  // 1: the peer's, 0: ours
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock<std::mutex> l(m);
        while (true) {
            cv.wait(l, [&] { return turn == 1 || stop; });
            if (stop)
                break;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> l(m);
        turn = 1;
        cv.notify_all();
        cv.wait(l, [&] { return turn == 0; });
    }
    {
        std::lock_guard<std::mutex> l(m);
        stop = true;
    }
    cv.notify_all();
    peer.join();
}
BENCHMARK(BM_ConditionVariable)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    printRow(reporter, "event wait / condition variable", "BM_WaitForMultipleObjects/real_time",
             "condition_variable", "BM_ConditionVariable/real_time", Goal::none());
    benchmark::Shutdown();
    return 0;
}
