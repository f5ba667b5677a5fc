// Service manager records, profile strings and the print spooler.
//
// Divisions, in order:
//   1. service records in the registry (helpers)
//   2. spooler: printer handles
//   3. services: the service manager's calls
//   4. profile: profile strings
//   5. spooler: the print spooler's calls
#include "winshim/services.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal.h"
#include "winshim/codepage.h"
#include "winshim/registry.h"
#include "winshim/sync.h"
#include "winshim/syscall.h"

using winshim::detail::fail;
using winshim::detail::failErrno;
using winshim::detail::HandleObject;

namespace {

const char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";
const char16_t kPrintersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

// A handle to the manager itself or to one service. It holds no state of the service, just the key
// name, so handles to the same service see each other's changes through the registry.
struct ServiceHandle : HandleObject {
    ServiceHandle() : HandleObject(Kind::service) {}
    bool manager = false;
    std::u16string name;  // a service's key name
};

// Gives null when the handle is of the wrong sort, so a manager handle cannot be used to start a
// service, nor a service handle to open another one.
ServiceHandle* serviceOf(SC_HANDLE h, bool manager) {
    auto* s =
        static_cast<ServiceHandle*>(winshim::detail::handleOf(h, HandleObject::Kind::service));
    return s && s->manager == manager ? s : nullptr;
}

// The path is relative to HKEY_LOCAL_MACHINE; a service "demo" gives
// SYSTEM\CurrentControlSet\Services\demo.
std::u16string keyOf(const std::u16string& service) {
    return std::u16string(kServicesKey) + u"\\" + service;
}

// Opens (or creates) a service's key; ERROR_* otherwise.
LSTATUS openServiceKey(const std::u16string& name, bool create, HKEY* key) {
    // path must stay alive as long as p is used, since p points into it.
    const std::u16string path = keyOf(name);
    const auto* p = reinterpret_cast<LPCWSTR>(path.c_str());
    if (create) {
        DWORD disposition = 0;
        LSTATUS r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, p, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, key, &disposition);
        // RegCreateKeyExW also succeeds on a key that is already there, so the disposition decides
        // whether the service is new. The opened key is closed here because the caller receives no
        // key on an error.
        if (r == ERROR_SUCCESS && disposition != REG_CREATED_NEW_KEY) {
            RegCloseKey(*key);
            return ERROR_SERVICE_EXISTS;
        }
        return r;
    }
    // A missing key means a missing service, so both registry errors turn into the service
    // manager's own code; others pass through unchanged.
    const LSTATUS r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, p, 0, KEY_ALL_ACCESS, key);
    return r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST
                                                                  : r;
}

// Answers true just for a value that exists, fits and is of type REG_DWORD.
bool readDword(HKEY key, const char16_t* name, DWORD& value) {
    DWORD type = 0, size = sizeof value;
    return RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name), nullptr, &type,
                            reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

LSTATUS writeDword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// A null text is stored as an empty string. The size is in bytes and counts the closing NUL, so
// "abc" is written as 8 bytes.
LSTATUS writeText(HKEY key, const char16_t* name, const char* text) {
    const std::u16string w = winshim::toUtf16(text ? text : "");
    return RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(w.c_str()),
                          static_cast<DWORD>((w.size() + 1) * sizeof(char16_t)));
}

// The service's state, or 0 with the last error set.
DWORD serviceState(ServiceHandle* s, HKEY* keep = nullptr) {
    // Zero can mean failure because the service states start at 1 (SERVICE_STOPPED). With keep,
    // the open key passes to the caller, who must close it; on failure *keep is not set and there
    // is nothing to close.
    HKEY key;
    const LSTATUS r = openServiceKey(s->name, false, &key);
    if (r != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(r), DWORD{0});
    // A record without a readable State value counts as stopped, which is why the answer of
    // readDword is not checked.
    DWORD state = SERVICE_STOPPED;
    readDword(key, u"State", state);
    if (keep)
        *keep = key;
    else
        RegCloseKey(key);
    return state;
}

// The type is reported as an own-process service whatever Type the record holds. Stop is offered
// as a control just while the service runs.
void fillStatus(SERVICE_STATUS* st, DWORD state) {
    std::memset(st, 0, sizeof *st);
    st->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st->dwCurrentState = state;
    st->dwControlsAccepted = state == SERVICE_RUNNING ? 1 : 0;  // SERVICE_ACCEPT_STOP
}

