#pragma once
// The handshake through which the two halves find each other: the listening
// side writes its connection text to "<Name>.handshake" in the "RPC" folder,
// then creates "<Name>.handshake_lock"; the connecting side waits for both,
// reads the text, deletes both and connects.
//
// The folder is kept private to the user (0700, made so when this side
// creates it); a handshake file that another user owns, that others may
// write, or that is not a plain file is refused.

#include <winshim/syscall.h>
#include <xobject/xstring.h>

#include <atomic>
#include <string>
#include <vector>

#include "adapter/filelocations.h"
#include "appadapter_x12_i.h"

class CadConnection;
class CadLauncher;

// What PeerConnector and PeerPublisher wait for the peer with: do not
// connect, must be connected, launch and wait.
enum ProxyMode { ProxyModeNoConnect = 0, ProxyModeConnected = 1, ProxyModeLaunch = 2 };

// Starts and watches the CAD system (the CAD session's launcher).
class CadLauncher {
public:
    virtual ~CadLauncher() = default;
    virtual bool isCadRunning() = 0;
    // The ids of the CAD processes running now; empty when not known. The
    // handshake wait wakes when they end rather than asking isCadRunning
    // again on a timer.
    virtual std::vector<int> runningCadProcesses() { return {}; }
    // Starts the CAD system; the id of the process it started, 0 when it
    // started none (released before the start, or the start failed). The
    // handshake wait, once released, waits on only for a process it started.
    virtual int launchCad() = 0;
    // Asked while the handshake wait runs: true ends it as a failed start.
    virtual bool hasLaunchFailed() = 0;
    // The client the CAD side is to call (the client relay); a launcher may
    // read the host's application registration through it.
    virtual void setClient(xrchandle<Client_X12> client) = 0;
    // Whether the host has given that client. Without it the CAD side's first
    // call back (its state reset) reaches nothing and ends the CAD system, so
    // nothing connects to one found running: a launching wait raises
    // refuseWithoutClient() before it reads a handshake, and refresh reads
    // none.
    virtual bool hasClient() { return true; }
    // Raises the launcher's failure for a wait without the host's client.
    [[noreturn]] virtual void refuseWithoutClient();
    // After each wait for the CAD side that found it connected.
    virtual void onConnected() = 0;
};

class HandshakeFiles {
public:
    explicit HandshakeFiles(ucaFileLocations* locations) : mLocations(locations) {}

    // The "RPC" folder (a Linux path); XComm "Failed to determine handshake
    // file directory" when it is null or cannot be made private, followed by
    // ": <folder>: <reason>" when the folder is known.
    std::string getDirectory();
    // Empty when the CAD side can make its files in the folder, else
    // "<folder>: <reason>"; XComm as getDirectory.
    std::string whyNotWritable();
    void getPaths(const char* name, std::string* handshake, std::string* lock);
    void writeHandshakeFile(const char* name, const xstring& text);
    bool readHandshakeFile(const char* name, xstring& text);
    bool hasLock(const char* name);
    // Clears both names (folders included, handshake.cpp); XComm naming the
    // path and the reason when one stays taken.
    void remove(const char* name);
    // Removes a complete handshake when it names the process pid; never
    // raises.
    void removeIfPublishedBy(const char* name, int pid);

private:
    ucaFileLocations* mLocations;
};

class PeerConnector {
public:
    PeerConnector(const char* name, const char* displayName, CadLauncher* launcher,
                  CadConnection* connection, ucaFileLocations* locations);
    virtual ~PeerConnector();

    bool isConnected();
    // Once the session is released (on any thread) the wait ends with XComm
    // msgid::kConnectionLost and launches nothing more. When the wait itself
    // started the CAD system, it first waits on, within its deadline, for
    // that system's handshake and connects to it, so that the session's end
    // ends it; it ends at once when that process ends. Otherwise (nothing
    // started, or a CAD system found running) it ends at its next step (a
    // wait on the folder wakes at once).
    bool waitForPeerHandshake(double timeout, int mode);
    void refresh();
    // The session's end: a handshake that the peer last connected to left
    // (published again while our connection was being accepted) goes, so
    // that the next session never takes it while that peer ends.
    void shutdown();
    // The session is released (from any thread); its deletion comes later.
    void release();

private:
    void endIfReleased();
    // XComm msgid::kConnectionLost for a released wait, `why` at level 2.
    [[noreturn]] void endReleased(const char* why);

    xstring mName;
    xstring mDisplayName;
    CadLauncher* mLauncher;
    CadConnection* mConnection;
    HandshakeFiles mFiles;
    double mLastCheck;
    std::atomic<bool> mReleased{false};
    winshim::sys::UniqueFd mReleasedWake;
};

class PeerPublisher {
public:
    PeerPublisher(const char* name, const char* displayName, CadLauncher* launcher,
                  CadConnection* connection, ucaFileLocations* locations);
    virtual ~PeerPublisher();

    bool isConnected();
    void publish();
    void withdraw();
    bool waitForPeerConnection(double timeout, int mode);
    void refresh();

private:
    xstring mName;
    xstring mDisplayName;
    CadLauncher* mLauncher;
    CadConnection* mConnection;
    HandshakeFiles mFiles;
};

// Seconds on a monotonic clock (deadlines of the waits).
double cadNowSeconds();
