// Plain path texts below the file layer: Windows paths split and built, menu
// labels, temporary names, drives and the keyed search directories.
//
// Divisions, in order:
//   1. Narrow paths (path_split_static, path_build)
//   2. Wide paths (path_split_w, split_version_suffix_w)
//   3. Menu labels and plain existence
//   4. Temporary names
//   5. Drives
//   6. Keyed search directories

#include "coretools/paths.h"

#include "coretools/appmode.h"
#include "coretools/msgfiles.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "ctinternal.h"

#include "btk/crt.h"
#include "btk/uwin.h"
#include "btk/xar.h"
#include "winshim/drives.h"
#include "winshim/fileapi.h"
#include "winshim/syscall.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// ===========================================================================
// 1. Narrow paths
// ===========================================================================

namespace {

// These buffers back the pointers path_split_static hands out. Each call overwrites them, so
// results last only until the next call, and two threads must not split at the same time.
char gSplitDir[PATH_TEXT_MAX + 1];
char gSplitName[PATH_TEXT_MAX + 1];
char gSplitType[PATH_TEXT_MAX + 1];
char gSplitVersion[PATH_TEXT_MAX + 1];

// Stores one part and points the caller at it. An empty part gives a null pointer rather than an
// empty string, so callers test the pointer. The length must be at most PATH_TEXT_MAX, which
// path_split_static checks before its first call.
void putPart(char* buffer, const char* from, size_t length, const char** out) {
    std::memcpy(buffer, from, length);
    buffer[length] = '\0';
    if (out)
        *out = length ? buffer : nullptr;
}

bool endsWithBackslash(const std::string& s) { return !s.empty() && s.back() == '\\'; }

}  // namespace

// Splits at backslashes only, then at the first dot of the file part. For example
// "c:\w\part.prt.3" gives dir "c:\w\", name "part", type "prt" and version "3". A null path
// succeeds with all parts null. The version stays text and is not checked for digits.
int path_split_static(const char* path, const char** dir, const char** name, const char** type,
                      const char** version) {
    for (const char** out : {dir, name, type, version})
        if (out)
            *out = nullptr;
    // Clearing comes before the path is read, so the path must not be a pointer returned by an
    // earlier call.
    gSplitDir[0] = gSplitName[0] = gSplitType[0] = gSplitVersion[0] = '\0';
    if (!path)
        return 0;
    const size_t length = std::strlen(path);
    if (length > PATH_TEXT_MAX)
        return PATH_E_TOO_LONG;
    const char* slash = std::strrchr(path, '\\');
    const char* rest = slash ? slash + 1 : path;
    putPart(gSplitDir, path, static_cast<size_t>(rest - path), dir);
    const char* end = path + length;
    // A leading dot belongs to the name, so ".rc.old" splits into ".rc" and "old", while ".rc" has
    // no type at all.
    const char* dot = std::strchr(rest[0] == '.' ? rest + 1 : rest, '.');
    if (!dot) {
        putPart(gSplitName, rest, static_cast<size_t>(end - rest), name);
        putPart(gSplitType, rest, 0, type);
        putPart(gSplitVersion, rest, 0, version);
        return 0;
    }
    putPart(gSplitName, rest, static_cast<size_t>(dot - rest), name);
    const char* typeAt = dot + 1;
    // A second dot takes precedence over a semicolon as the start of the version. "a.prt;4" has no
    // second dot, so the semicolon splits it into type "prt" and version "4". A semicolon in a
    // file part without a dot stays in the name.
    const char* second = std::strchr(typeAt, '.');
    if (!second)
        second = std::strchr(typeAt, ';');
    if (!second) {
        putPart(gSplitType, typeAt, static_cast<size_t>(end - typeAt), type);
        putPart(gSplitVersion, typeAt, 0, version);
        return 0;
    }
    putPart(gSplitType, typeAt, static_cast<size_t>(second - typeAt), type);
    // The version runs to the end of the path, further dots included: "a.b.c.d" gives version
    // "c.d".
    putPart(gSplitVersion, second + 1, static_cast<size_t>(end - second - 1), version);
    return 0;
}

