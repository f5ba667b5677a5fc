// Raw printing through the spooler, the alarm emulation on a timer thread and
// the network configuration check.

#include "coretools/netcheck.h"

#include "coretools/identity.h"
#include "coretools/procs.h"
#include "coretools/regsettings.h"
#include "coretools/report.h"
#include "coretools/spg.h"

#include "btk/env.h"
#include "btk/uwin.h"
#include "winshim/registry.h"
#include "winshim/services.h"
#include "winshim/signals.h"
#include "winshim/syscall.h"
#include "winshim/sysinfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

// Takes the capacity of buffer in bytes. The call gets the address of a local DWORD copy, so any
// length it writes back is not passed on to the caller.
int get_computer_name_raw(char* buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    DWORD bytes = static_cast<DWORD>(size);
    return uGetComputerName(buffer, &bytes);
}

// ---------------------------------------------------------------- printing

int get_default_printer(char* name_out) {
    // name_out must have room for PRINTER_NAME_MAX bytes, terminator included: a device string of
    // that length or more is refused below. A null name_out returns 0 untouched; the other
    // failures leave it an empty string.
    if (!name_out)
        return 0;
    char device[PRINTER_NAME_MAX + 1] = "";
    GetProfileStringA("windows", "device", "none_found", device, sizeof device);
    name_out[0] = '\0';
    // The local buffer is one byte larger than PRINTER_NAME_MAX, so an entry cut off to fit has
    // exactly that length and is rejected here instead of being used as a shortened name.
    const std::size_t length = std::strlen(device);
    if (length == 0 || length >= static_cast<std::size_t>(PRINTER_NAME_MAX) ||
        std::strcmp(device, "none_found") == 0)
        return 0;
    // The entry is a comma-separated list with the printer name first: "Laser,winspool,LPT1:"
    // gives cut = 5 and the name "Laser". Without a comma the whole string is the name.
    const char* comma = std::strchr(device, ',');
    const std::size_t cut = comma ? static_cast<std::size_t>(comma - device) : length;
    std::memcpy(name_out, device, cut);
    name_out[cut] = '\0';
    return 1;
}