// ---------------------------------------------------------------- spooler
std::mutex gSpoolMutex;
// Guarded by gSpoolMutex, as is gLast. It holds one name, so one spooler call at a time can be
// made to fail.
std::string gFailing;                      // the spooler call that fails on request
std::map<std::string, std::string> gLast;  // printer -> its last spool file
// Shared by the printers of this process and raised without the mutex, hence atomic. The first job
// is 1, which leaves 0 free as StartDocPrinterA's failure answer.
std::atomic<unsigned> gJobs{0};

// An open printer with at most one document. The descriptor tells the state: fd below 0 means no
// document is started, and StartDocPrinterA and EndDocPrinter move it between the two.
struct PrinterHandle : HandleObject {
    PrinterHandle() : HandleObject(Kind::printer) {}
    ~PrinterHandle() override {
        // Covers a printer closed without EndDocPrinter: the descriptor goes away with the object,
        // and the result of the close is not reported.
        if (fd >= 0)
            // allow(hand-close): the printer handle object owns its descriptor
            winshim::sys::close(fd);
    }
    // Kept exactly as the caller wrote it, since it is the key under which gLast stores the spool
    // file.
    std::string name;
    std::string folder;  // the printer's spool folder
    int fd = -1;         // the open document
    // Set by StartPagePrinter and cleared by EndPagePrinter and EndDocPrinter. WritePrinter does
    // not look at it.
    bool inPage = false;
};

// Tells whether the named call was chosen by setPrinterFailure. It takes gSpoolMutex itself, so
// the caller must not hold that lock.
bool failing(const char* call) {
    std::lock_guard<std::mutex> lock(gSpoolMutex);
    return gFailing == call;
}

PrinterHandle* printerOf(HANDLE h) {
    return static_cast<PrinterHandle*>(winshim::detail::handleOf(h, HandleObject::Kind::printer));
}

// Turns a printer or document name into the text used as a file name. It answers false when the
// text does not convert to UTF-16 or the result cannot be encoded.
bool encodeName(const char* text, std::string& out) {
    bool ok = true;
    const std::u16string w = winshim::toUtf16(text, &ok);
    return ok && winshim::encodeRegistryName(w, out);
}

}  // namespace

// ---------------------------------------------------------------- services
SC_HANDLE uOpenSCManager(LPCSTR lpMachineName, LPCSTR, DWORD) {
    if (lpMachineName && *lpMachineName)  // only this machine's manager
        return fail(ERROR_ACCESS_DENIED, SC_HANDLE{nullptr});
    auto* h = new ServiceHandle;
    h->manager = true;
    return winshim::detail::registerHandle(h);
}

// The key is opened just to prove that the service exists, then closed. If the service is deleted
// later, the handle stays open and the next call that needs the record reports
// ERROR_SERVICE_DOES_NOT_EXIST.
SC_HANDLE uOpenService(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD) {
    if (!serviceOf(hSCManager, true))
        return fail(ERROR_INVALID_HANDLE, SC_HANDLE{nullptr});
    if (!lpServiceName || !*lpServiceName)
        return fail(ERROR_INVALID_PARAMETER, SC_HANDLE{nullptr});
    auto s = std::make_unique<ServiceHandle>();
    s->name = winshim::toUtf16(lpServiceName);
    HKEY key;
    const LSTATUS r = openServiceKey(s->name, false, &key);
    if (r != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(r), SC_HANDLE{nullptr});
    RegCloseKey(key);
    return winshim::detail::registerHandle(s.release());
}

// Creates the registry record and answers an open handle to it. The access, error control, load
// order group, tag, dependency and password arguments are ignored.
SC_HANDLE uCreateService(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD,
                         DWORD dwServiceType, DWORD dwStartType, DWORD, LPCSTR lpBinaryPathName,
                         LPCSTR, LPDWORD, LPCSTR, LPCSTR lpServiceStartName, LPCSTR) {
    if (!serviceOf(hSCManager, true))
        return fail(ERROR_INVALID_HANDLE, SC_HANDLE{nullptr});
    if (!lpServiceName || !*lpServiceName || !lpBinaryPathName)
        return fail(ERROR_INVALID_PARAMETER, SC_HANDLE{nullptr});
    // Owned by the unique_ptr until registration, so the early error returns below free it.
    auto s = std::make_unique<ServiceHandle>();
    s->name = winshim::toUtf16(lpServiceName);
    HKEY key;
    LSTATUS r = openServiceKey(s->name, true, &key);
    if (r != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(r), SC_HANDLE{nullptr});
    // The writes form a chain: the first failure skips the rest, and its code is reported after
    // the key is closed.
    r = writeText(key, u"ImagePath", lpBinaryPathName);
    // Without a display name the service name is shown instead.
    if (r == ERROR_SUCCESS)
        r = writeText(key, u"DisplayName", lpDisplayName ? lpDisplayName : lpServiceName);
    // Without an account the record names LocalSystem, the default of the Windows call.
    if (r == ERROR_SUCCESS)
        r = writeText(key, u"ObjectName", lpServiceStartName ? lpServiceStartName : "LocalSystem");
    if (r == ERROR_SUCCESS)
        r = writeDword(key, u"Type", dwServiceType);
    if (r == ERROR_SUCCESS)
        r = writeDword(key, u"Start", dwStartType);
    // A new service begins stopped; uStartService is what changes this value to running.
    if (r == ERROR_SUCCESS)
        r = writeDword(key, u"State", SERVICE_STOPPED);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(r), SC_HANDLE{nullptr});
    return winshim::detail::registerHandle(s.release());
}

