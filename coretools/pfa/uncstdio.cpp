// The network-path location (\\server\share\path, host "//server", device
// "/share") and the standard-stream location ("stdio://in", "stdio://out",
// "stdio://err").

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/appmode.h"

#include "btk/mem.h"

#include "pfainternal.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// ===========================================================================
// Network paths
// ===========================================================================

int uncClaim(pfa* h, void* textArg, void*, void* consumedArg) {
    const char* name = static_cast<const char*>(textArg);
    int* consumed = static_cast<int*>(consumedArg);
    if (!name || !consumed)
        return PFA_E_INVALID_INPUT;
    // The two leading slashes must be of the same kind, so a name starting with one of each is
    // refused.
    const bool slashes = (name[0] == '/' && name[1] == '/') || (name[0] == '\\' && name[1] == '\\');
    if (!slashes || std::strncmp(name, "///", 3) == 0)
        return PFA_E_INVALID_INPUT;
    // Slashes are unified in a copy. The replacement is one character for one, so offsets found in
    // the copy are also valid counts for the caller's text.
    std::string text = name;
    for (char& c : text)
        if (c == '\\')
            c = '/';
    // The search starts behind the leading pair. For "//srv/share/dir/f" this gives 5, and the
    // next slash, the end of the share, is at 11.
    const size_t server = text.find('/', 2);
    // A server alone, with or without one trailing slash. When no slash was found, std::min turns
    // npos into the text's length, so "//srv" and "//srv/" both store "//srv" and are consumed
    // whole, 5 and 6 characters.
    if (server == std::string::npos || server + 1 == text.size()) {
        if (pfa_put_field_n(h, PFA_LOC1, text.c_str(),
                            static_cast<int>(std::min(server, text.size())), 1))
            return PFA_E_INVALID_INPUT;
        *consumed = static_cast<int>(text.size());
        return 0;
    }
    if (pfa_put_field_n(h, PFA_LOC1, text.c_str(), static_cast<int>(server), 1))
        return PFA_E_INVALID_INPUT;
    const size_t share = text.find('/', server + 1);
    // A share without anything after it is a folder: its path becomes "/" and the whole text is
    // consumed, leaving no bare name.
    if (share == std::string::npos) {
        if (pfa_put_field(h, PFA_LOC2, text.c_str() + server) || pfa_put_path(h, "/"))
            return PFA_E_INVALID_INPUT;
        *consumed = static_cast<int>(text.size());
        return 0;
    }
    // The device keeps its leading slash: in the example, 6 characters from offset 5 give
    // "/share".
    const std::string device = text.substr(server, share - server);
    if (pfa_put_field(h, PFA_LOC2, device.c_str()))
        return PFA_E_INVALID_INPUT;
    // The path and the count consumed follow the standard file system's
    // rule, so that the bare name remains for the parser.
    pfa probe;
    // The standard file system's claim runs on a scratch record, so whatever other fields it sets
    // cannot disturb the server and share already stored in `h`. Only the path is copied over.
    pfa_init_record(&probe);
    int rest = 0;
    const int status =
        pfafs_claim_location(&probe, const_cast<char*>(text.c_str() + share), nullptr, &rest);
    if (status == 0)
        pfa_copy_field(&probe, h, PFA_LOC3);
    // Cleared before the status is looked at, so the scratch record is released on failure too.
    pfa_clear(&probe);
    if (status)
        return status;
    *consumed = static_cast<int>(share) + rest;
    // `rest` was counted from the share's end, hence the added offset. If "/dir/" is taken from
    // the example, 11 + 5 = 16, which is where "f" starts.
    return 0;
}