int WIN32_open_printer(const char* printer, const char* document_name, HANDLE* printer_ref) {
    if (!printer_ref)
        return 0;
    // A handle still in the slot is closed first, so the caller must set the slot to null before
    // its first open. The slot is filled again only once document and page have both started;
    // after any failure it stays null.
    if (*printer_ref) {
        ClosePrinter(*printer_ref);
        *printer_ref = nullptr;
    }
    // The spooler structures and calls take non-const char pointers, so both names are copied into
    // strings that live until the function returns.
    std::string name = printer ? printer : "";
    HANDLE handle = nullptr;
    if (!OpenPrinterA(name.data(), &handle, nullptr) || !handle)
        return 0;
    std::string document = document_name ? document_name : "";
    char raw[] = "RAW";
    DOC_INFO_1A info{document.data(), nullptr, raw};
    if (StartDocPrinterA(handle, 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
        dbg_err_crash("WIN32_open_printer", "StartDocPrinter() failed");
        ClosePrinter(handle);
        return 0;
    }
    // Undo follows the steps already done: here the document has begun but no page has, so the
    // document is ended and the handle closed without EndPagePrinter.
    if (!StartPagePrinter(handle)) {
        EndDocPrinter(handle);
        ClosePrinter(handle);
        return 0;
    }
    *printer_ref = handle;
    return 1;
}

// Returns the byte count the spooler reports, which callers should compare with length, or -1 on
// failure. Zero length with null data is accepted.
int WIN32_write_printer(HANDLE* printer_ref, const void* data, int length) {
    if (!printer_ref || !*printer_ref) {
        dbg_err_crash("WIN32_write_printer", "Attempt to print w/o opening ptr");
        return -1;
    }
    if (length < 0 || (!data && length > 0))
        return -1;
    DWORD written = 0;
    if (!WritePrinter(*printer_ref, const_cast<void*>(data), static_cast<DWORD>(length),
                      &written)) {
        dbg_err_crash("WIN32_write_printer", "WritePrinter() failed");
        // A failed write ends the whole job. The slot becomes null, so a later WIN32_close_printer
        // returns 1 without closing the handle twice, and further writes return -1 until the
        // printer is opened again.
        EndPagePrinter(*printer_ref);
        EndDocPrinter(*printer_ref);
        ClosePrinter(*printer_ref);
        *printer_ref = nullptr;
        return -1;
    }
    return static_cast<int>(written);
}

// Closing a slot that is not open counts as success. Otherwise the handle is released and the slot
// cleared even when ending the page or document fails; only the result then turns 0.
int WIN32_close_printer(HANDLE* printer_ref) {
    if (!printer_ref || !*printer_ref)
        return 1;
    int result = 1;
    if (!EndPagePrinter(*printer_ref)) {
        dbg_err_crash("WIN32_close_printer", "EndPagePrinter() failed");
        result = 0;
    }
    if (!EndDocPrinter(*printer_ref))
        result = 0;
    ClosePrinter(*printer_ref);
    *printer_ref = nullptr;
    return result;
}

// ---------------------------------------------------------------- alarm emulation

namespace {

// State shared by the alarm functions and the timer thread. The mutex guards pending, cancelled
// and the thread object; cancelled stays true after stop() until alarm_start() clears it.
struct AlarmState {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool pending = false;
    bool cancelled = false;

    ~AlarmState() { stop(); }

    // Cancels a pending alarm and joins its thread (unless called from it).
    void stop() {
        // The thread object is moved out under the lock but joined after it is released. The timer
        // thread must retake the mutex to leave its wait, so joining while holding it would
        // deadlock.
        std::thread finished;
        {
            std::lock_guard<std::mutex> hold(mutex);
            cancelled = true;
            finished = std::move(thread);
        }
        wake.notify_all();
        if (finished.joinable()) {
            // True when the alarm handler itself starts or cancels an alarm. A thread cannot join
            // itself, so it is detached and runs on to its end.
            if (finished.get_id() == std::this_thread::get_id())
                finished.detach();
            else
                finished.join();
        }
    }
};

AlarmState& alarmState() {
    static AlarmState s;
    return s;
}

void alarmThread(int seconds) {
    AlarmState& s = alarmState();
    std::unique_lock<std::mutex> hold(s.mutex);
    // The predicate guards against spurious wakeups and also catches a cancel made before the wait
    // began. A false result means the full time elapsed.
    const bool cancelled =
        s.wake.wait_for(hold, std::chrono::seconds(seconds), [&] { return s.cancelled; });
    s.pending = false;
    // The lock is dropped before the handler runs, since the handler may call alarm_start,
    // alarm_cancel or alarm_pending, which take the same mutex. It already sees pending as false.
    hold.unlock();
    if (cancelled)
        return;
    // The handler is looked up at expiry, not when the alarm starts, so one installed in between
    // is the one called. The SIG_ constants are markers, not callable functions.
    const winshim::SignalHandler handler = winshim::querySignal(ALARM_SIGNAL);
    if (handler != SIG_DFL && handler != SIG_IGN && handler != SIG_ERR)
        handler(ALARM_HANDLER_ARGUMENT);
}

}  // namespace

// For ALARM_SIGNAL the return value is the handler just passed in, not the one it replaces.
alarm_handler_fn signal_with_alarm(int sig, alarm_handler_fn handler) {
    if (sig == ALARM_SIGNAL) {
        // Kept by the stand-in's table for 14, which installs no real SIGALRM.
        winshim::installSignal(sig, handler);
        return handler;
    }
    return winshim::installSignal(sig, handler);
}

// Replaces any earlier alarm, waiting for its thread unless called from it. Zero or negative
// seconds fire at once rather than cancel. The result is 0 even if no thread could be created;
// alarm_pending() then reports 0.
int alarm_start(int seconds) {
    AlarmState& s = alarmState();
    s.stop();
    // Held while the thread is created, so the new thread cannot get past its own lock until the
    // flags and the thread member are set.
    std::lock_guard<std::mutex> hold(s.mutex);
    s.cancelled = false;
    s.pending = true;
    try {
        s.thread = std::thread(alarmThread, seconds < 0 ? 0 : seconds);
    } catch (...) {
        s.pending = false;
        spg_printf("Failed to create timer thread.\n");
    }
    return 0;
}

void alarm_cancel() {
    AlarmState& s = alarmState();
    bool pending;
    {
        // The lock covers only this read, because stop() locks the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(s.mutex);
        pending = s.pending;
    }
    if (!pending)
        spg_printf("No alarm to terminate.\n");
    // Called even when nothing is pending: a thread whose alarm has fired still has to be joined,
    // and this waits for a handler that is still running.
    s.stop();
}

int alarm_pending() {
    AlarmState& s = alarmState();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.pending ? 1 : 0;
}

// ---------------------------------------------------------------- network check

namespace {

int gNetworkBits = 0;

constexpr int kNameBuffer = 32;

bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// A listener on 127.0.0.1 and a connection to it.
bool loopbackWorks() {
    const winshim::sys::UniqueFd listening(winshim::sys::socket(AF_INET, SOCK_STREAM, 0));
    if (!listening.valid())
        return false;
    const int listener = listening.get();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port. getsockname then writes the chosen port into
    // address, which the connect below reuses.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    bool ok =
        winshim::sys::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        winshim::sys::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        winshim::sys::listen(listener, 1) == 0;
    if (ok) {
        const winshim::sys::UniqueFd connecting(winshim::sys::socket(AF_INET, SOCK_STREAM, 0));
        const int client = connecting.get();
        // No accept is needed: the system completes the connection into the listen backlog.
        ok = client >= 0 && winshim::sys::connect(client, reinterpret_cast<sockaddr*>(&address),
                                                  sizeof address) == 0;
        if (client >= 0)
            winshim::sys::shutdown(client, SHUT_RDWR);
    }
    return ok;
}

void oldChecks(const char* host) {
    const hostent* entry = winshim::gethostbyname(host);
    bool zero = !entry || !entry->h_addr_list || !entry->h_addr_list[0];
    if (!zero) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, entry->h_addr_list[0], text, sizeof text);
        zero = true;
        for (const char* p = text; *p; ++p)
            if (*p != '0' && *p != '.')
                zero = false;
    }
    if (zero)
        network_flags_set(NET_HOST_UNRESOLVED);
}