// Joins the parts into one path, filling a missing drive or directory from the current directory.
// Host "srv", drive "data", dir "\x", name "a", ext "txt" and version 2 give
// "\\srv\data\x\a.txt.2"; without the host the same parts start "data:\x\". The output needs
// PATH_TEXT_MAX + 1 bytes.
int path_build(const char* host, const char* drive, const char* dir, const char* name,
               const char* ext, int version, char* out) {
    if (!out)
        return PATH_E_NULL_OUT;
    const auto given = [](const char* s) { return s && *s; };
    std::string result;
    const std::string bare = name ? name : "";
    // With no location given, the result stays a bare file name; the current directory is not
    // added.
    if (!given(host) && !given(drive) && !given(dir)) {
        result = bare;
    } else {
        std::string driveText = given(drive) ? drive : "";
        if (driveText.empty()) {
            char cwd[PATH_TEXT_MAX + 1] = "";
            // The conditional applies to the whole && test, so a failed call or a current
            // directory without a drive letter both fall back to 'c'.
            const char letter = btk_getcwd(cwd, sizeof cwd) && cwd[1] == ':' ? cwd[0] : 'c';
            driveText = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        }
        std::string dirText = dir ? dir : "";
        if (dirText.empty()) {
            char cwd[PATH_TEXT_MAX + 1] = "";
            // Skipping two characters drops the drive and colon, as the drive is added back
            // separately below: "c:\work" leaves "\work".
            if (btk_getcwd(cwd, sizeof cwd))
                dirText = std::strlen(cwd) > 2 ? cwd + 2 : "";
        } else if (dirText[0] != '\\') {
            // A relative directory is resolved against the current one. If that fails, the text is
            // used as it was given.
            char full[PATH_TEXT_MAX + 1] = "";
            if (btk_fullpath(full, dirText.c_str(), sizeof full)) {
                dirText = std::strlen(full) > 2 ? full + 2 : "";
                // The resolved path may lie on another drive than the one chosen above, so its
                // letter replaces the default. A drive the caller named is kept.
                if (!given(drive) && full[0])
                    driveText = std::string(1, full[0]);
            }
        }
        // A root directory already ends in a backslash, and adding another would turn "c:\a" into
        // "c:\\a".
        const std::string join = endsWithBackslash(dirText) ? "" : "\\";
        if (given(host))
            result = "\\\\" + std::string(host) + "\\" + driveText + dirText + join + bare;
        else
            result = driveText + ":" + dirText + join + bare;
    }
    if (given(ext)) {
        result += '.';
        result += ext;
    }
    // Zero and negative versions mean no version suffix.
    if (version > 0) {
        result += '.';
        result += std::to_string(version);
    }
    // The length is checked on the finished text, so the output receives either the whole path or
    // an empty string, never a shortened path.
    if (result.size() > PATH_TEXT_MAX) {
        out[0] = '\0';
        return PATH_E_TOO_LONG;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

// ===========================================================================
// 2. Wide paths
// ===========================================================================

namespace {

using Wide = std::u16string;

// Copies at most PATH_TEXT_MAX units and ends the text, so every output buffer needs PATH_TEXT_MAX
// + 1 units. A null output is skipped, which lets callers leave out parts they do not want.
void putWide(wchar16* out, const Wide& text) {
    if (!out)
        return;
    const size_t n = std::min<size_t>(text.size(), PATH_TEXT_MAX);
    std::memcpy(out, text.data(), n * sizeof(wchar16));
    out[n] = 0;
}

// A signed decimal as the C runtime's atoi reads it, held to int's range.
int readDecimal(const Wide& text, size_t at) {
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        negative = text[at++] == u'-';
    long long value = 0;
    // Testing after every digit stops the sum long before long long could overflow. "-2147483648"
    // also passes INT_MAX on its last digit and so returns INT_MIN, which is its exact value.
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        if ((value = value * 10 + (text[at] - u'0')) > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

// Takes a trailing version off a file name: "a.prt.12" and "a.prt;12" both give 12 and "a.prt".
// The input is copied first, so base may be the same buffer as file.
void split_version_suffix_w(const wchar16* file, int* version, wchar16* base) {
    const Wide text = file ? Wide(file) : Wide();
    int number = 0;
    size_t cut = text.size();
    // A semicolon anywhere rules out the dot. In "a;b.3" the text after the semicolon is no
    // number, and the ".3" is not tried instead.
    size_t at = text.rfind(u';');
    if (at == Wide::npos)
        at = text.rfind(u'.');
    // The separator must have text before it and a digit or minus after it, so ";3", "a." and
    // "a.prt" keep their whole text.
    if (at != Wide::npos && at > 0 && at + 1 < text.size() &&
        ((text[at + 1] >= u'0' && text[at + 1] <= u'9') || text[at + 1] == u'-')) {
        number = readDecimal(text, at + 1);
        // Version 0 counts as no version, so "a.prt.0" reports 0 and keeps its suffix in base.
        if (number != 0)
            cut = at;
    }
    if (version)
        *version = number;
    putWide(base, text.substr(0, cut));
}

// Peels the path from the left: host and share, or device, then directory, then version, and
// finally name and extension. Each stage hands its remainder to the next. A part whose output is
// null is generally not peeled off and stays in the text of a later part.
void path_split_w(const wchar16* path, wchar16* host, wchar16* device, wchar16* dir, wchar16* name,
                  wchar16* ext, int* version) {
    // The outputs are emptied before the path is read, so none of them may share its buffer. An
    // overlong path leaves them all empty.
    for (wchar16* out : {host, device, dir, name, ext})
        if (out)
            out[0] = 0;
    if (version)
        *version = 0;
    if (!path || wcs_len(path) > PATH_TEXT_MAX)
        return;
    const Wide text = path;
    const bool network = text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\';
    Wide rest = text;
    // "\\srv\share\d\a.prt" gives host "srv", device "share" and remainder "\d\a.prt". When the
    // caller passes no host buffer, the network prefix stays in the remainder and ends up in dir.
    if (host && network) {
        const size_t hostEnd = text.find(u'\\', 2);
        putWide(host, text.substr(2, hostEnd == Wide::npos ? Wide::npos : hostEnd - 2));
        rest.clear();
        if (hostEnd != Wide::npos) {
            const size_t shareEnd = text.find(u'\\', hostEnd + 1);
            putWide(device,
                    text.substr(hostEnd + 1,
                                shareEnd == Wide::npos ? Wide::npos : shareEnd - hostEnd - 1));
            if (shareEnd != Wide::npos)
                rest = text.substr(shareEnd);
        }
    }
    if (!network && device) {
        const size_t colon = rest.find(u':');
        // "c:\x" gives device "c" and leaves "\x", but "$dev\x" gives "dev" and leaves "x", since
        // that form also uses up the backslash.
        if (colon != Wide::npos) {
            putWide(device, rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        } else if (!rest.empty() && rest[0] == u'$' && rest.find(u'\\') != Wide::npos) {
            const size_t slash = rest.find(u'\\');
            putWide(device, rest.substr(1, slash - 1));
            rest = rest.substr(slash + 1);
        }
    }
    Wide filePart = rest;
    if (dir) {
        // Either slash ends the directory, and dir keeps its last separator. Without a dir buffer
        // the directory text remains in front of the name.
        const size_t last = rest.find_last_of(u"\\/");
        if (last != Wide::npos) {
            putWide(dir, rest.substr(0, last + 1));
            filePart = rest.substr(last + 1);
        }
    }
    if (!name)
        return;  // ext and version stay cleared
    wchar16 base[PATH_TEXT_MAX + 1];
    int number = 0;
    // The version must come off before the extension is sought, or "a.prt.3" would give extension
    // "3". The remainder is no longer than the path, so base is large enough.
    split_version_suffix_w(filePart.c_str(), &number, base);
    if (version)
        *version = number;
    const Wide bare = base;
    // The last dot splits here, unlike the first dot in path_split_static: "a.b.prt" gives name
    // "a.b" and extension "prt". A dot at the very start stays in the name.
    const size_t dot = bare.rfind(u'.');
    if (dot != Wide::npos && dot > 0) {
        putWide(name, bare.substr(0, dot));
        putWide(ext, bare.substr(dot + 1));
    } else {
        putWide(name, bare);
    }
}

// ===========================================================================
// 3. Menu labels and plain existence
// ===========================================================================

int mru_short_label(const wchar16* path, wchar16* out, int max_len) {
    if (!path || !out || max_len <= 0) {
        dbg_err_crash("mru_short_label", "invalid input");
        return 0;
    }
    const int length = wcs_len(path);
    if (length <= max_len) {
        // The output may overlap the path, hence memmove; the longer case below works from its own
        // copy.
        if (out != path)
            std::memmove(out, path, (static_cast<size_t>(length) + 1) * sizeof(wchar16));
        return 0;
    }
    const Wide work(path, static_cast<size_t>(std::min(length, PATH_TEXT_MAX - 1)));
    const int n = static_cast<int>(work.size());
    wchar16 sep = u'\\';
    // Forward slashes separate only when the path has no backslash at all.
    if (work.find(sep) == Wide::npos)
        sep = u'/';
    int tail = static_cast<int>(work.rfind(sep));
    int dots = 3;
    if (work.rfind(sep) == Wide::npos) {
        tail = 0;
        dots = 0;
    }
    // The label will be the text up to and including index head, the dots, and the text from index
    // tail on. The budget is what remains after the last component, the dots and the one unit at
    // head.
    int head = 0;
    int budget = max_len - (n - tail) - dots - 1;
    // Each round tries to extend the head by one component, and only if that does not fit, the
    // tail. "c:\aa\bb\cc\file.txt" with max_len 19 starts at budget 6: the head takes 2, then 3,
    // and the 1 left fits nothing more. The result is "c:\aa\...\file.txt", 18 units.
    while (budget > 0 && head < tail) {
        int next = -1;
        for (int i = head + 1; i < tail; ++i)
            if (work[static_cast<size_t>(i)] == sep) {
                next = i;
                break;
            }
        const int d = next < 0 ? 0 : next - head;
        if (d >= 1 && d <= budget) {
            head += d;
            budget -= d;
            continue;
        }
        int previous = -1;
        for (int i = tail - 1; i > head; --i)
            if (work[static_cast<size_t>(i)] == sep) {
                previous = i;
                break;
            }
        const int e = previous < 0 ? 0 : tail - previous;
        if (previous >= 0 && e <= budget) {
            tail -= e;
            budget -= e;
            continue;
        }
        break;
    }
    // Nothing lies between head and tail, so dots would stand for no text. The whole path is taken
    // instead and the length check below cuts it.
    if (tail == head + 1) {
        head = tail = 0;
        dots = 0;
    }
    Wide label;
    if (head != tail)
        label = work.substr(0, static_cast<size_t>(head) + 1);
    if (dots == 3)
        label += u"...";
    label += work.substr(static_cast<size_t>(tail));
    // A long last component can exceed the limit by itself. The label is then cut and ended with
    // three dots, or with max_len dots when max_len is below three.
    if (static_cast<int>(label.size()) > max_len) {
        const int keep = std::max(0, max_len - 3);
        label = label.substr(0, static_cast<size_t>(keep)) +
                Wide(static_cast<size_t>(max_len - keep), u'.');
    }
    std::memcpy(out, label.c_str(), (label.size() + 1) * sizeof(wchar16));
    return 1;
}

// Tells whether the first match for the path is a file rather than a directory. Later matches are
// not looked at.
int file_exists_plain(const char* path) {
    constexpr size_t kBuffer = 80;
    if (!path || !*path)
        return 0;
    std::string pattern = path;
    // A path without a dot matches any extension: "readme" is searched as "readme.*". The test
    // covers the whole path, so a dot in a directory name also turns this off.
    if (!std::strchr(path, '.'))
        pattern += ".*";
    // The pattern and its terminator must fit 80 bytes; anything longer is reported as absent
    // without a search.
    if (pattern.size() + 1 > kBuffer)
        return 0;
    WIN32_FIND_DATAA data{};
    HANDLE find = uFindFirstFile(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    const bool file = !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    FindClose(find);
    return file ? 1 : 0;
}

// ===========================================================================
// 4. Temporary names
// ===========================================================================

namespace {

constexpr int kTokenLength = 12;
std::atomic<temp_name_token_fn> gTokenSource{nullptr};

// Twelve characters of [0-9a-z] from the kernel's random source: about 62
// bits, so a name cannot be guessed ahead of its use.
void randomToken(char* out, int size) {
    unsigned char bytes[kTokenLength];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues until the array is full or a real error occurs.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (errno != EINTR)
            break;
    }
    if (got < sizeof bytes) {  // no random source: still distinct per call
        static std::atomic<unsigned long long> serial{0};
        unsigned long long v =
            serial.fetch_add(1) * 0x9E3779B97F4A7C15ull ^ static_cast<unsigned long long>(getpid());
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(v >>= 5);
    }
    // The size counts the terminator, so a buffer of 13 receives all twelve characters.
    const int n = std::min(kTokenLength, size - 1);
    for (int i = 0; i < n; ++i)
        out[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[bytes[i] % 36];
    out[n > 0 ? n : 0] = '\0';
}

// Asks btk_tempnam for a sample name and keeps only its folder with the final separator. An empty
// result means no folder could be found.
std::string defaultTempFolder() {
    char* sample = btk_tempnam(nullptr, "");
    if (!sample)
        return std::string();
    std::string folder = sample;
    std::free(sample);
    const size_t cut = folder.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
}

}  // namespace

// Returns the previous source so the caller can put it back. Null selects randomToken again.
temp_name_token_fn set_temp_name_token_source(temp_name_token_fn source) {
    return gTokenSource.exchange(source);
}

namespace {

// A prefix or suffix that keeps the name in its folder: no separator, not "..".
bool staysInFolder(const char* part) {
    if (!part)
        return true;
    const std::string_view text = part;
    return text.find_first_of("/\\") == std::string_view::npos && text != "..";
}

// Whether anything is at `name`, a dangling link included (a link is never
// followed: creating at it would create its target elsewhere).
bool nameTaken(const std::string& name) {
    std::string linuxPath;
    struct ::stat st;
    return winshim::narrowPathToLinux(name.c_str(), linuxPath) &&
           winshim::sys::lstat(linuxPath.c_str(), &st) == 0;
}

}  // namespace

// Builds folder, prefix, token and suffix, and retries with a fresh token while the name is taken.
// The file is not created, so the name was free only at the time of the check. Returns 0 and
// leaves out untouched on failure; otherwise out receives at most PATH_TEXT_MAX bytes with the
// terminator.
int make_temp_file_name(const char* dir, const char* prefix, const char* suffix, char* out) {
    if (!out || !staysInFolder(prefix) || !staysInFolder(suffix))
        return 0;
    std::string folder;
    if (dir && *dir) {
        folder = dir;
        const char last = folder.back();
        // The added separator follows the folder's own style: "c:\tmp" and "c:" get a backslash,
        // "/tmp" gets a slash.
        if (last != '\\' && last != '/')
            folder +=
                folder.find('\\') != std::string::npos || (folder.size() > 1 && folder[1] == ':')
                    ? '\\'
                    : '/';
    } else {
        folder = defaultTempFolder();
        if (folder.empty())
            return 0;
    }
    const std::string stem = folder + (prefix ? prefix : "");
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        char token[kTokenLength + 1];
        // The source is loaded on every attempt, so a change made meanwhile applies from the next
        // one.
        const temp_name_token_fn source = gTokenSource.load();
        (source ? source : randomToken)(token, sizeof token);
        // The file part after the prefix keeps only name characters, lower case.
        for (char* c = token; *c; ++c) {
            // An installed source may return any characters, so "Ab.9" becomes "ab_9" and a
            // separator cannot get into the name.
            const unsigned char u = static_cast<unsigned char>(*c);
            *c = std::isalnum(u) || u == '_' || u == '-'
                     ? static_cast<char>(u < 0x80 ? std::tolower(u) : u)
                     : '_';
        }
        const std::string name = stem + token + (suffix ? suffix : "");
        if (name.size() > PATH_TEXT_MAX - 1)
            return 0;
        if (!nameTaken(name)) {
            std::memcpy(out, name.c_str(), name.size() + 1);
            return 1;
        }
    }
    return 0;
}

namespace {

bool toNarrow(const wchar16* text, std::string& out) {
    out.clear();
    if (!text)
        return true;
    char buffer[4 * PATH_TEXT_MAX + 4];
    // This check must come before the conversion, because the buffer is sized for PATH_TEXT_MAX
    // units at up to four bytes each.
    if (wcs_len(text) > PATH_TEXT_MAX)
        return false;
    wcs_to_utf8(buffer, text);
    out = buffer;
    return true;
}

}  // namespace

// Wide form of make_temp_file_name, working through UTF-8. It empties out before reading the other
// arguments, so out must not share a buffer with them.
int make_temp_file_name_w(const wchar16* dir, const wchar16* prefix, const wchar16* suffix,
                          wchar16* out) {
    if (!out)
        return 0;
    out[0] = 0;
    std::string narrowDir, narrowPrefix, narrowSuffix;
    if (!toNarrow(dir, narrowDir) || !toNarrow(prefix, narrowPrefix) ||
        !toNarrow(suffix, narrowSuffix))
        return 0;
    // Only a null suffix becomes ".tmp"; an empty one gives a name without a suffix.
    if (!suffix)
        narrowSuffix = ".tmp";
    char name[PATH_TEXT_MAX + 1];
    if (!make_temp_file_name(dir ? narrowDir.c_str() : nullptr, narrowPrefix.c_str(),
                             narrowSuffix.c_str(), name))
        return 0;
    wchar16 wide[PATH_TEXT_MAX + 1];
    wcs_from_utf8(wide, name);
    wcs_cpy(out, wide);
    if (!dir || !dir[0])
        return 1;
    // The name must still begin with the caller's exact directory text after the trip through
    // UTF-8. If the conversion altered it, the result is 0 even though out already holds a name.
    return wcs_len(out) >= wcs_len(dir) &&
                   std::memcmp(out, dir, static_cast<size_t>(wcs_len(dir)) * sizeof(wchar16)) == 0
               ? 1
               : 0;
}

int make_temp_file_name_in_w(wchar16* out, const wchar16* dir, const wchar16* suffix) {
    return make_temp_file_name_w(dir, nullptr, suffix, out);
}

// Finds the temporary folder by generating a complete name and dropping its file part, so the
// result keeps its final separator. The output needs PATH_TEXT_MAX + 1 bytes.
int kdx_temp_path(char* out) {
    if (!out) {
        dbg_err_order_debug("kdx_temp_path", "NULL string pointer");
        return 0;
    }
    out[0] = '\0';
    wchar16 name[PATH_TEXT_MAX + 1];
    if (!make_temp_file_name_w(nullptr, nullptr, nullptr, name))
        return 0;
    // The generator's folder is a Linux one unless TMP names a Windows text.
    const Wide text = name;
    const size_t cut = text.find_last_of(u"\\/");
    const Wide folder = cut == Wide::npos ? Wide() : text.substr(0, cut + 1);
    char narrow[4 * PATH_TEXT_MAX + 4];
    wcs_to_utf8(narrow, folder.c_str());
    // A wide path within the limit can grow beyond it in UTF-8, so the byte length is checked
    // again before the copy.
    if (std::strlen(narrow) > PATH_TEXT_MAX)
        return 0;
    std::strcpy(out, narrow);
    return 1;
}

// ===========================================================================
// 5. Drives
// ===========================================================================

namespace {

constexpr int kRemovable = DRIVE_REMOVABLE;
constexpr int kNoRoot = DRIVE_NO_ROOT_DIR;
constexpr int kRemote = DRIVE_REMOTE;
constexpr int kMediaRecords = 13;

// Cuts the text to fit and always ends it. The capacity must be at least 1, since cap - 1 would
// wrap around at zero.
void copyText(char* out, size_t cap, const char* from, size_t n) {
    n = std::min(n, cap - 1);
    std::memcpy(out, from, n);
    out[n] = '\0';
}

}  // namespace

// Fills the record for one drive letter and returns 0, or DRIVE_E_NO_ROOT. The letter and type are
// written last, so they stay zero when the drive has no root.
int query_drive_info(int letter, drive_info* out, int force) {
    if (!out)
        return DRIVE_E_NO_ROOT;
    std::memset(out, 0, sizeof *out);
    const char root[] = {static_cast<char>(letter), ':', '\\', 0};
    const int type = static_cast<int>(uGetDriveType(root));
    char label[PFA_TEXT_CAP] = "";
    // Removable and network drives are asked for volume details only when forced.
    if (force || (type != kRemovable && type != kRemote))
        Win32_get_volume_info(root, label, out->fs_name);
    if (type == kNoRoot)
        return DRIVE_E_NO_ROOT;
    if (type == kRemote) {
        const char local[] = {static_cast<char>(letter), ':', 0};
        char remote[PFA_TEXT_CAP] = "";
        DWORD size = sizeof remote;
        if (WNetGetConnectionA(local, remote, &size) == 0) {
            remote[sizeof remote - 1] = '\0';
            // "\\srv\share" is searched from its third character, giving server "srv" and share
            // "share". A remote name without a further backslash goes into both fields.
            const char* sep = std::strlen(remote) > 2 ? std::strchr(remote + 2, '\\') : nullptr;
            if (sep) {
                copyText(out->server, sizeof out->server, remote + 2,
                         static_cast<size_t>(sep - (remote + 2)));
                copyText(out->share, sizeof out->share, sep + 1, std::strlen(sep + 1));
            } else {
                copyText(out->server, sizeof out->server, remote, std::strlen(remote));
                copyText(out->share, sizeof out->share, remote, std::strlen(remote));
            }
        }
    }
    if (type == kRemovable) {
        out->media_type = get_removable_media_type(letter);
        out->floppy_size = media_type_floppy_size(out->media_type);
    } else {
        std::memcpy(out->volume_label, label, sizeof out->volume_label);
    }
    out->letter = static_cast<char>(letter);
    out->drive_type = type;
    return 0;
}

// Returns 0 for a drive that is not removable, and the general RemovableMedia when the device
// cannot be opened or queried. Otherwise it picks one code from the media types the device lists.
int get_removable_media_type(int letter) {
    const char root[] = {static_cast<char>(letter), ':', '\\', 0};
    if (uGetDriveType(root) != kRemovable)
        return 0;
    int answer = RemovableMedia;
    // Only the NT family's device query exists here; the Windows 95 device
    // request has no stand-in, so that family keeps the general answer.
    if (is_win95_platform())
        return answer;
    const char16_t device[] = {u'\\', u'\\', u'.', u'\\', char16_t(letter), u':', 0};
    // Access 0 opens the device for queries only, without asking to read or write its contents.
    HANDLE h = CreateFileW(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return answer;
    DISK_GEOMETRY records[kMediaRecords] = {};
    DWORD bytes = 0;
    if (DeviceIoControl(h, IOCTL_DISK_GET_MEDIA_TYPES, nullptr, 0, records, sizeof records, &bytes,
                        nullptr)) {
        const DWORD count = bytes / sizeof(DISK_GEOMETRY);
        // The codes fall into three ranks. The first group replaces any earlier answer, the second
        // counts only while the answer is still general, and the third ends the search. Thus 5
        // then 2 gives 2, 2 then 5 also gives 2, and a following 3 gives 3.
        for (DWORD i = 0; i < count && i < kMediaRecords; ++i) {
            const int code = records[i].MediaType;
            if (code == 2 || code == 6 || code == 7 || code == 8 || code == 15 || code == 16 ||
                code == 17 || code == 18) {
                answer = code;
            } else if (code == 5 || code == 9 || code == 10 || code == 14) {
                if (answer == RemovableMedia)
                    answer = code;
            } else if (code == 1 || code == 3 || code == 4 || code == 13 ||
                       (code >= 19 && code <= 22)) {
                answer = code;
                break;
            }
        }
    }
    CloseHandle(h);
    return answer;
}

// Maps a media code to 3, 5 or 8. Codes not listed, 0 among them, give -1.
int media_type_floppy_size(int media_type) {
    switch (media_type) {
        case 1:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 15:
        case 16:
        case 19:
            return 5;
        case 22:
            return 8;
        case 2:
        case 3:
        case 4:
        case 5:
        case 13:
        case 14:
        case 17:
        case 18:
        case 20:
        case 21:
            return 3;
        default:
            return -1;
    }
}

// Bit 0 stands for A and bit 25 for Z. Drives present as 0xC (C and D) with NoDrives at 0x8 give
// 0x4, leaving only C.
uint32_t visible_drive_mask() {
    const DWORD present = GetLogicalDrives();
    DWORD hidden = 0;
    // The value is reset after a failed read, so that whatever the call left in it cannot hide a
    // drive.
    if (!reg_get_dword(HKEY_CURRENT_USER,
                       "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                       "NoDrives", &hidden))
        hidden = 0;
    return present & ~hidden & ((1u << 26) - 1);
}

// Appends a record for each visible drive that has a root. The list must be null or an existing
// expandable array, and the returned count includes entries it already held.
int list_drives(drive_info** list) {
    if (!list)
        return 0;
    const uint32_t visible = visible_drive_mask();
    for (int i = 0; i < 26; ++i) {
        if (!(visible >> i & 1))
            continue;
        drive_info info;
        if (query_drive_info('A' + i, &info, 0) != 0)
            continue;
        xar_alloc_or_append(list, 1, &info, sizeof info, 4);
    }
    return xar_count(*list);
}

// ===========================================================================
// 6. Keyed search directories
// ===========================================================================

namespace {

// The fixed array includes the terminator, so a directory may have at most PATH_TEXT_MAX - 1
// units.
struct SearchDir {
    wchar16 text[PATH_TEXT_MAX];
};
// Indexed by key - 1, so knownKey must pass before any access. Reads and changes are made under
// msgErrorFileMutex.
SearchDir* gSlots[SEARCH_DIR_KEY_LAST] = {};  // expandable arrays, null while empty

bool knownKey(int key) { return key >= SEARCH_DIR_KEY_FIRST && key <= SEARCH_DIR_KEY_LAST; }

// Directories are compared as given, without tidying: "c:\a" and "c:\a\" are two entries. The
// caller must hold the mutex.
int findEntry(SearchDir* slot, const wchar16* dir) {
    const int count = xar_count(slot);
    for (int i = 0; i < count; ++i)
        if (wcs_cmp(slot[i].text, dir) == 0)
            return i;
    return -1;
}

}  // namespace

// Appends the directory, so the order of adding is the order of searching. Adding one that is
// already there succeeds and leaves its place unchanged.
int search_dirs_add(int key, const wchar16* dir) {
    if (!knownKey(key) || !dir || wcs_len(dir) >= PATH_TEXT_MAX)
        return 0;
    SearchDir entry{};
    wcs_cpy(entry.text, dir);
    std::lock_guard<std::mutex> lock(coretools::detail::msgErrorFileMutex());
    // A reference is needed because the append may allocate the array and must store its new
    // address in gSlots.
    SearchDir*& slot = gSlots[key - 1];
    if (findEntry(slot, dir) < 0)
        xar_alloc_or_append(&slot, 1, &entry, sizeof entry, 4);
    return 1;
}

// Returns 1 only if the directory was found under this key and removed; later entries keep their
// order.
int search_dirs_remove(int key, const wchar16* dir) {
    if (!knownKey(key) || !dir)
        return 0;
    std::lock_guard<std::mutex> lock(coretools::detail::msgErrorFileMutex());
    SearchDir*& slot = gSlots[key - 1];
    const int at = slot ? findEntry(slot, dir) : -1;
    if (at < 0)
        return 0;
    xar_remove(&slot, at, 1);
    return 1;
}

// Tries the key's directories in order and stops at the first where check_file_w accepts the
// joined name. The optional found buffer is written only on success.
int search_dirs_find_file(const wchar16* name, int key, wchar16* found) {
    if (!knownKey(key) || !name)
        return 0;
    // The directories are copied under the lock and tried after it: trying
    // one reaches the file layer, whose locks come before this leaf lock.
    std::vector<SearchDir> dirs;
    {
        std::lock_guard<std::mutex> lock(coretools::detail::msgErrorFileMutex());
        const SearchDir* slot = gSlots[key - 1];
        dirs.assign(slot, slot + xar_count(slot));
    }
    for (const SearchDir& dir : dirs) {
        wchar16 joined[PATH_TEXT_MAX + 1];
        // A directory that cannot be joined with the name is passed over, and the search goes on
        // with the next.
        if (search_dir_join_name(name, dir.text, nullptr, joined) != 0)
            continue;
        if (check_file_w(joined, 0) == 0) {
            if (found)
                wcs_cpy(found, joined);
            return 1;
        }
    }
    return 0;
}
