// File attributes, access tests and ownership: the public entry points check
// the handle and ask the location; the standard file system and the network
// paths answer from the file's attributes, the system's access test for the
// effective user, its owner and group names and the drive's free space.
//
// Divisions, in order:
//   1. Helpers and the access work
//   2. Location methods of types 1 and 4
//   3. Entry points
//   4. Workers
//   5. Registration

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/procs.h"
#include "coretools/ptime.h"
#include "coretools/report.h"

#include "btk/crt.h"
#include "btk/uwin.h"
#include "winshim/security.h"
#include "winshim/syscall.h"
#include "winshim/sysinfo.h"

#include "pfainternal.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <strings.h>

// ===========================================================================
// 1. Helpers and the access work
// ===========================================================================

namespace {

// Tells whether a file exists or can be read, written or run, reads and sets its attributes and
// owners, and reports free space. A public call hands the handle and a method id to a pfaloc_call_
// function, which leads to the worker registered for the handle's location type; the worker turns
// the handle into a name and queries the system with it. The two register functions at the end tie
// ids to workers, so they have to run before the public calls can reach them. Access functions
// answer 1 or 0, while status functions return 0 for success. Verdicts from trial files are shared
// through the directory cache.
constexpr int kFileNameMask = 62;   // device, path, name, extension, version
constexpr int kNameOnlyMask = 56;   // name, extension, version
constexpr int kLocationMask = 7;    // host, device, path
// Each part has its own bit: host 1, device 2 and path 4 add up to 7, or to 6 without the host.
constexpr int kDevicePathMask = 6;  // device and path
constexpr int kAttrReadOnly = 1;
constexpr int kAttrHidden = 2;
constexpr int kAttrSystem = 4;
constexpr int kAttrDirectory = 16;
constexpr int kAttrNormal = 128;
constexpr unsigned kReadAccess = 0x120089;
constexpr unsigned kWriteAccess = 0x120116;
constexpr int kDriveFixed = 3;
constexpr int kErrorNotSupported = 50;
constexpr int kErrorNoSecurity = 1350;
// The size includes the final null, so 31 characters of a name fit.
constexpr int kOwnerNameCap = 32;

// Type 1 names its files by device and path; types that take its methods
// (the network paths among them) by the full name.
bool byFullName(const pfa* h) { return h->loc_type != 0 && h->loc_type != PfaStdFilesystem; }

// The name a method of type 1 (file name only) or type 4 (full name) works on.
int methodName(const pfa* h, char* out, int lower) {
    // Location type 0 counts as the standard file system here, as byFullName is false for it.
    if (byFullName(h))
        return pfa_get_full_name_case(h, out, lower);
    return pfa_get_file_name_mixed_case(h, kFileNameMask, out, lower);
}

int methodName(const pfa* h, char* out) { return methodName(h, out, pfa_names_in_lower_case(h)); }

// A final '\' or '/' cut unless it is the only character or follows ':'.
void cutFinalDelimiter(char* name) {
    const size_t n = std::strlen(name);
    // "C:\tmp\" becomes "C:\tmp", but "C:\" stays whole, since "C:" alone would mean the current
    // directory of that drive.
    if (n > 1 && (name[n - 1] == '\\' || name[n - 1] == '/') && name[n - 2] != ':')
        name[n - 1] = '\0';
}

// The drive type of the volume that holds a Windows folder text.
int driveTypeOf(const std::string& dir) {
    // The system wants a root with a final backslash, so "C:\tmp" is asked about as "C:\".
    if (dir.size() >= 2 && dir[1] == ':')
        return Win32_get_drive_type((dir.substr(0, 2) + "\\").c_str());
    if (dir.size() > 2 && (dir[0] == '\\' || dir[0] == '/') && (dir[1] == '\\' || dir[1] == '/')) {
        // For "\\srv\pub\docs" the delimiters are found at 5 and 9, so the root is the first 9
        // characters, "\\srv\pub", plus a backslash. With nothing after the share, the whole text
        // is the root.
        size_t server = dir.find_first_of("\\/", 2);
        size_t share = server == std::string::npos ? server : dir.find_first_of("\\/", server + 1);
        std::string root = share == std::string::npos ? dir : dir.substr(0, share);
        return Win32_get_drive_type((root + "\\").c_str());
    }
    return static_cast<int>(GetDriveTypeW(nullptr));  // the current drive
}

// The current directory's location text, or its device ("" when none).
std::string currentDirText() {
    // The text starts empty, so without a current directory driveTypeOf falls through to the
    // current drive.
    char text[PFA_TEXT_CAP] = "";
    pfa* cur = pfa_get_cur_dir();
    if (cur)
        pfa_get_location_string(cur, text, nullptr);
    return text;
}

// Answers 1 or 0 for mode 0 (exists), 1 (runs), 2 (can be written) or 4 (can be read). Modes are
// compared whole, not as bits, so 6 ends in the default case and gets 0. A name that cannot be
// built counts as no access, and every mode but that of the drives root first needs the file's
// attributes to be found.
int accessWork(pfa* h, int mode, int fileNameOnly, int lower) {
    char device[PFA_TEXT_CAP] = "";
    if (!byFullName(h) && pfa_get_device(h, device) == 0 && std::strcmp(device, "/") == 0)
        return mode == 0 || mode == 4 ? 1 : 0;  // the drives root
    char name[PFA_TEXT_CAP];
    const int named = fileNameOnly ? pfa_get_file_name_mixed_case(h, kFileNameMask, name, lower)
                                   : pfa_get_full_name_case(h, name, lower);
    if (named != 0)
        return 0;
    const int attributes = Win32_get_file_attributes(name);
    if (attributes == -1)
        return 0;
    switch (mode) {
        case 0:
            return 1;
        case 1:
            // The extension alone decides, once the file is known to exist.
            return pfafs_is_executable_ext(h);
        case 2: {
            // On a Windows folder the read-only bit does not stop files from being created inside,
            // so it counts for other objects only.
            if ((attributes & kAttrReadOnly) && h->obj_type != PFA_TYPE_DIR)
                return 0;
            char dir[PFA_TEXT_CAP] = "";
            // From here the folder matters: its drive type chooses the kind of test. An empty text
            // means the name is relative, and the current directory takes its place.
            pfa_get_file_name_mixed_case(h, fileNameOnly ? kDevicePathMask : kLocationMask, dir,
                                         lower);
            std::string folder = dir[0] ? std::string(dir) : currentDirText();
            // A fixed drive can be asked through the file's own access rights. Windows 95 has no
            // such rights, so there the clear read-only bit is enough.
            if (driveTypeOf(folder) == kDriveFixed)
                return is_win95_platform() ? 1 : Win32_access_check(name, kWriteAccess);
            const bool samba = folder.size() >= 2 && folder[1] == ':' && drive_is_samba(folder[0]);
            // On a Samba drive the open test is skipped and a trial file decides. Elsewhere the
            // trial file is used only if the folder cannot be opened for writing.
            if (samba || !Win32_can_open_for_write(folder.c_str())) {
                std::string trial = folder;
                return Win32_dir_is_writable(trial.data());
            }
            return 1;
        }
        case 4: {
            // The attributes have already been read, which is taken as enough here and for remote
            // drives below; only a file on a local drive goes on to the access check.
            if (is_win95_platform() || !fileNameOnly)
                return 1;
            int letter = 0;
            if (name[0] && name[1] == ':') {
                letter = name[0];
            } else {
                // A name without a drive letter lies on the current drive, so the letter comes
                // from the current directory. If that gives no usable device, the file counts as
                // readable.
                pfa* cur = pfa_get_cur_dir();
                if (!cur || (cur->loc_type != 0 && cur->loc_type != PfaStdFilesystem))
                    return 1;
                char curDevice[PFA_TEXT_CAP] = "";
                if (pfa_get_device(cur, curDevice) != 0 || !curDevice[0])
                    return 1;
                letter = curDevice[0];
            }
            const bool isLetter =
                (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
            if (!isLetter || drive_is_remote(letter))
                return 1;
            return Win32_access_check(name, kReadAccess);
        }
        default:
            dbg_err_info("Win32_pfa_access_work", "bad mode %d", mode);
            return 0;
    }
}

// ===========================================================================
// 2. Location methods of types 1 and 4
// ===========================================================================

int fsAccess(pfa* h, int mode, int lower) {
    // The network paths need the host in the name, so they ask for the full name; type 1 leaves it
    // out.
    return accessWork(h, mode, byFullName(h) ? 0 : 1, lower);
}

int uncAccess(pfa* h, int mode, int lower) {
    // Without a second location field there is only a host and no file to test. It can exist or be
    // read if the network can list it, but is never writable or executable.
    if (pfa_field_length(h, PFA_LOC2) > 0)
        return accessWork(h, mode, 0, lower);
    if (mode == 1 || mode == 2)
        return 0;
    const std::string host = fieldOf(h, PFA_LOC1);
    // The first two characters are skipped, so "\\srv" is asked about as "srv". A shorter text has
    // no host name left and gets 0.
    return host.size() > 2 && net_can_enum(host.c_str() + 2) ? 1 : 0;
}

// Keeps two failures apart: PFA_E_NOT_VALID when no name can be made and 1 when the stat fails.
// fsGetFileSize depends on the difference.
int statOf(pfa* h, btk_stat_t& st) {
    char name[PFA_TEXT_CAP];
    if (methodName(h, name) != 0)
        return PFA_E_NOT_VALID;
    cutFinalDelimiter(name);
    return btk_stat(name, &st) == 0 ? 0 : 1;
}

int fsGetFileTime(pfa* h, void* a, void* m, void* c) {
    btk_stat_t st;
    const int status = statOf(h, st);
    if (status)
        return status;
    // Each time is optional, and a null pointer skips it.
    if (a)
        ptime_from_gmt(static_cast<ptime*>(a), st.st_atime_);
    if (m)
        ptime_from_gmt(static_cast<ptime*>(m), st.st_mtime_);
    if (c)
        ptime_from_gmt(static_cast<ptime*>(c), st.st_ctime_);
    return 0;
}

int fsGetMode(pfa* h, void* mode) {
    char name[PFA_TEXT_CAP];
    if (methodName(h, name) != 0)
        return PFA_E_NOT_VALID;
    return Win32_get_mode(h, name, static_cast<int*>(mode));
}

int fsGetFileSize(pfa* h, void* size) {
    btk_stat_t st;
    const int status = statOf(h, st);
    if (status == PFA_E_NOT_VALID)
        return status;
    // A failed stat becomes PFA_E_NO_ACCESS here, whereas fsGetFileTime passes the plain 1 on.
    if (status)
        return PFA_E_NO_ACCESS;
    *static_cast<int*>(size) = static_cast<int>(st.st_size);
    return 0;
}

int fsGetOwners(pfa* h, void* owner, void* group, void* owner2) {
    char name[PFA_TEXT_CAP];
    if (methodName(h, name) != 0)
        return PFA_E_NOT_VALID;
    return pfa_get_owners(name, static_cast<char*>(owner), static_cast<char*>(group),
                          static_cast<char*>(owner2));
}

int fsChmod(pfa* h, int mode) {
    char name[PFA_TEXT_CAP];
    if (methodName(h, name) != 0)
        return PFA_E_NOT_VALID;
    // Only the write bits count: 0644 & 0222 is 0200 and gives a normal file, 0444 & 0222 is 0 and
    // gives a read-only one.
    const int attributes = (mode & 0222) ? kAttrNormal : kAttrReadOnly;
    return Win32_set_file_attributes(name, attributes) ? 0 : 1;
}

int fsChown(pfa* h, void* owner, void* group) {
    char name[PFA_TEXT_CAP];
    if (methodName(h, name) != 0)
        return PFA_E_NOT_VALID;
    return pfa_chown(name, static_cast<const char*>(owner), static_cast<const char*>(group));
}

int fsGetAvailBlocks(pfa* h, void* blocks, void* blockSize) {
    if (pfa_host_is_local(h) != 1)
        return PFA_E_NOT_ALLOWED;
    char device[PFA_TEXT_CAP] = "";
    pfa_get_device(h, device);
    // A handle without a drive of its own, or at the drives root, is measured on the drive of the
    // current directory.
    if (!device[0] || device[0] == '/') {
        pfa* cur = pfa_get_cur_dir();
        if (cur)
            pfa_get_device(cur, device);
    }
    const char root[] = {device[0], ':', '\\', '\0'};
    DWORD sectors = 0, bytes = 0, freeClusters = 0, total = 0;
    // A block is a cluster: 8 sectors of 512 bytes give a block size of 4096. Both outputs are
    // written without a null check, so callers must pass real pointers.
    if (!device[0] || !uGetDiskFreeSpace(root, &sectors, &bytes, &freeClusters, &total))
        return 1;
    *static_cast<unsigned*>(blocks) = freeClusters;
    *static_cast<unsigned*>(blockSize) = sectors * bytes;
    return 0;
}

int fsMakeHidden(pfa* h) {
    if (pfa_host_is_local(h) != 1)
        return PFA_E_NOT_ALLOWED;
    char name[PFA_TEXT_CAP];
    if (methodName(h, name) != 0)
        return PFA_E_INVALID_INPUT;
    return Win32_make_file_hidden(name);
}

void registerCommon(int t) {
    // Each worker's parameters must match the pfaloc_call_ form its public function uses:
    // pfa_get_file_time goes through FPPP, so fsGetFileTime takes three pointers. They travel as
    // void*, so the compiler will not notice if the two sides disagree on the type behind them.
    const pfa_loc_method_row rows[] = {
        {PfaGetFileTime, pfaloc_entry_of(fsGetFileTime)},
        {PfaGetMode, pfaloc_entry_of(fsGetMode)},
        {PfaGetFileSize, pfaloc_entry_of(fsGetFileSize)},
        {PfaGetOwners, pfaloc_entry_of(fsGetOwners)},
        {PfaChmod, pfaloc_entry_of(fsChmod)},
        {PfaChown, pfaloc_entry_of(fsChown)},
    };
    pfa_loc_methods_register(t, rows);
}

// Copies an account name into a caller's 32-byte buffer.
void copyName(char* out, const std::string& name) {
    if (!out)
        return;
    // A name of 40 characters is cut to 31, and the null goes into out[31].
    const size_t n = name.size() < size_t(kOwnerNameCap) ? name.size() : kOwnerNameCap - 1;
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

bool fakePfa(const pfa* h, const char* function) {
    // Returns true for a bad handle, after reporting it under the caller's function name. The
    // public calls that do not use this helper refuse such a handle without a report.
    if (pfa_is_valid(h))
        return false;
    dbg_err_crash(function, "Fake Pfa used for input.\n");
    return true;
}

}  // namespace

// ===========================================================================
// 3. Entry points
// ===========================================================================

int pfa_access(const pfa* handle, int mode) {
    return pfa_access_low(handle, mode, pfa_names_in_lower_case(handle));
}

int pfa_access_low(const pfa* handle, int mode, int lower_case) {
    // A bad handle gives 0, which the caller cannot tell from a refused access.
    if (!pfa_is_valid(handle))
        return 0;
    // For a handle that came from a listing, this flag overrides the caller's wish for lower case.
    if (handle->flags & PFA_F_FROM_LISTING)
        lower_case = 0;
    return pfaloc_call_FII(const_cast<pfa*>(handle), PfaAccess, mode, lower_case);
}

int pfa_access_quiet(const pfa* handle, int mode) {
    // Keeps Windows from showing a dialog for critical errors, such as a drive with no disk in it.
    // The mode belongs to the whole process, so the previous one has to be put back before
    // returning.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    const int answer = pfa_access(handle, mode);
    SetErrorMode(previous);
    return answer;
}

int pfa_get_file_time(const pfa* handle, ptime* a, ptime* b, ptime* c) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FPPP(const_cast<pfa*>(handle), PfaGetFileTime, a, b, c);
}

int pfa_get_mode(const pfa* handle, int* mode) {
    if (!pfa_is_valid(handle) || !mode)
        return PFA_E_NOT_VALID;
    return pfaloc_call_FP(const_cast<pfa*>(handle), PfaGetMode, mode);
}

int pfa_get_file_size(const pfa* handle, int* size) {
    // fsGetFileSize writes through the pointer without a check, so null must be stopped here.
    if (!pfa_is_valid(handle) || !size)
        return PFA_E_NOT_VALID;
    return pfaloc_call_FP(const_cast<pfa*>(handle), PfaGetFileSize, size);
}

int pfa_get_file_owners(const pfa* handle, char* owner, char* group, char* owner2) {
    // Each buffer that is given must hold 32 bytes, as copyName relies on that size; null skips a
    // name.
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FPPP(const_cast<pfa*>(handle), PfaGetOwners, owner, group, owner2);
}

int pfa_chmod(const pfa* handle, int mode) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FI(const_cast<pfa*>(handle), PfaChmod, mode);
}

