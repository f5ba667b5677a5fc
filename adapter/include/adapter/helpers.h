#pragma once
// The adapter's thin services over the Windows-services layer.
//
//   processes  find, count and end processes by main module; start command
//              lines (never through a shell); the registration tool; the CAD
//              system's start from the host's registration
//   registry   values by full key path ("HKEY_LOCAL_MACHINE\SOFTWARE\...")
//   files      FileSystem and FilePath; folders, searches, copies, edits
//   messages   exception and wait code names, window messages (no-ops here)
//
// Paths are Windows texts; the layer below maps them to Linux paths. Registry
// paths and FilePath texts are wide (UTF-16). Host thread only.

#include <xobject/xstring.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appadapter_x12_i.h"

// ===========================================================================
// Processes
// ===========================================================================

// Ends every process whose main module matches `module` (its full path when
// fullPath, else its base name; case ignored). Answers 0.
int killProcesses(const char* module, bool fullPath);
// How many processes' main modules match. Every process is examined.
int countProcesses(const char* module, bool fullPath);
bool isProcessRunning(const char* module, bool fullPath);
// The ids of the processes whose main modules match, as countProcesses.
std::vector<int> processIdsOf(const char* module, bool fullPath);

namespace ProcessHelper {
// Starts the command line. With wait > 0 waits up to that many milliseconds.
// False when the start failed or the process ended with a code other than 0
// (that is printed); true while it still runs. The process is never left a
// zombie. *processId (when given) is the started process's id, 0 when none
// was started.
bool shellProcess(const char* commandLine, bool newConsole, const char* windowTitle, unsigned wait,
                  int* processId = nullptr);
}  // namespace ProcessHelper

// Runs the registration tool ("regsvr32 [/u] [/s] <path>") on the library.
// The path is one argument whatever it holds.
bool registerDll(const char* libraryPath, const char* windowTitle, unsigned wait, bool unregister);

namespace mhvxHelper {
// Starts the CAD system with the host's "CADStartupCommand", the file (when
// not empty) as one more argument; XAA on failure.
void startCadFromRegistration(xrchandle<Client_X12> client, const xstring& displayName,
                              const xstring& file);
// The command text of a registration record's value: only a set text is a
// command; null, never set or another kind answers nothing.
std::optional<std::string> registrationText(const xany& value);
}  // namespace mhvxHelper

// ===========================================================================
// Registry
// ===========================================================================

struct HKEY__;
using mhvxRegKey = HKEY__*;

mhvxRegKey regRootKey(const std::u16string& path);
// Creates or opens the sub-key path below the parent; null on failure.
mhvxRegKey regCreateKeyPath(mhvxRegKey parent, const std::u16string& subPath, uint32_t access);
std::optional<std::u16string> regFindStringValue(mhvxRegKey key, const std::u16string& name);
bool regOpenOrCreateKey(const std::u16string& path);
bool regDeleteKey(const std::u16string& path);
std::optional<std::u16string> regReadString(const std::u16string& path, const std::u16string& name);
// A REG_DWORD value only (another type is not read as a number).
bool regReadDword(const std::u16string& path, const std::u16string& name, uint32_t& out);
bool regValueExists(const std::u16string& path, const std::u16string& name);
bool regWriteString(const std::u16string& path, const std::u16string& name,
                    const std::u16string& text);
bool regWriteDword(const std::u16string& path, const std::u16string& name, uint32_t value);

// ===========================================================================
// Files
// ===========================================================================

class FilePath {
public:
    FilePath() = default;
    explicit FilePath(std::u16string text, int tag = 0) : mTag(tag), mText(std::move(text)) {}
    bool assign(const std::u16string& text) {
        mText = text;
        return true;
    }
    // folder, "\" unless it ends with one, name, extension.
    bool assignFile(const std::u16string& folder, const std::u16string& name,
                    const std::u16string& extension);
    const std::u16string& text() const { return mText; }
    int tag() const { return mTag; }

private:
    int mTag = 0;
    std::u16string mText;
};

bool equalNoCase(const std::u16string& a, const std::u16string& b);

class FileSystem {
public:
    static FileSystem& instance();
    virtual bool canRead(const FilePath* path);
    virtual bool canWrite(const FilePath* path);
    virtual bool setReadOnly(const FilePath* path);
    virtual bool setWritable(const FilePath* path);
    virtual bool exists(const FilePath* path);
    virtual bool remove(const FilePath* path);
    virtual FilePath* newPath();
    virtual FilePath* newPath(const std::u16string& text);
    virtual bool equalNoCase(const FilePath* a, const FilePath* b);
    virtual int64_t modificationTime(const FilePath* path);
    virtual bool copyFile(const std::u16string& source, const FilePath* target);
    // Both answer whether the folder exists afterwards.
    virtual bool makeDir(const char* path, int mode);
    virtual bool makeDirW(const std::u16string& path, int mode);
    virtual ~FileSystem() = default;
};

bool makeDirs(const std::string& path);
std::u16string makeCompanionDir(const std::u16string& filePath);
std::optional<std::string> searchFile(const std::string& searchPath, const std::string& fileName,
                                      bool appendWhenMissing, bool noDefaultSearch);
std::optional<std::string> findQvcadIni(const std::string& searchPath);
// The folder (ending in "\") of the module holding `address` (null: the
// program).
std::string getModuleDir(const void* address);
int copyFileBinary(const char* source, const char* target);
int copyFileW(const char16_t* source, const char16_t* target);
// Replaces the pattern in every line through a unique temporary file beside
// the file, which is removed afterwards. 0 on success, -1 on failure.
int replaceInFile(const char* pattern, const char* replacement, const char* fileName);
int readIniText(const char* section, const char* key, const char* defaultText, char* buffer,
                int size, const char* profileFile);

// ===========================================================================
// Messages
// ===========================================================================

const char* exceptionCodeName(uint32_t code);
std::string getTempDir();
int pumpMessages(void* window);
int allowAnyForeground();
xstring getWindowText(void* window);
