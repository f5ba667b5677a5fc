// The standard file system's directory listings: a whole listing is read
// when a directory opens (the drives root, a server's shares, or a folder's
// entries) and handed out one entry at a time.
//
// Divisions, in order:
//   1. Listings of drives, shares and files
//   2. Opening and reading listings
//   3. The directory cache's checks
//   4. Making, removing and moving folders
//   5. Entry details and search streams
//   6. Registration

#include "coretools/notify.h"
#include "coretools/paths.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"

#include "pfainternal.h"

#include "winshim/codepage.h"
#include "winshim/drives.h"
#include "winshim/fileapi.h"
#include "winshim/path.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// ===========================================================================
// 1. Listings of drives, shares and files
// ===========================================================================

namespace {

constexpr DWORD kAttrHidden = 2;
constexpr DWORD kAttrDirectory = 16;
constexpr int kFullNameMask = 62;
constexpr int kDevicePathMask = 6;
constexpr int kNameExtMask = 24;
constexpr int kFlagCaseKept = 0x40;
constexpr int kFlagDirsToFilter = 0x100;
constexpr int64_t kEpochFileTime = 116444736000000000LL;
constexpr DWORD kScopeGlobalNet = 2;
constexpr DWORD kScopeContext = 5;
constexpr DWORD kTypeAny = 0;
constexpr DWORD kTypeDisk = 1;
constexpr DWORD kUsageContainer = 2;

struct Listing {
    std::vector<std::string> names;
    std::vector<DWORD> attributes;
    std::vector<int> times;  // with details: seconds since 1970
    std::vector<int> sizes;  // with details: the low 32 bits
    size_t next = 0;
    bool drives = false;
};

struct DirStream {
    Listing* listing = nullptr;
    pfafs_search* search = nullptr;  // the hits of a wildcard search instead of a listing
    int eligible = 0;
    intptr_t notification = -1;
    int64_t writeTime = 0;
};

DirStream* dirStreamOf(pfa_stream* stream) { return reinterpret_cast<DirStream*>(stream->handle); }

// The attachment that ties a listed entry to its place in the listing; a
// copy of the entry shares it.
void shareLocationData(intptr_t source, intptr_t* target) { *target = source; }

int locationDataKind() {
    static int kind = -1;
    data_slot_register_once(nullptr, shareLocationData, nullptr, &kind);
    return kind;
}

void listDrives(Listing& out) {
    const uint32_t visible = visible_drive_mask();
    for (int i = 0; i < 26; ++i) {
        if (visible >> i & 1) {
            out.names.push_back(std::string(1, char('A' + i)) + ":\\");
            out.attributes.push_back(kAttrDirectory);
        }
    }
    out.drives = true;
}

// Opens the enumeration of a server's shares ("\\\\" the whole network).
bool openShares(const std::string& server, HANDLE* e) {
    if (server == "\\\\")
        return WNetOpenEnumA(kScopeContext, kTypeAny, 0, nullptr, e) == 0;
    NETRESOURCEA resource{};
    resource.lpRemoteName = const_cast<char*>(server.c_str());
    resource.dwUsage = kUsageContainer;
    return WNetOpenEnumA(kScopeGlobalNet, kTypeDisk, 0, &resource, e) == 0;
}

void listShares(const std::string& server, Listing& out) {
    HANDLE e = nullptr;
    if (!openShares(server, &e))
        return;
    alignas(NETRESOURCEA) char buffer[16384];
    for (;;) {
        DWORD count = DWORD(-1);
        DWORD size = sizeof buffer;
        if (WNetEnumResourceA(e, &count, buffer, &size) != 0)
            break;  // 259 (no more items) or any failure ends the enumeration
        const auto* items = reinterpret_cast<const NETRESOURCEA*>(buffer);
        for (DWORD i = 0; i < count; ++i) {
            const char* remote = items[i].lpRemoteName;
            if (!remote || std::strlen(remote) <= server.size() ||
                strncasecmp(remote, server.c_str(), server.size()) != 0)
                continue;
            const char* rest = remote + server.size();
            if (*rest == '\\')
                ++rest;
            out.names.push_back(std::string(rest) + "\\");
            out.attributes.push_back(kAttrDirectory);
        }
    }
    WNetCloseEnum(e);
}

void listFiles(const std::string& dir, const char* prefix, bool details, Listing& out) {
    std::string pattern = dir;
    if (pattern.empty() || (pattern.back() != '/' && pattern.back() != '\\'))
        pattern += '\\';
    pattern += prefix ? std::string(prefix) + "*" : std::string("*.*");
    bool ok = false;
    const std::u16string wide = winshim::toUtf16(pattern, &ok);
    if (!ok)
        return;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(wide.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;  // an unreadable folder lists as empty
    do {
        const std::string name = winshim::toUtf8(found.cFileName);
        if (name == "." || name == ".." || name.size() >= PFA_TEXT_CAP)
            continue;
        out.names.push_back(name);
        out.attributes.push_back(found.dwFileAttributes);
        if (details) {
            const int64_t t = (int64_t(found.ftLastWriteTime.dwHighDateTime) << 32) |
                              found.ftLastWriteTime.dwLowDateTime;
            out.times.push_back(static_cast<int>((t - kEpochFileTime) / 10000000));
            out.sizes.push_back(static_cast<int>(found.nFileSizeLow));
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// ===========================================================================
// 2. Opening and reading listings
// ===========================================================================

bool isServerName(const std::string& name) {
    if (name == "\\\\")
        return true;
    if (name.size() < 3 || name[0] != '\\' || name[1] != '\\')
        return false;
    const size_t sep = name.find('\\', 2);
    return sep == std::string::npos || sep == name.size() - 1;
}

// Types that take the standard file system's methods name their folders by
// the full name, as the network paths do; the standard file system by device
// and path.
bool byFullName(const pfa* h) { return h->loc_type != 0 && h->loc_type != PfaStdFilesystem; }

// The text a directory is listed by: a network path's full name (server
// and all), else the device and path of the standard file system.
int listingName(pfa* dir, std::string& out, bool fullName) {
    char text[PFA_TEXT_CAP] = "";
    if (fullName) {
        if (pfa_get_full_name(dir, text) != 0)
            return PFA_E_INVALID_NAME;
    } else {
        char device[PFA_TEXT_CAP] = "";
        pfa_get_field(dir, PFA_LOC2, device, PFA_TEXT_CAP);
        if (std::strcmp(device, "/") == 0) {  // the drives root
            out = "pfafs:drives";
            return 0;
        }
        if (pfa_get_file_name(dir, kFullNameMask, text) != 0)
            return PFA_E_INVALID_NAME;
    }
    out = text;
    return 0;
}

int openListing(pfa* dir, pfa_stream* stream, void* prefix, void* details, bool fullName) {
    if (DirStream* open = dirStreamOf(stream)) {
        if (open->listing)
            open->listing->next = 0;
        if (open->search)
            open->search->next = 0;
        return 0;
    }
    if (pfa_host_is_local(dir) == 0)
        return PFA_E_CANT_OPEN;
    std::string name;
    if (listingName(dir, name, fullName) != 0)
        return PFA_E_INVALID_NAME;
    auto* s = new DirStream;
    s->listing = new Listing;
    if (name == "pfafs:drives")
        listDrives(*s->listing);
    else if (isServerName(name))
        listShares(name.back() == '\\' && name != "\\\\" ? name.substr(0, name.size() - 1) : name,
                   *s->listing);
    else
        listFiles(name, static_cast<const char*>(prefix), details != nullptr, *s->listing);
    stream->handle = reinterpret_cast<intptr_t>(s);
    if (name == "pfafs:drives")
        return PFA_E_NOT_CACHABLE;
    // A listing is kept only with a token that can tell later changes: a
    // notification handle, or a write time old enough to trust.
    const int trusted =
        nt_cache_eligible(name.c_str(), &s->eligible, &s->notification, &s->writeTime);
    if (!trusted)
        s->eligible = 0;
    return s->eligible ? 0 : PFA_E_NOT_CACHABLE;
}

int dirOpen(pfa* dir, pfa_stream* stream, void*, void* prefix, void* details, int) {
    return openListing(dir, stream, prefix, details, byFullName(dir));
}

int uncDirOpen(pfa* dir, pfa_stream* stream, void*, void* prefix, void* details, int) {
    return openListing(dir, stream, prefix, details, true);
}

using FilterFn = int (*)(pfa* dir, const char* name, int is_dir, void* data);

int dirClose(pfa*, pfa_stream* stream) {
    DirStream* s = dirStreamOf(stream);
    if (!s)
        return PFA_E_INVALID_INPUT;
    nt_directory_cache_invalidate(&s->notification);
    pfafs_free_search(&s->search);
    delete s->listing;
    delete s;
    stream->handle = 0;
    return 0;
}

// The next hit of a wildcard search, through the filter like a listing's.
int searchReadNext(pfa* dir, pfafs_search& search, pfa* entry, FilterFn filter, void* data,
                   int flags) {
    for (;;) {
        if (search.next >= search.count)
            return PFA_E_QUIT;
        const pfa* hit = search.hits[search.next++];
        const bool isDir = hit->obj_type == PFA_TYPE_DIR;
        char name[PFA_TEXT_CAP] = "";
        if (pfa_get_file_name(hit, kNameExtMask, name) != 0) {
            dbg_err_info("pfafs_dir_read_next", "problem with search pfa name");
            return PFA_E_QUIT;
        }
        if (filter && filter(dir, name, (flags & kFlagDirsToFilter) && isDir ? 1 : 0, data))
            continue;
        if (!entry)
            return 0;
        if (pfa_copy(hit, entry) != 0) {
            dbg_err_info("pfafs_dir_read_next", "problem copying search pfa");
            return PFA_E_ERROR;
        }
        pfa_put_hidden_flag(entry, pfa_is_hidden(hit));
        return 0;
    }
}

// Whether a listed name, parsed as its entry and mapped as a path in its
// folder, gives that name back. A Linux name may hold a mark of the Windows syntax
// ("back\\slash.prt", "pipe|priv.prt", "colon:c.prt"): its entry would name
// another file. Names of plain characters need no check.
bool givesNameBack(const pfa* dir, const pfa* entry, const std::string& name, bool folded) {
    bool plain = true;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        plain =
            plain && (u >= 0x80 || std::isalnum(u) || c == '.' || c == '_' || c == '-' || c == ' ');
    }
    if (plain)
        return true;
    const auto same = [&](const pfa* h) {
        char back[PFA_TEXT_CAP] = "";
        if (!h || pfa_get_file_name(h, PFA_PART_NAME | PFA_PART_EXT | PFA_PART_VERSION, back) != 0)
            return false;
        size_t n = std::strlen(back);
        if (n > 0 && (back[n - 1] == '\\' || back[n - 1] == '/'))
            back[--n] = 0;
        return folded ? strcasecmp(back, name.c_str()) == 0 : name == back;
    };
    // A colon marks a device or a stream in a Windows name: the layer's
    // handle never names such a file.
    char folder[PFA_TEXT_CAP] = "";
    if (name.find(':') != std::string::npos || !same(entry) || pfa_get_full_name(dir, folder) != 0)
        return false;
    // The entry's path, as the file system is reached, must end in the name.
    std::string path = folder;
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path += '\\';
    std::string mapped;
    if (!winshim::mapPath(path + name, mapped) || mapped.size() <= name.size())
        return false;
    const size_t at = mapped.size() - name.size();
    return mapped[at - 1] == '/' && mapped.compare(at, name.size(), name) == 0;
}

int dirReadNext(pfa* dir, pfa_stream* stream, void* entryArg, void* filterArg, void* data,
                int flags) {
    DirStream* s = dirStreamOf(stream);
    auto* entry = static_cast<pfa*>(entryArg);
    auto filter = reinterpret_cast<FilterFn>(filterArg);
    if (s && s->search)
        return searchReadNext(dir, *s->search, entry, filter, data, flags);
    if (!s || !s->listing)
        return PFA_E_INVALID_INPUT;
    Listing& l = *s->listing;
    for (;;) {
        if (l.next >= l.names.size())
            return PFA_E_QUIT;
        const size_t index = l.next++;
        const bool isDir = l.attributes[index] & kAttrDirectory;
        const bool hidden = l.attributes[index] & kAttrHidden;
        const std::string& name = l.names[index];
        if (filter && filter(dir, name.c_str(), (flags & kFlagDirsToFilter) && isDir ? 1 : 0, data))
            continue;
        if (!entry)
            return 0;
        pfa_recycle_kdx_file(&entry);
        entry->loc_type = dir->loc_type;
        const int fold = l.drives ? 0 : !(flags & kFlagCaseKept);
        // Only a drive names its location; other entries are bare names that
        // keep the directory's type.
        const int status = pfa_parse_name_ex(entry, l.drives ? dir->loc_type : 0, name.c_str(),
                                             isDir ? 1 : 0, fold);
        if (status == 0 && !l.drives && !givesNameBack(dir, entry, name, fold != 0))
            continue;  // left out, as names that do not parse are
        if (status == 0)
            pfa_put_hidden_flag(entry, hidden ? 1 : 0);
        if (status == 0 && !l.times.empty())
            pfafs_put_listing_index(entry, static_cast<intptr_t>(index) + 1);  // 0: none
        return status;
    }
}

// ===========================================================================
// 3. The directory cache's checks
// ===========================================================================

int dirCacheEligible(pfa* dir, void* text) {
    char device[PFA_TEXT_CAP] = "";
    pfa_get_field(dir, PFA_LOC2, device, PFA_TEXT_CAP);
    const char* name = static_cast<const char*>(text);
    if (!name || std::strcmp(device, "/") == 0)
        return 0;
    return drive_is_cache_eligible(static_cast<unsigned char>(name[0]));
}

// Stale unless the listing's token still holds; a stale listing's
// notification handle is closed.
int dirCacheInvalid(pfa*, pfa_stream* stream, void* entry) {
    DirStream* s = stream ? dirStreamOf(stream) : nullptr;
    if (!s)
        return PFA_E_INVALID_INPUT;
    const char* key = static_cast<const char*>(entry);  // an entry starts with its key
    if (s->eligible && nt_cache_is_fresh(key, 1, &s->notification, &s->writeTime))
        return 0;
    nt_directory_cache_invalidate(&s->notification);
    return 1;
}

// ===========================================================================
// 4. Making, removing and moving folders
// ===========================================================================

// Network paths inherit folder creation and removal; they too must name the
// folder by its full name, or a local folder of the same path would be hit.
int makeDir(pfa* dir) {
    std::string name;
    if (listingName(dir, name, byFullName(dir)) != 0)
        return PFA_E_INVALID_NAME;
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.bInheritHandle = TRUE;
    return Win32_create_directory(name.c_str(), &security);
}

int removeDir(pfa* dir) {
    std::string name;
    if (listingName(dir, name, byFullName(dir)) != 0 || name.empty())
        return 0;
    return Win32_remove_directory(name.c_str());
}

// The folder a directory handle names, without its final delimiter.
bool folderText(pfa* dir, std::string& out, bool fullName) {
    char text[PFA_TEXT_CAP] = "";
    const int status =
        fullName ? pfa_get_full_name(dir, text) : pfa_get_file_name(dir, kDevicePathMask, text);
    out = text;
    if (status != 0 || out.empty())
        return false;
    out.pop_back();
    return true;
}

int moveFolder(pfa* from, pfa* to, bool fullNames) {
    std::string a;
    std::string b;
    if (!folderText(from, a, fullNames) || !folderText(to, b, fullNames))
        return PFA_E_INVALID_NAME;
    if (Win32_move_file(a.c_str(), b.c_str(), 0) == 0)
        return 0;
    // Another file system: 8 lets the caller move by copy and delete.
    return GetLastError() == ERROR_NOT_SAME_DEVICE ? PFA_E_NOT_ALLOWED : 1;
}

int moveDir(pfa* from, pfa* to) { return moveFolder(from, to, byFullName(from)); }
int uncMoveDir(pfa* from, pfa* to) { return moveFolder(from, to, true); }

}  // namespace

// ===========================================================================
// 5. Entry details and search streams
// ===========================================================================

int pfafs_get_entry_details(pfa*, pfa_stream* stream, pfa* entry, int* status,
                            pfa_entry_details* details) {
    const DirStream* s = stream ? dirStreamOf(stream) : nullptr;
    const intptr_t* slot = entry ? pfa_attachment_slot(entry, locationDataKind(), 0) : nullptr;
    const Listing* l = s ? s->listing : nullptr;
    if (!l || l->times.empty() || !slot || *slot < 1 || size_t(*slot) > l->times.size() ||
        !details) {
        if (status)
            *status = -1;
        return 0;
    }
    details->size = l->sizes[size_t(*slot) - 1];
    details->time = l->times[size_t(*slot) - 1];
    if (status)
        *status = 0;
    return 1;
}

intptr_t pfafs_listing_index(const pfa* entry) {
    const intptr_t* slot = pfa_attachment_slot(entry, locationDataKind(), 0);
    return slot ? *slot : 0;
}

void pfafs_put_listing_index(pfa* entry, intptr_t index) {
    if (index)
        if (intptr_t* slot = pfa_attachment_slot(entry, locationDataKind(), 1))
            *slot = index;
}

pfafs_search* pfafs_search_of(pfa_stream* stream) {
    const DirStream* s = stream ? dirStreamOf(stream) : nullptr;
    return s ? s->search : nullptr;
}

intptr_t pfafs_new_search_stream(pfafs_search* search) {
    auto* s = new DirStream;
    s->search = search;
    return reinterpret_cast<intptr_t>(s);
}

void pfafs_free_search_stream(intptr_t stream) {
    auto* s = reinterpret_cast<DirStream*>(stream);
    if (!s)
        return;
    pfafs_free_search(&s->search);
    delete s->listing;
    delete s;
}

int net_can_enum(const char* server) {
    HANDLE e = nullptr;
    if (!server || !openShares(server, &e))
        return 0;
    WNetCloseEnum(e);
    return 1;
}

// ===========================================================================
// 6. Registration
// ===========================================================================

void pfafs_register_listings(int type) {
    const pfa_loc_method_row rows[] = {
        {PfaDirOpen, pfaloc_entry_of(dirOpen)},
        {PfaDirReadNext, pfaloc_entry_of(dirReadNext)},
        {PfaDirClose, pfaloc_entry_of(dirClose)},
        {PfaDirCacheEligible, pfaloc_entry_of(dirCacheEligible)},
        {PfaDirCacheInvalid, pfaloc_entry_of(dirCacheInvalid)},
        {PfaMakeDir, pfaloc_entry_of(makeDir)},
        {PfaRemoveDir, pfaloc_entry_of(removeDir)},
        {PfaMoveDir, pfaloc_entry_of(moveDir)},
        {PfaWildcardSearch, pfaloc_entry_of(pfafs_wildcard_search)},
    };
    pfa_loc_methods_register(type, rows);
}

void pfaunc_register_listings() {
    const pfa_loc_method_row rows[] = {
        {PfaMoveDir, pfaloc_entry_of(uncMoveDir)},
        {PfaDirOpen, pfaloc_entry_of(uncDirOpen)},
    };
    pfa_loc_methods_register(PfaUNC, rows);
}