int pfa_change_owner(const pfa* handle, const char* owner, const char* group) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FPP(const_cast<pfa*>(handle), PfaChown, const_cast<char*>(owner),
                           const_cast<char*>(group));
}

int pfa_get_avail_blocks(pfa* handle, unsigned* blocks, unsigned* block_size) {
    if (fakePfa(handle, "pfa_get_avail_blocks"))
        return PFA_E_NOT_VALID;
    return pfaloc_call_FPP(handle, PfaGetAvailBlocks, blocks, block_size);
}

int pfa_get_avail_space(pfa* handle, double* bytes) {
    // Set before anything can fail, so a caller that ignores the status still sees -1 rather than
    // a plausible size.
    if (bytes)
        *bytes = -1;
    unsigned blocks = 0, size = 0;
    const int status = pfa_get_avail_blocks(handle, &blocks, &size);
    if (status)
        return status;
    // The product is formed in double because it can exceed 32 bits: 2000000 blocks of 4096 bytes
    // are 8192000000, above the unsigned limit of 4294967295.
    if (bytes)
        *bytes = static_cast<double>(blocks) * size;
    return 0;
}

int pfa_make_file_hidden(pfa* handle) {
    if (fakePfa(handle, "pfa_make_file_hidden"))
        return PFA_E_NOT_VALID;
    char name[PFA_TEXT_CAP];
    // The name is taken without device and path, so its first character is that of the file
    // itself. Only dot files may be hidden: ".rc" goes on, "a.rc" returns 1.
    if (pfa_get_file_name(handle, kNameOnlyMask, name) != 0)
        return PFA_E_INVALID_INPUT;
    if (name[0] != '.')
        return 1;
    return pfaloc_call_F(handle, PfaMakeHidden);
}

