#pragma once
// The string echo's client programs (ours, and gSOAP's plain and typed ones)
// share this: the text, the process figures and the command loop, so that
// every side is timed and measured the same way, each in a process of its
// own beside its own server.
//
// Commands on standard input, one a line; answers on standard output:
//   echo <bytes> <warm> <calls>  <warm> calls not timed, then <calls> timed:
//       "ECHO <calls> <client user us> <client system us> <server user us>
//        <server system us> <client peak kB> <server peak kB>
//        <client resident kB before> <server resident kB before>
//        <client minor faults> <server minor faults> <us>..."
//       (CPU, peaks and faults over the timed calls), or "ECHO FAIL".
// The program ends when its standard input closes.

#include "page_faults.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// `bytes` of letters and digits, nothing XML escapes.
inline std::string stringEchoText(std::size_t bytes) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(bytes, 'a');
    for (std::size_t i = 0; i < bytes; ++i)
        text[i] = kAlphabet[i % (sizeof kAlphabet - 1)];
    return text;
}

struct CpuUs {
    double user = 0, system = 0;
};

// This process, all its threads (those ended too), in microseconds.
inline CpuUs selfCpuUs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec,
            u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec};
}

// Another process, all its threads, from /proc (clock ticks: 10 ms steps).
inline CpuUs cpuUsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(in, all);
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    double utime = 0, stime = 0;
    for (int field = 3; field <= 15 && fields >> f; ++field) {
        if (field == 14)
            utime = std::atof(f.c_str());
        if (field == 15)
            stime = std::atof(f.c_str());
    }
    const double tick = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return {utime * tick, stime * tick};
}

// A "<key>: <n> kB" line of /proc/<pid>/status, or -1.
inline long statusKbOf(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string head = std::string(key) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            return std::atol(line.c_str() + head.size());
    return -1;
}

// Starts a process's peak resident size (VmHWM) afresh from its resident
// size now.
inline void resetPeakOf(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Serves the commands above until standard input closes. `client`:
// prepare(text) (not timed) and call() (one echo of the prepared text, true
// when the same text came back). `server`: the server process's pid.
template <class Client>
int serveStringEchoes(Client& client, pid_t server) {
    using Clock = std::chrono::steady_clock;
    const pid_t self = getpid();
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string verb;
        std::size_t bytes = 0;
        int warm = 0, calls = 0;
        if (!(words >> verb >> bytes >> warm >> calls) || verb != "echo" || calls <= 0) {
            std::printf("ECHO FAIL\n");
            std::fflush(stdout);
            continue;
        }
        client.prepare(stringEchoText(bytes));
        bool ok = true;
        for (int i = 0; i < warm && ok; ++i)
            ok = client.call();
        const long rss = statusKbOf(self, "VmRSS"), serverRss = statusKbOf(server, "VmRSS");
        resetPeakOf(self);
        resetPeakOf(server);
        const CpuUs c0 = selfCpuUs(), s0 = cpuUsOf(server);
        const long f0 = minorFaults(), sf0 = minorFaultsOf(server);
        std::vector<double> us;
        for (int i = 0; i < calls && ok; ++i) {
            const auto t0 = Clock::now();
            ok = client.call();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const CpuUs c1 = selfCpuUs(), s1 = cpuUsOf(server);
        const long f1 = minorFaults(), sf1 = minorFaultsOf(server);
        if (!ok) {
            std::printf("ECHO FAIL\n");
            std::fflush(stdout);
            continue;
        }
        std::printf("ECHO %d %.0f %.0f %.0f %.0f %ld %ld %ld %ld %ld %ld", calls, c1.user - c0.user,
                    c1.system - c0.system, s1.user - s0.user, s1.system - s0.system,
                    statusKbOf(self, "VmHWM"), statusKbOf(server, "VmHWM"), rss, serverRss, f1 - f0,
                    sf1 - sf0);
        for (double t : us)
            std::printf(" %.1f", t);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
