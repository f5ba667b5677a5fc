// ugraf.exe of the simulated installation: NX with the CAD-side half loaded.
// Listens on loopback, publishes "<Name>.handshake" and its lock in the
// application's "RPC" folder (found as the adapter finds it, from the same
// environment), serves "AppAdapter#1", and once the host has connected
// calls "Client#1" requestStateReset; "Test#1" answers Test_X12 calls. Ends with status 0 when the
// host closes the connection (also one that closed before NX saw it made), 1 when nobody
// connects within 60 seconds, the host cannot be
// called, or the connection breaks while a call is served. Name: MHVX_NXSIM_NAME, else
// "AdapterUG22". MHVX_NXSIM_START_AFTER_MS delays the handshake after the start (a slow
// start); MHVX_NXSIM_EXIT_AFTER_MS delays the end after the host closed.
#include <adapter/cadconnection.h>
#include <adapter/handshake.h>
#include <appfilelocations.h>
#include <unistd.h>
#include <winshim/path.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "nxcadside.h"

namespace {

constexpr double kConnectTimeout = 60.0;

bool gTranscript = false;

void say(const std::string& line) {
    if (gTranscript) {
        std::printf("  NX: %s\n", line.c_str());
        std::fflush(stdout);
    }
}

int fail(const char* what, cipXException* e) {
    std::fprintf(stderr, "ugraf: %s: %s\n", what, e ? e->getDescription().str().c_str() : "");
    return 1;
}

}  // namespace

int main() {
    const char* name = std::getenv("MHVX_NXSIM_NAME");
    if (!name || !*name)
        name = "AdapterUG22";
    gTranscript = std::getenv("MHVX_NXSIM_TRANSCRIPT") != nullptr;
    std::error_code ec;
    say("started as " +
        winshim::toWindowsPath(std::filesystem::read_symlink("/proc/self/exe", ec).string()) +
        " (pid " + std::to_string(::getpid()) + ")");
    // MHVX_NXSIM_START_AFTER_MS: NX takes that long to start before it
    // listens and publishes its handshake.
    if (const char* ms = std::getenv("MHVX_NXSIM_START_AFTER_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    mhvxAppFileLocationsImpl locations;
    CadConnection connection(name, "NX");
    connection.registerAppAdapter(xrchandle<AppAdapter_X12>(new NxCadSide(&connection)));
    NxCallHandler handler;
    connection.endpoint().setCallHandler(&handler);
    connection.endpoint().getProxyMap()->putObject(xstring("Test#1"),
                                                   xrcunihandle<xobject>(xAsObject(new NxTest())));
    PeerPublisher publisher(name, "NX", nullptr, &connection, &locations);

    int status = 0;
    bool hostLeft = false;
    xtry<cipXException>(
        [&] {
            publisher.publish();
            std::string handshake, lock;
            HandshakeFiles(&locations).getPaths(name, &handshake, &lock);
            say("listening; wrote " + winshim::toWindowsPath(handshake) + " \"" +
                connection.makeConnectString().str() + "\", then " + winshim::toWindowsPath(lock));
            const double deadline = cadNowSeconds() + kConnectTimeout;
            while (!publisher.isConnected()) {
                if (cadNowSeconds() > deadline) {
                    publisher.withdraw();
                    status = fail("no connection", nullptr);
                    return;
                }
                publisher.refresh();
                // A host that connected and closed within one pump has come
                // and gone all the same: the handshake published again goes.
                if (connection.endpoint().getStatus() == cipRpcVC::kStatusLost) {
                    publisher.withdraw();
                    hostLeft = true;
                    return;
                }
            }
        },
        [&](cipXException* e) { status = fail("cannot publish the handshake", e); });
    if (status != 0)
        return status;
    if (hostLeft) {
        say("host connected and closed at once; exiting");
        return 0;
    }

    // MHVX_NXSIM_EXIT_IN=connect: NX dies before the host sees it ready.
    if (const char* which = std::getenv("MHVX_NXSIM_EXIT_IN");
        which && std::string(which) == "connect")
        std::_Exit(3);
    // While the host's connection was being accepted the wait may have
    // published the handshake again: connected, it no longer stands.
    HandshakeFiles(&locations).removeIfPublishedBy(name, static_cast<int>(::getpid()));
    say("host connected; serving AppAdapter#1, calling Client#1 requestStateReset");
    xtry<cipXException>([&] { connection.getRemoteClient()->requestStateReset(); },
                        [&](cipXException* e) { status = fail("requestStateReset", e); });
    if (status != 0)
        return status;
    // Serves the host until it closes the connection. A connection that
    // breaks while a call is served ends NX with a status, never a crash.
    bool served = false;
    xtry<xthrowable>(
        [&] {
            while (connection.pollConnected()) {
            }
            served = true;
        },
        [&](xthrowable* e) {
            cipXException* x = cipXException::softcast(xAsObject(e));
            status = fail("serving the host", x);
        });
    if (!served)
        return status != 0 ? status : 1;
    say("connection closed by the host; exiting");
    // MHVX_NXSIM_EXIT_AFTER_MS: NX takes that long to end after the host
    // closed, still listening all the while.
    if (const char* ms = std::getenv("MHVX_NXSIM_EXIT_AFTER_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    return 0;
}