int pfa_make_file_read_only(pfa* handle, int read_only) {
    if (fakePfa(handle, "pfa_make_file_read_only"))
        return PFA_E_NOT_VALID;
    int mode = 0;
    const int status = pfa_get_mode(handle, &mode);
    if (status)
        return status;
    // For a writable plain file the mode 0100666 becomes 0100444, whose empty write bits make
    // fsChmod set the read-only attribute. Setting 0222 again leads back to a normal file.
    mode = read_only ? (mode & ~0222) : (mode | 0222);
    return pfa_chmod(handle, mode);
}

// ===========================================================================
// 4. Workers
// ===========================================================================

int Win32_pfa_access_work(pfa* handle, int mode, int file_name_only) {
    return accessWork(handle, mode, file_name_only, pfa_names_in_lower_case(handle));
}

int Win32_access_check(const char* path, unsigned desired) {
    // The masks are compared whole, so a value other than these two gives mode 0.
    const int mode = (desired == kWriteAccess ? 2 : 0) | (desired == kReadAccess ? 4 : 0);
    const int granted = winshim::accessCheck(path, mode);
    if (granted >= 0)
        return granted;
    // A negative answer means the check itself failed. The two errors listed say that the volume
    // or object has no security information, so nothing forbids access; other errors count as a
    // refusal.
    const DWORD error = GetLastError();
    return error == kErrorNotSupported || error == kErrorNoSecurity ? 1 : 0;
}