// The fields hold forward slashes; backslashes are produced only when a native text is made from
// them.
std::string nativePath(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

int uncLocationString(pfa* h, void* out, void* len, int16_t max) {
    return pfa_append_location_text(
        out, len, max,
        nativePath(fieldOf(h, PFA_LOC1) + fieldOf(h, PFA_LOC2) + fieldOf(h, PFA_LOC3)));
}

int uncNeutralLocation(pfa* h, void* out, void* len, int16_t max) {
    std::string text = fieldOf(h, PFA_LOC1) + fieldOf(h, PFA_LOC2);
    // Only the path goes through the neutral conversion; server and share are written as stored,
    // with forward slashes.
    pfa_append_neutral_path(text, fieldOf(h, PFA_LOC3), true);
    return pfa_append_location_text(out, len, max, text);
}

// Climbs one level at the top of a network path: "//srv/share/" becomes "//srv", that becomes
// "//", and "//" itself answers PFA_E_ROOT_DIR. `parent` may be the same record as `h`.
int uncMakeParent(pfa* h, pfa* parent) {
    if (h != parent && pfa_copy(h, parent) != 0)
        return PFA_E_NOT_VALID;
    // Below the share's root the answer is 1 and `parent` is left as a plain copy, with no
    // component removed here.
    if (pfa_field_length(parent, PFA_LOC3) > 1)
        return 1;
    if (pfa_field_length(parent, PFA_LOC2) == 0) {
        // Two characters are just the "//", above which there is nothing.
        if (pfa_field_length(parent, PFA_LOC1) <= 2)
            return PFA_E_ROOT_DIR;
        pfa_put_field(parent, PFA_LOC1, "//");
        return 0;
    }
    pfa_put_field_n(parent, PFA_LOC2, "", 0, 1);
    pfa_put_field_n(parent, PFA_LOC3, "", 0, 1);
    return 0;
}

int uncIsFolder(pfa* h) {
    char full[PFA_TEXT_CAP];
    if (pfa_get_full_name(h, full) != 0)
        return 0;
    // The bare network root counts as a folder without any probe. PFA_E_EXIST is the yes answer in
    // this method, 0 the no.
    if (std::strcmp(full, "\\\\") == 0)
        return PFA_E_EXIST;
    if (pfa_field_length(h, PFA_LOC2) > 0)
        return path_is_directory(full) ? PFA_E_EXIST : 0;
    const std::string host = fieldOf(h, PFA_LOC1);
    // The 2 skips the leading slashes, as the enumeration test takes the plain server name. A host
    // field of two characters or fewer has no name to ask about.
    return host.size() > 2 && net_can_enum(host.c_str() + 2) ? PFA_E_EXIST : 0;
}

int uncDisallowsCadds(pfa* h) { return pfa_field_length(h, PFA_LOC3) > 0 ? 1 : 0; }
int always1(pfa*) { return 1; }
int always0(pfa*) { return 0; }

// ===========================================================================
// Standard streams
// ===========================================================================

enum StdStream { kNone = -1, kIn, kOut, kErr };

// Matches the name field exactly, in lower case, as stdioClaim does.
StdStream whichStream(const pfa* h) {
    const std::string name = fieldOf(h, PFA_NAME);
    if (name == "in")
        return kIn;
    if (name == "out")
        return kOut;
    if (name == "err")
        return kErr;
    return kNone;
}

// Anything other than kIn and kOut yields stderr, so kNone has to be ruled out first, as
// stdioAttach does.
FILE* streamOf(StdStream s) { return s == kIn ? stdin : (s == kOut ? stdout : stderr); }

int stdioClaim(pfa* h, void* textArg, void* colonArg, void* consumedArg) {
    const char* name = static_cast<const char*>(textArg);
    const char* colon = static_cast<const char*>(colonArg);
    int* consumed = static_cast<int*>(consumedArg);
    // The colon must stand right after the five letters of "stdio", so a colon elsewhere refuses
    // the name before the prefix is compared.
    if (!name || !consumed || colon != name + 5 || std::strncmp(name, "stdio://", 8) != 0)
        return PFA_E_INVALID_INPUT;
    const char* bare = name + 8;
    if (std::strcmp(bare, "in") != 0 && std::strcmp(bare, "out") != 0 &&
        std::strcmp(bare, "err") != 0)
        return PFA_E_INVALID_INPUT;
    // Only the 8 characters of the prefix are consumed; "in", "out" or "err" remains as the bare
    // name, which whichStream later reads from the record.
    pfa_put_field(h, PFA_LOC2, "stdio://");
    *consumed = 8;
    return 0;
}

// Serves as both the native and the neutral form, because the stored prefix has no separators to
// convert.
int stdioLocation(pfa* h, void* out, void* len, int16_t max) {
    return pfa_append_location_text(out, len, max, fieldOf(h, PFA_LOC2));
}

// A record on the standard stream; `writing` says what the caller wants.
int stdioAttach(pfa* h, pfa_stream* stream, void* nameOut, bool writing) {
    if (!stream)
        return PFA_E_INVALID_INPUT;
    // Blanked before the stream is checked, so the caller's name buffer is empty on these failures
    // too.
    if (nameOut)
        static_cast<char*>(nameOut)[0] = '\0';
    const StdStream s = whichStream(h);
    if (s == kNone)
        return PFA_E_NOT_VALID;
    // Refuses the wrong direction in one test: for "in" with writing it is true == true, for "out"
    // with reading false == false. The two allowed pairs compare unequal.
    if ((s == kIn) == writing)
        return PFA_E_CANT_OPEN;
    return pfafs_attach_file(h, streamOf(s), stream);
}

int stdioFopen(pfa* h, pfa_stream* stream, void* nameOut, void* modeArg, int, void*, int, int) {
    const char* mode = static_cast<const char*>(modeArg);
    if (!mode)
        return PFA_E_INVALID_INPUT;
    // Only the first letter counts: "r+" is treated as reading and so is accepted for "in", while
    // "w" and "a" are writing.
    return stdioAttach(h, stream, nameOut, mode[0] != 'r' && mode[0] != 'R');
}

int stdioOpen(pfa* h, pfa_stream* stream, void* nameOut, int flags, int, int) {
    const StdStream s = whichStream(h);
    // For "in" the lowest flag bit decides. The output streams are taken as writing whatever the
    // flags say, so the direction test cannot refuse them here.
    const bool writing = s == kIn ? (flags & 1) != 0 : true;
    return stdioAttach(h, stream, nameOut, writing);
}

int stdioClose(pfa*, pfa_stream* stream) {
    if (!stream || !stream->handle)
        return PFA_E_INVALID_INPUT;
    void* record = reinterpret_cast<void*>(stream->handle);
    rlsmem(record);  // the standard stream itself stays open
    // Zeroing the handle makes a second close return PFA_E_INVALID_INPUT instead of releasing the
    // record twice.
    stream->handle = 0;
    return 0;
}

int stdioAccess(pfa* h, int mode, int) {
    const StdStream s = whichStream(h);
    if (s == kNone)
        return PFA_E_NOT_VALID;
    // Mode 2 asks about writing and mode 4 about reading, so each of the three streams answers 1
    // to exactly one of them.
    if (mode == 2)
        return s != kIn ? 1 : 0;
    if (mode == 4)
        return s == kIn ? 1 : 0;
    return 0;
}

// A standard-stream "directory" lists at most the one name it was opened
// for: the stream handle holds a copy of that prefix until it is read.
char* stdioPrefix(pfa_stream* stream) { return reinterpret_cast<char*>(stream->handle); }

// Also reached when the handle is already 0, for instance on a close after the entry was read, so
// it relies on rlsmem accepting null.
void stdioDropPrefix(pfa_stream* stream) {
    rlsmem(stdioPrefix(stream));
    stream->handle = 0;
}

int stdioDirOpen(pfa*, pfa_stream* stream, void*, void* prefixArg, void*, int) {
    if (!stream)
        return PFA_E_INVALID_INPUT;
    // Whatever the handle holds is released as memory, so a stream must come in with 0 or with the
    // prefix of an earlier opening, not uninitialised. Without a new prefix the open succeeds and
    // the first read reports the end.
    stdioDropPrefix(stream);
    if (const char* prefix = static_cast<const char*>(prefixArg)) {
        const size_t n = std::strlen(prefix) + 1;
        char* copy = static_cast<char*>(getmem(n));
        if (!copy)
            return PFA_E_OUT_OF_MEMORY;
        std::memcpy(copy, prefix, n);
        stream->handle = reinterpret_cast<intptr_t>(copy);
    }
    return 0;
}

using FilterFn = int (*)(pfa* dir, const char* name, int is_dir, void* data);

int stdioDirReadNext(pfa* dir, pfa_stream* stream, void* entryArg, void* filterArg, void* data,
                     int) {
    if (!stream)
        return PFA_E_INVALID_INPUT;
    const char* prefix = stdioPrefix(stream);
    if (!prefix)
        return PFA_E_QUIT;
    auto filter = reinterpret_cast<FilterFn>(filterArg);
    // A nonzero answer from the filter rejects the name. As it is the only one, the listing ends
    // there and the prefix is dropped.
    if (filter && filter(dir, prefix, 0, data)) {
        stdioDropPrefix(stream);
        return PFA_E_QUIT;
    }
    // The entry names the stream itself: a file, not the folder it is listed
    // from, or it could never be opened.
    auto* entry = static_cast<pfa*>(entryArg);
    int status = 0;
    if (entry) {
        // The copy has to come first, since it would overwrite the name, extension and type set
        // afterwards. Each step runs only if the one before it succeeded.
        status = pfa_copy(dir, entry);
        if (status == 0)
            status = pfa_put_field(entry, PFA_EXT, "");
        if (status == 0)
            status = pfa_put_field(entry, PFA_NAME, prefix);
        if (status == 0)
            entry->obj_type = PFA_TYPE_UNNAMED;
    }
    // Dropped only after the name was stored from it, and also when storing failed, so the next
    // read returns PFA_E_QUIT either way. A null `entry` uses up the name as well.
    stdioDropPrefix(stream);
    return status;
}

int stdioDirClose(pfa*, pfa_stream* stream) {
    if (!stream)
        return PFA_E_INVALID_INPUT;
    stdioDropPrefix(stream);
    return 0;
}

}  // namespace