// Starting a service means marking its record as running. No process is launched here and the
// start arguments are ignored.
BOOL uStartService(SC_HANDLE hService, DWORD, LPCSTR*) {
    auto* s = serviceOf(hService, false);
    if (!s)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    HKEY key;
    const DWORD state = serviceState(s, &key);
    // serviceState has already set the last error and left no key open, so there is nothing more
    // to do.
    if (state == 0)
        return FALSE;
    // A running service is refused without a write. Both outcomes go on to close the key that
    // serviceState handed over.
    LSTATUS r = state == SERVICE_RUNNING ? ERROR_SERVICE_ALREADY_RUNNING
                                         : writeDword(key, u"State", SERVICE_RUNNING);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? TRUE : fail(static_cast<DWORD>(r), FALSE);
}

// Accepts stop and interrogate; other controls are refused before the record is read.
// Interrogating a running service writes nothing and just reports its state.
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, SERVICE_STATUS* lpServiceStatus) {
    auto* s = serviceOf(hService, false);
    if (!s)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpServiceStatus ||
        (dwControl != SERVICE_CONTROL_STOP && dwControl != SERVICE_CONTROL_INTERROGATE))
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    HKEY key;
    DWORD state = serviceState(s, &key);
    if (state == 0)
        return FALSE;
    LSTATUS r = ERROR_SUCCESS;
    // Both controls need a running service, so even an interrogate of a stopped one fails;
    // QueryServiceStatus is the call that answers for a stopped service.
    if (state != SERVICE_RUNNING) {
        r = ERROR_SERVICE_NOT_ACTIVE;
    } else if (dwControl == SERVICE_CONTROL_STOP) {
        r = writeDword(key, u"State", SERVICE_STOPPED);
        // The reported state changes just after a successful write. If the write fails, the caller
        // is still told that the service is running.
        if (r == ERROR_SUCCESS)
            state = SERVICE_STOPPED;
    }
    RegCloseKey(key);
    // Filled in on failure too, so a caller who gets ERROR_SERVICE_NOT_ACTIVE can read the actual
    // state.
    fillStatus(lpServiceStatus, state);
    return r == ERROR_SUCCESS ? TRUE : fail(static_cast<DWORD>(r), FALSE);
}

// Reads the state afresh from the registry, so a change made through another handle is seen.
// Without keep, serviceState closes the key itself.
BOOL QueryServiceStatus(SC_HANDLE hService, SERVICE_STATUS* lpServiceStatus) {
    auto* s = serviceOf(hService, false);
    if (!s)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpServiceStatus)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    const DWORD state = serviceState(s);
    if (state == 0)
        return FALSE;
    fillStatus(lpServiceStatus, state);
    return TRUE;
}

// Removes the record at once, whether or not it is marked as running. The handle is not closed by
// this and still needs CloseServiceHandle.
BOOL DeleteService(SC_HANDLE hService) {
    auto* s = serviceOf(hService, false);
    if (!s)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    const std::u16string path = keyOf(s->name);
    const LSTATUS r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()));
    if (r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND)
        return fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
    return r == ERROR_SUCCESS ? TRUE : fail(static_cast<DWORD>(r), FALSE);
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    // Tests the kind directly instead of calling serviceOf, because manager and service handles
    // are both closed here.
    if (!winshim::detail::handleOf(hSCObject, HandleObject::Kind::service))
        return fail(ERROR_INVALID_HANDLE, FALSE);
    return CloseHandle(hSCObject);
}