int Win32_can_open_for_write(const char* dir) {
    // Only the success of the open matters, so the handle is closed at once. -1 marks failure.
    const intptr_t h = Win32_create_file(dir, 0x40000000, 1, 3, 0x2000000);
    if (h == -1)
        return 0;
    CloseHandle(reinterpret_cast<HANDLE>(h));
    return 1;
}

// Decides by really creating a file, because the answer has to hold for drives whose access rights
// cannot simply be asked. The folder must exist, and an answer already in the cache spares the
// trial.
int Win32_dir_is_writable(char* dir) {
    if (!dir)
        return 0;
    std::string folder = dir;
    // With the final backslash gone, both spellings of a folder share one cache entry. "C:\" keeps
    // its own.
    const size_t n = folder.size();
    if (n > 1 && folder[n - 1] == '\\' && folder[n - 2] != ':')
        folder.pop_back();
    // Has to come before the trial file is made, since st also keeps the folder times that are put
    // back afterwards.
    btk_stat_t st;
    if (btk_stat(folder.c_str(), &st) != 0)
        return 0;
    // -1 means nothing is stored. Both 0 and 1 are kept, so a later change of rights shows only
    // once the entry is gone.
    const int cached = pfa_dir_cache_get_aux(folder.c_str());
    if (cached != -1)
        return cached;
    // The trial file is created exclusively under a name no file holds, so
    // that no file of the user's is ever opened for writing or deleted.
    std::string base = folder;
    if (base.empty() || (base.back() != '\\' && base.back() != '/'))
        base += '\\';
    int answer = 0;
    std::string trial;
    // Goes on to another name only when the last one is already taken. If all three are, the
    // answer stays 0.
    for (int attempt = 0; attempt < 3 && !answer; ++attempt) {
        if (attempt == 0) {
            trial = base + "write.acc";
        } else if (attempt == 1) {
            trial = base + "write.acc.937";
        } else {
            char fresh[PFA_TEXT_CAP];
            if (!make_temp_file_name(folder.c_str(), "write", ".acc", fresh))
                break;
            trial = fresh;
        }
        winshim::sys::UniqueFd fd(btk_open(trial.c_str(), 0x100 | 0x400 | 0x1 | 0x8000, 0600));
        if (fd.valid()) {
            fd.reset();  // only the name was wanted: closed before it goes
            btk_unlink(trial.c_str());
            // Creating and deleting an entry changes the folder's own times, so the ones read
            // earlier are restored.
            const btk_utimbuf_t times{st.st_atime_, st.st_mtime_};
            btk_utime(folder.c_str(), &times);
            answer = 1;
        } else if (errno != EEXIST) {
            // An error other than a taken name would meet the next name too, so the folder counts
            // as not writable.
            break;
        }
    }
    pfa_dir_cache_put_aux(folder.c_str(), answer);
    return answer;
}