void oldServiceChecks() {
    if (!service_is_running("LanmanServer"))
        network_flags_set(NET_SERVICE_STOPPED);
    if (!service_is_running("LmHosts"))
        network_flags_set(NET_LMHOSTS_STOPPED);
    char bind[REG_VALUE_BUFFER];
    if (!reg_get_string(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage",
                        "Bind", bind))
        return;
    // "\Device\<adapter>": the adapter is what follows the second '\'.
    const char* first = std::strchr(bind, '\\');
    const char* second = first ? std::strchr(first + 1, '\\') : nullptr;
    if (second) {
        // With a Bind value of "\Device\Card1", second points at the backslash before Card1, so
        // the key ends in Services\Card1\Parameters\Tcpip.
        const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") +
                                (second + 1) + "\\Parameters\\Tcpip";
        char gateway[REG_VALUE_BUFFER];
        // The flag needs a value that was read and is empty; a failed read sets nothing.
        if (reg_get_string(HKEY_LOCAL_MACHINE, key.c_str(), "DefaultGateway", gateway) && !*gateway)
            network_flags_set(NET_NO_GATEWAY);
    }
    HKEY key = nullptr;
    if (uRegOpenKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\NetBIOS\\Linkage",
                    &key) == ERROR_SUCCESS) {
        BYTE data[256];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (uRegQueryValueEx(key, "LanaMap", nullptr, &type, data, &size) == ERROR_SUCCESS &&
            size > 0 && data[0] != 1)
            network_flags_set(NET_LANA_MAP);
        RegCloseKey(key);
    }
}

}  // namespace

// Bits accumulate across calls; passing 0 is the way to clear them all.
void network_flags_set(int bits) {
    if (bits == 0)
        gNetworkBits = 0;
    else
        gNetworkBits |= bits;
}

// Every requested bit must be set: with 5 stored, testing 4 gives 1 and testing 6 gives 0. Testing
// 0 always gives 1.
int network_flags_test(int bits) { return (gNetworkBits & bits) == bits ? 1 : 0; }

void network_check_nothing() {}

int check_network_configuration() {
    const bool old = btkHasEnv("OLD_NETWORK_CHECKS");
    // Flags from an earlier run are dropped, since the result below depends on all of them. They
    // stay readable through network_flags_test afterwards.
    network_flags_set(0);
    WSADATA data{};
    if (WSAStartup(0x0101, &data) != 0) {
        network_flags_set(NET_SOCKETS);
        return 0;
    }
    char host[kNameBuffer] = "";
    char computer[kNameBuffer] = "";
    // A name too long for the buffer may come back without a terminator, so one is looked for
    // before host is used as a string. If it is absent, the name counts as unreadable.
    const bool hostRead = winshim::sys::gethostname(host, sizeof host) == 0 &&
                          std::memchr(host, '\0', sizeof host) != nullptr;
    if (!hostRead || !get_computer_name_raw(computer, sizeof computer)) {
        network_flags_set(NET_NAME_UNREADABLE);
    } else {
        std::string shortHost = host;
        // Only the part before the first dot is compared, ignoring case: "pc7.example.org" matches
        // the computer name "PC7".
        const std::size_t dot = shortHost.find('.');
        if (dot != std::string::npos)
            shortHost.resize(dot);
        std::string a = shortHost, b = computer;
        for (char& c : a)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : b)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (a != b) {
            network_flags_set(NET_NAME_MISMATCH);
        } else {
            // Characters are checked only once the names agree, so a mismatch is reported alone.
            for (char c : shortHost)
                if (!isNameCharacter(c))
                    network_flags_set(NET_NAME_BAD_CHAR);
        }
    }
    if (old && hostRead)
        oldChecks(host);
    if (!is_win95_platform()) {
        if (!service_is_running("LanmanWorkstation"))
            network_flags_set(NET_SERVICE_STOPPED);
        if (old)
            oldServiceChecks();
    }
    if (!loopbackWorks())
        network_flags_set(NET_SOCKETS);
    WSACleanup();
    return gNetworkBits == 0 ? 1 : 0;
}
