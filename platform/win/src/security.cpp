// Access tests and owners by Linux ids and names (winshim/security.h).
#include "winshim/security.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include <cstring>
#include <vector>

#include "internal.h"
#include "winshim/fileapi.h"
#include "winshim/syscall.h"

namespace sys = winshim::sys;
using winshim::detail::fail;
using winshim::detail::failErrno;

namespace winshim {
namespace {

// Runs a getpw*_r / getgr*_r look-up with a buffer that grows as needed.
// 1 found, 0 no such entry, -1 failure (last error set).
template <typename Record, typename Lookup>
int lookUp(Lookup lookup, Record& rec, std::vector<char>& buf) {
    // Starts at 4096 bytes and doubles on ERANGE up to 1 MiB, so at most nine tries are made;
    // ERANGE at the last size counts as a failure.
    buf.resize(4096);
    Record* found = nullptr;
    int r;
    while ((r = lookup(&rec, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    // ENOENT and ESRCH count as "no such entry" rather than a failure, so callers can fall back to
    // the number or report an unmapped name.
    if (r != 0 && r != ENOENT && r != ESRCH)
        return fail(detail::errorFromErrno(r), -1);
    return found ? 1 : 0;
}

}  // namespace

// Answers 1 for granted, 0 for refused and -1 for a failure with the last error set. Because stat
// runs first, a parent folder that may not be searched gives -1, not 0.
int accessCheck(const char* name, int mode) {
    std::string p;
    if (!narrowPathToLinux(name, p))
        return -1;
    struct ::stat st;
    if (sys::stat(p.c_str(), &st) != 0)
        return failErrno(-1);
    // AT_EACCESS tests with the effective ids instead of the real ones. The mask keeps the read,
    // write and execute bits, so 6 asks for read and write, and 0 asks just for existence.
    if (sys::faccessat(AT_FDCWD, p.c_str(), mode & 7, AT_EACCESS) == 0)
        return 1;
    if (errno == EACCES || errno == EROFS || errno == ETXTBSY)
        return 0;
    return failErrno(-1);
}

// An id without an account entry is answered as its decimal number, so 1234 becomes "1234". When
// the group look-up fails, owner has already been overwritten.
bool fileOwners(const char* name, std::string& owner, std::string& group) {
    std::string p;
    if (!narrowPathToLinux(name, p))
        return false;
    struct ::stat st;
    if (sys::stat(p.c_str(), &st) != 0)
        return failErrno(false);
    std::vector<char> buf;
    struct passwd pw;
    int r = lookUp([&](struct passwd* rec, char* b, size_t n,
                       struct passwd** out) { return sys::getpwuid_r(st.st_uid, rec, b, n, out); },
                   pw, buf);
    if (r < 0)
        return false;
    // The name must be copied here: pw_name points into buf, which the group look-up below uses
    // again.
    owner = r ? pw.pw_name : std::to_string(st.st_uid);
    struct group gr;
    r = lookUp([&](struct group* rec, char* b, size_t n,
                   struct group** out) { return sys::getgrgid_r(st.st_gid, rec, b, n, out); },
               gr, buf);
    if (r < 0)
        return false;
    group = r ? gr.gr_name : std::to_string(st.st_gid);
    return true;
}

// A null or empty owner or group leaves that half unchanged. Names are looked up as names, so a
// numeric text such as "1000" works just when an account has that name.
bool changeOwner(const char* name, const char* owner, const char* group) {
    std::string p;
    if (!narrowPathToLinux(name, p))
        return false;
    // chown leaves an id alone when it is given as -1.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<char> buf;
    if (owner && *owner) {
        struct passwd pw;
        int r = lookUp([&](struct passwd* rec, char* b, size_t n,
                           struct passwd** out) { return sys::getpwnam_r(owner, rec, b, n, out); },
                       pw, buf);
        if (r <= 0)
            return r < 0 ? false : fail(ERROR_NONE_MAPPED, false);
        uid = pw.pw_uid;
    }
    if (group && *group) {
        struct group gr;
        int r = lookUp([&](struct group* rec, char* b, size_t n,
                           struct group** out) { return sys::getgrnam_r(group, rec, b, n, out); },
                       gr, buf);
        if (r <= 0)
            return r < 0 ? false : fail(ERROR_NONE_MAPPED, false);
        gid = gr.gr_gid;
    }
    // Both names are resolved before this call, so an unknown group changes nothing even when the
    // owner was found.
    if (sys::chown(p.c_str(), uid, gid) != 0)
        return failErrno(false);
    return true;
}

}  // namespace winshim

BOOL GetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                      LPDWORD lpnLengthNeeded) {
    if (!lpnLengthNeeded)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string p;
    if (!winshim::widePathToLinux(lpFileName, p))
        return FALSE;
    struct ::stat st;
    if (sys::stat(p.c_str(), &st) != 0)
        return failErrno(FALSE);
    *lpnLengthNeeded = sizeof(SECURITY_DESCRIPTOR);
    // A null or short buffer is the size query: the needed length is already stored, and the call
    // still answers FALSE.
    if (!pSecurityDescriptor || nLength < sizeof(SECURITY_DESCRIPTOR))
        return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    SECURITY_DESCRIPTOR d{};
    d.Revision = 1;
    d.Present = RequestedInformation & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                        DACL_SECURITY_INFORMATION);
    if (d.Present & OWNER_SECURITY_INFORMATION)
        d.Owner = st.st_uid;
    if (d.Present & GROUP_SECURITY_INFORMATION)
        d.Group = st.st_gid;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type, so 0100644
    // becomes 0644.
    if (d.Present & DACL_SECURITY_INFORMATION)
        d.Mode = st.st_mode & 07777;
    std::memcpy(pSecurityDescriptor, &d, sizeof d);
    return TRUE;
}

BOOL SetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    if (!pSecurityDescriptor)
        return fail(ERROR_INVALID_SECURITY_DESCR, FALSE);
    SECURITY_DESCRIPTOR d;
    std::memcpy(&d, pSecurityDescriptor, sizeof d);
    // Each requested part must be present in the descriptor. Asking for owner and DACL (1 | 4)
    // with just the owner present (1) leaves 4, and the call is refused before the file is
    // touched.
    if (d.Revision != 1 || (SecurityInformation & ~d.Present & 7) != 0)
        return fail(ERROR_INVALID_SECURITY_DESCR, FALSE);
    std::string p;
    if (!winshim::widePathToLinux(lpFileName, p))
        return FALSE;
    const uid_t uid =
        (SecurityInformation & OWNER_SECURITY_INFORMATION) ? d.Owner : static_cast<uid_t>(-1);
    const gid_t gid =
        (SecurityInformation & GROUP_SECURITY_INFORMATION) ? d.Group : static_cast<gid_t>(-1);
    // The owner goes first because Linux may clear the setuid and setgid bits on chown; the chmod
    // below then sets them as asked. If that chmod fails, the new owner stays.
    if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) &&
        sys::chown(p.c_str(), uid, gid) != 0)
        return failErrno(FALSE);
    if ((SecurityInformation & DACL_SECURITY_INFORMATION) &&
        sys::chmod(p.c_str(), static_cast<mode_t>(d.Mode & 07777)) != 0)
        return failErrno(FALSE);
    return TRUE;
}