int pfafs_is_executable_ext(const pfa* handle) {
    const std::string ext = fieldOf(handle, PFA_EXT);
    // Accepts the field with or without its dot: ".exe" is compared as "exe" and matches EXE in
    // any case. An empty extension matches nothing.
    const char* bare = ext.c_str() + (ext.size() && ext[0] == '.' ? 1 : 0);
    for (const char* e : {"BAT", "COM", "EXE", "DLL"})
        if (strcasecmp(bare, e) == 0)
            return 1;
    return 0;
}

// Builds a Unix-style mode from the attributes of name and the extension of handle. A final
// delimiter is cut in the caller's own buffer, so name must be writable.
int Win32_get_mode(const pfa* handle, char* name, int* mode) {
    if (!name || !mode)
        return PFA_E_INVALID_INPUT;
    cutFinalDelimiter(name);
    const int attributes = Win32_get_file_attributes(name);
    if (attributes == -1)
        return PFA_E_NO_ACCESS;
    // Read permission is set in every case. A writable app.exe gets 0444 | 0222 | 0111 | 0100000 =
    // 0100777, and a read-only folder without such an extension 040444.
    int bits = (attributes & kAttrDirectory) ? 040444 : 0444;
    if (!(attributes & kAttrReadOnly))
        bits |= 0222;
    if (pfafs_is_executable_ext(handle))
        bits |= 0111;
    // A system file that is no folder gets neither type bit, so it is not reported as a regular
    // file.
    if (!(attributes & kAttrDirectory) && !(attributes & kAttrSystem))
        bits |= 0100000;
    *mode = bits;
    return 0;
}

