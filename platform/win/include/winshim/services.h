// winshim/services.h: the service manager, the profile and the print spooler.
//
// Services are records in the registry store, under HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Services\<name>" with the values "ImagePath",
// "Start" and "State" (a SERVICE_* state). Starting and stopping change the
// state only: no process is started.
//
// GetProfileStringA reads the [section] key from HKEY_CURRENT_USER
// "Software\Microsoft\Windows NT\CurrentVersion\<section>", where Windows maps
// win.ini there.
//
// Printers are known by HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Control\Print\Printers\<name>". Each document is
// written to one file "<n>-<document>.raw" in the printer's folder of the
// private spool folder (winshim::runtimeFolder("spool")); printer and document
// names are encoded like registry names, so no name leaves that folder and
// none is refused. winshim::setPrinterFailure makes one call fail on purpose.
#pragma once

#include <string>

#include "winshim/types.h"

using SC_HANDLE = HANDLE;

constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;
constexpr DWORD ERROR_SPL_NO_STARTDOC = 3003;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

SC_HANDLE uOpenSCManager(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE uOpenService(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
SC_HANDLE uCreateService(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName,
                         DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                         DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                         LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                         LPCSTR lpPassword);
BOOL uStartService(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR* lpServiceArgVectors);
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, SERVICE_STATUS* lpServiceStatus);
BOOL QueryServiceStatus(SC_HANDLE hService, SERVICE_STATUS* lpServiceStatus);
BOOL DeleteService(SC_HANDLE hService);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                        LPSTR lpReturnedString, DWORD nSize);

struct DOC_INFO_1A {
    LPSTR pDocName;
    LPSTR pOutputFile;
    LPSTR pDatatype;  // "RAW" only
};
struct PRINTER_DEFAULTSA;

BOOL OpenPrinterA(LPSTR pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSA* pDefault);
DWORD StartDocPrinterA(HANDLE hPrinter, DWORD Level,
                       LPBYTE pDocInfo);  // the job number, 0 on failure
BOOL StartPagePrinter(HANDLE hPrinter);
BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL EndPagePrinter(HANDLE hPrinter);
BOOL EndDocPrinter(HANDLE hPrinter);
BOOL ClosePrinter(HANDLE hPrinter);

namespace winshim {
// Makes the spooler call `name` ("OpenPrinter", "StartDocPrinter",
// "StartPagePrinter", "WritePrinter", "EndPagePrinter", "EndDocPrinter",
// "ClosePrinter") fail with ERROR_WRITE_FAULT; null clears it.
void setPrinterFailure(const char* name);
// The spool file of the last document started on this printer ("" if none).
std::string lastSpoolFile(const std::string& printer);
}  // namespace winshim