void pfaunc_register_methods() {
    const int t = PfaUNC;
    const pfa_loc_method_row rows[] = {
        {PfaClaimLocation, pfaloc_entry_of(uncClaim)},
        {PfaGetLocationString, pfaloc_entry_of(uncLocationString)},
        {PfaGetNeutralLocation, pfaloc_entry_of(uncNeutralLocation)},
        {PfaMakeParent, pfaloc_entry_of(uncMakeParent)},
        {PfaIsFolder, pfaloc_entry_of(uncIsFolder)},
        {PfaLocDisallowsCADDS, pfaloc_entry_of(uncDisallowsCadds)},
        {PfaIsRemoteMounted, pfaloc_entry_of(always1)},
    };
    pfa_loc_methods_register(t, rows);
    pfaunc_register_listings();
}

void pfastdio_register_methods() {
    const int t = PfaStdio;
    const pfa_loc_method_row rows[] = {
        {PfaClaimLocation, pfaloc_entry_of(stdioClaim)},
        {PfaGetLocationString, pfaloc_entry_of(stdioLocation)},
        {PfaGetNeutralLocation, pfaloc_entry_of(stdioLocation)},
        {PfaFopen, pfaloc_entry_of(stdioFopen)},
        {PfaOpen, pfaloc_entry_of(stdioOpen)},
        {PfaCloseFile, pfaloc_entry_of(stdioClose)},
        {PfaAccess, pfaloc_entry_of(stdioAccess)},
        {PfaDirOpen, pfaloc_entry_of(stdioDirOpen)},
        {PfaDirReadNext, pfaloc_entry_of(stdioDirReadNext)},
        {PfaDirClose, pfaloc_entry_of(stdioDirClose)},
        {PfaDirCanOpenSubset, pfaloc_entry_of(always0)},
        {PfaIsRemoteMounted, pfaloc_entry_of(always0)},
        {PfaLocGetVersioning, pfaloc_entry_of(always0)},
    };
    pfa_loc_methods_register(t, rows);
    // The transfers are borrowed from the standard file system, whose pfafs_attach_file made the
    // open record. Closing is not borrowed: stdioClose releases the record without closing the
    // process's stream.
    for (int m :
         {PfaFgetc, PfaReadFile, PfaFgets, PfaWriteFile, PfaFputs, PfaCopyThruCookie, PfaFlushFile})
        pfa_loc_type_inherit_method(t, PfaStdFilesystem, m);
}