int pfa_get_owners(const char* path, char* owner, char* group, char* owner2) {
    std::string ownerName, groupName;
    if (!path || !winshim::fileOwners(path, ownerName, groupName)) {
        dbg_err_info("pfa_get_owners", "GetFileSecurity failed: %d",
                     static_cast<int>(GetLastError()));
        return 1;
    }
    copyName(group, groupName);
    if (!owner && !owner2)
        return 0;
    // owner and owner2 receive the same name.
    copyName(owner, ownerName);
    copyName(owner2, ownerName);
    return 0;
}

int pfa_chown(const char* path, const char* owner, const char* group) {
    if (path && winshim::changeOwner(path, owner, group))
        return 0;
    // Read before the reporting calls, which could change the stored error. It also tells an
    // account name that matches nobody from a failure to change the file.
    const DWORD error = GetLastError();
    if (error == winshim::ERROR_NONE_MAPPED)
        dbg_err_info("pfa_chown", "LookupAccountName failed: %d", static_cast<int>(error));
    else
        dbg_err_info("pfa_chown", "SetFileSecurity failed: %d", static_cast<int>(error));
    return 1;
}

int Win32_make_file_hidden(const char* path) {
    const int attributes = Win32_get_file_attributes(path);
    if (attributes == -1) {
        dbg_err_info("pfa_make_file_hidden", "Could not find attributes, %d",
                     static_cast<int>(GetLastError()));
        return 1;
    }
    // A file already hidden is a success and needs no write.
    if (attributes & kAttrHidden)
        return 0;
    // The old bits are kept by the OR: a read-only file with value 1 is set to 3.
    return Win32_set_file_attributes(path, attributes | kAttrHidden) ? 0 : 1;
}

// ===========================================================================
// 5. Registration
// ===========================================================================

void pfafs_register_attributes() {
    const int t = PfaStdFilesystem;
    // Free space and hiding are registered for this type only; the remaining rows are shared with
    // the network paths through registerCommon.
    const pfa_loc_method_row rows[] = {
        {PfaAccess, pfaloc_entry_of(fsAccess)},
        {PfaGetAvailBlocks, pfaloc_entry_of(fsGetAvailBlocks)},
        {PfaMakeHidden, pfaloc_entry_of(fsMakeHidden)},
    };
    pfa_loc_methods_register(t, rows);
    registerCommon(t);
}

void pfaunc_register_attributes() {
    const int t = PfaUNC;
    // Access needs its own worker here because a network path may name just a host.
    const pfa_loc_method_row rows[] = {{PfaAccess, pfaloc_entry_of(uncAccess)}};
    pfa_loc_methods_register(t, rows);
    registerCommon(t);  // the same workers on the full name
}