// ---------------------------------------------------------------- profile
DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                        LPSTR lpReturnedString, DWORD nSize) {
    // Without room for even the closing NUL, nothing is written.
    if (!lpReturnedString || nSize == 0)
        return 0;
    // The default stands unless a text value is found below: a null section or key, a missing key
    // or a value of another type ends with it.
    std::string value = lpDefault ? lpDefault : "";
    if (lpAppName && lpKeyName) {
        const std::u16string path =
            u"Software\\Microsoft\\Windows NT\\CurrentVersion\\" + winshim::toUtf16(lpAppName);
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ,
                          &key) == ERROR_SUCCESS) {
            const std::u16string name = winshim::toUtf16(lpKeyName);
            char16_t buf[1024];
            // One character of the buffer is held back, which leaves 1023 characters (2046 bytes).
            // A longer value makes the query fail, and the default is used.
            DWORD type = 0, size = sizeof buf - sizeof(char16_t);
            if (RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name.c_str()), nullptr, &type,
                                 reinterpret_cast<LPBYTE>(buf), &size) == ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ)) {
                // size is in bytes and may include the stored NUL: "A4" comes back as 6 bytes,
                // thus 3 characters, and the loop below cuts it to 2.
                std::u16string w(buf, size / sizeof(char16_t));
                while (!w.empty() && w.back() == u'\0')
                    w.pop_back();
                value = winshim::toUtf8(w);
            }
            RegCloseKey(key);
        }
    }
    // Cuts the value to leave room for the NUL. With nSize 5, "printer" becomes "prin" and the
    // answer is 4, the count without the NUL.
    const std::size_t n = std::min<std::size_t>(value.size(), nSize - 1);
    std::memcpy(lpReturnedString, value.data(), n);
    lpReturnedString[n] = '\0';
    return static_cast<DWORD>(n);
}

// ---------------------------------------------------------------- spooler
BOOL OpenPrinterA(LPSTR pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSA*) {
    // Past this check the caller's handle is set to null first, so the failures below leave no
    // stale value in it.
    if (!phPrinter || !pPrinterName || !*pPrinterName)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    *phPrinter = nullptr;
    if (failing("OpenPrinter"))
        return fail(ERROR_WRITE_FAULT, FALSE);
    const std::u16string path =
        std::u16string(kPrintersKey) + u"\\" + winshim::toUtf16(pPrinterName);
    HKEY key;
    // A printer exists when it has a key under Print\Printers. The key is opened just as a test;
    // no setting is read from it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return fail(ERROR_INVALID_PRINTER_NAME, FALSE);
    RegCloseKey(key);
    std::string spool, encoded;
    if (!winshim::runtimeFolder("spool", spool) || !encodeName(pPrinterName, encoded))
        return fail(ERROR_ACCESS_DENIED, FALSE);
    auto p = std::make_unique<PrinterHandle>();
    p->name = pPrinterName;
    p->folder = spool + "/" + encoded;
    // An existing folder is fine, since it stays in place between opens of the same printer.
    if (winshim::sys::mkdir(p->folder.c_str(), 0700) != 0 && errno != EEXIST)
        return failErrno(FALSE);
    *phPrinter = winshim::detail::registerHandle(p.release());
    return TRUE;
}

// Starts a document by creating its spool file and answers the job number, or 0 on failure. Level
// 1 is required, and a data type, if given, must be exactly "RAW".
DWORD StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    auto* p = printerOf(hPrinter);
    if (!p)
        return fail(ERROR_INVALID_HANDLE, DWORD{0});
    const auto* info = reinterpret_cast<const DOC_INFO_1A*>(pDocInfo);
    if (Level != 1 || !info || (info->pDatatype && std::strcmp(info->pDatatype, "RAW") != 0))
        return fail(ERROR_INVALID_PARAMETER, DWORD{0});
    // One document at a time: a second start would overwrite fd and lose the open descriptor.
    if (p->fd >= 0)
        return fail(ERROR_INVALID_PARAMETER, DWORD{0});
    if (failing("StartDocPrinter"))
        return fail(ERROR_WRITE_FAULT, DWORD{0});
    std::string doc;
    // A missing, empty or unencodable document name is replaced by "document", so a bad title does
    // not stop the print job.
    if (!encodeName(info->pDocName && *info->pDocName ? info->pDocName : "document", doc))
        doc = "document";
    // The number is taken before the file is opened, so a failed open leaves a gap in the
    // sequence.
    const unsigned job = ++gJobs;
    // Job 3 with the encoded name report is written to 3-report.raw in the printer's folder.
    const std::string file = p->folder + "/" + std::to_string(job) + "-" + doc + ".raw";
    // O_EXCL makes the open fail on an existing name instead of overwriting an earlier spool file,
    // and O_NOFOLLOW refuses a symbolic link there. Mode 0600 keeps the print data private to the
    // user.
    p->fd = winshim::sys::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                               0600);
    if (p->fd < 0)
        return failErrno(DWORD{0});
    {
        std::lock_guard<std::mutex> lock(gSpoolMutex);
        // Recorded as soon as the file is open, so lastSpoolFile can name a document that is still
        // being written.
        gLast[p->name] = file;
    }
    return job;
}

// Needs a started document. Calling it again inside a page is accepted and just leaves the flag
// set.
BOOL StartPagePrinter(HANDLE hPrinter) {
    auto* p = printerOf(hPrinter);
    if (!p)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (p->fd < 0)
        return fail(ERROR_SPL_NO_STARTDOC, FALSE);
    if (failing("StartPagePrinter"))
        return fail(ERROR_WRITE_FAULT, FALSE);
    p->inPage = true;
    return TRUE;
}

BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    auto* p = printerOf(hPrinter);
    // Cleared before the first check, so the caller reads 0 after an early failure, even for a bad
    // handle.
    if (pcWritten)
        *pcWritten = 0;
    if (!p)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (p->fd < 0)
        return fail(ERROR_SPL_NO_STARTDOC, FALSE);
    // A null buffer is accepted with a length of 0; the loop then does not run and the call
    // succeeds.
    if (!pBuf && cbBuf)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (failing("WritePrinter"))
        return fail(ERROR_WRITE_FAULT, FALSE);
    const char* b = static_cast<const char*>(pBuf);
    DWORD done = 0;
    // write may take fewer bytes than offered, so the loop goes on from done: of 100 bytes with 60
    // taken, the next round offers the remaining 40.
    while (done < cbBuf) {
        const ssize_t n = winshim::sys::write(p->fd, b + done, cbBuf - done);
        // A signal came before anything was written; the same bytes are offered again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Bytes from earlier rounds are already in the spool file, so their count is reported
            // along with the failure.
            if (pcWritten)
                *pcWritten = done;
            return failErrno(FALSE);
        }
        done += static_cast<DWORD>(n);
    }
    if (pcWritten)
        *pcWritten = done;
    return TRUE;
}

BOOL EndPagePrinter(HANDLE hPrinter) {
    auto* p = printerOf(hPrinter);
    if (!p)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    // The chosen failure is tested before the page state and leaves inPage as it was, so the page
    // can still be ended by a later call.
    if (failing("EndPagePrinter"))
        return fail(ERROR_WRITE_FAULT, FALSE);
    if (!p->inPage)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    p->inPage = false;
    return TRUE;
}

BOOL EndDocPrinter(HANDLE hPrinter) {
    auto* p = printerOf(hPrinter);
    if (!p)
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (p->fd < 0)
        return fail(ERROR_SPL_NO_STARTDOC, FALSE);
    // A chosen failure returns with the document still open; a later EndDocPrinter can finish it.
    if (failing("EndDocPrinter"))
        return fail(ERROR_WRITE_FAULT, FALSE);
    // allow(hand-close): EndDocPrinter answers the close's success
    const int r = winshim::sys::close(p->fd);
    // The descriptor is forgotten even if close reported an error. Linux has released the number
    // by then, and a second close could hit a file opened since.
    p->fd = -1;
    p->inPage = false;
    return r == 0 ? TRUE : failErrno(FALSE);
}

// A document that was never ended does not block this call; PrinterHandle's destructor closes its
// descriptor.
BOOL ClosePrinter(HANDLE hPrinter) {
    if (!printerOf(hPrinter))
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (failing("ClosePrinter"))
        return fail(ERROR_WRITE_FAULT, FALSE);
    return CloseHandle(hPrinter);
}

// Takes the name as the calls test it, without the A suffix, for example "OpenPrinter" or
// "StartDocPrinter". The choice holds until it is replaced; null stops the chosen failure.
void winshim::setPrinterFailure(const char* name) {
    std::lock_guard<std::mutex> lock(gSpoolMutex);
    gFailing = name ? name : "";
}

// The name must match the text given to OpenPrinterA, case included. The path is copied under the
// lock; an unknown printer gives an empty string.
std::string winshim::lastSpoolFile(const std::string& printer) {
    std::lock_guard<std::mutex> lock(gSpoolMutex);
    auto it = gLast.find(printer);
    return it == gLast.end() ? std::string() : it->second;
}
