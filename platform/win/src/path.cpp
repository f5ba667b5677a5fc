// The path boundary: Windows texts to Linux paths and back (winshim/path.h).
//
// Divisions, in order:
//   1. drive roots, components
//   2. name comparison
//   3. Windows texts to Linux paths
//   4. Linux paths to Windows texts
//   5. simple case folding
#include "winshim/path.h"

#include <dirent.h>
#include <limits.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "winshim/env.h"
#include "winshim/syscall.h"

namespace winshim {

// ================================================================ 1. drive roots, components

namespace {

// Counted in bytes, not characters: a name of 128 two-byte letters has 256 bytes and is refused by
// join.
constexpr std::size_t kNameMax = 255;

// Lets a failing step set errno and leave in one statement. The mapping functions write `out` only
// on their success paths, so a caller's string stays unchanged after a failure.
bool failWith(int e) {
    errno = e;
    return false;
}

// The folder a drive letter maps to, or false when the drive is not mapped.
bool driveRoot(char letter, std::string& root) {
    // Clearing bit 0x20 upper-cases ASCII letters only ('d' 0x64 becomes 'D' 0x44), so callers
    // must pass a letter.
    char upper = static_cast<char>(letter & ~0x20);
    char name[] = "MHVX_DRIVE_X";
    // sizeof counts the terminating null, so index sizeof - 2 is the final X: drive d reads
    // MHVX_DRIVE_D.
    name[sizeof(name) - 2] = upper;
    std::string v = environmentValue(name);
    if (!v.empty() && v[0] != '/') {
        return false;  // a relative folder would follow the current folder: not a drive
    } else if (!v.empty()) {
        root = std::move(v);
    } else if (upper == 'C') {
        // C is the one drive that exists without configuration; other letters need their variable.
        root.assign(1, '/');
    } else {
        return false;
    }
    // toWindowsPath compares roots as prefixes ending at a separator, so "/mnt/d/" must become
    // "/mnt/d". The size test keeps a lone "/" intact.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return true;
}

std::string uncRoot() {
    std::string root = environmentValue("MHVX_UNC_ROOT");
    if (root.empty())
        root = "/net";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// The views point into the caller's text, which must outlive them. Empty pieces are dropped, so
// "a\\b\" gives a and b.
std::vector<std::string_view> splitComponents(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= s.size()) {
        std::size_t j = s.find('\\', i);
        if (j == std::string_view::npos)
            j = s.size();
        if (j > i)
            parts.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Lexical normalisation by Windows' rules: "." dropped, ".." removes the
// previous component and never climbs above the root of an absolute path.
std::vector<std::string_view> normalise(std::string_view rest, bool absolute) {
    std::vector<std::string_view> out;
    for (auto c : splitComponents(rest)) {
        if (c == ".")
            continue;
        if (c == "..") {
            // A kept ".." must not be cancelled by the next one. For a relative text "a\..\..\b"
            // gives "..", "b"; for an absolute one the surplus ".." vanishes and only "b" is left.
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
            } else if (!absolute) {
                out.push_back(c);
            }
            continue;
        }
        out.push_back(c);
    }
    return out;
}

bool join(const std::string& root, const std::vector<std::string_view>& parts, std::string& out) {
    std::string r = root;
    for (auto p : parts) {
        if (p.size() > kNameMax)
            return failWith(ENAMETOOLONG);
        if (!r.empty() && r.back() != '/')
            r += '/';
        r.append(p);
    }
    // A relative text can normalise to nothing, as "a\.." does; it then names the current folder.
    if (r.empty())
        r.assign(1, '.');
    // PATH_MAX includes the terminating null, so the longest accepted path has PATH_MAX - 1 bytes.
    if (r.size() >= PATH_MAX)
        return failWith(ENAMETOOLONG);
    out = std::move(r);
    return true;
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Case-insensitive comparison by simple folding; exact comparison for texts
// that are not valid UTF-8.
bool foldEquals(std::string_view a, std::string_view b) {
    UErrorCode ea = U_ZERO_ERROR, eb = U_ZERO_ERROR;
    // UTF-16 never needs more units than UTF-8 has bytes, so the byte count is a sufficient buffer
    // size. A completely filled buffer has no terminator, which ICU reports as a warning that
    // U_FAILURE ignores; the lengths come from `la` and `lb`.
    std::u16string ua(a.size(), u'\0'), ub(b.size(), u'\0');
    int32_t la = 0, lb = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(ua.data()), static_cast<int32_t>(ua.size()), &la,
                  a.data(), static_cast<int32_t>(a.size()), &ea);
    u_strFromUTF8(reinterpret_cast<UChar*>(ub.data()), static_cast<int32_t>(ub.size()), &lb,
                  b.data(), static_cast<int32_t>(b.size()), &eb);
    if (U_FAILURE(ea) || U_FAILURE(eb))
        return a == b;
    ua.resize(static_cast<std::size_t>(la));
    ub.resize(static_cast<std::size_t>(lb));
    return detail::foldSimple(ua) == detail::foldSimple(ub);
}

}  // namespace

// ================================================================ 2. name comparison

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    bool ascii = true;
    for (unsigned char c : a)
        ascii = ascii && c < 0x80;
    for (unsigned char c : b)
        ascii = ascii && c < 0x80;
    // This must precede the length test, because texts of different byte length can fold alike:
    // the Kelvin sign (three bytes) equals "k" (one byte).
    if (!ascii)
        return foldEquals(a, b);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // The range check matters: setting bit 0x20 on every character would make "[" equal "{".
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x | 0x20);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y | 0x20);
        if (x != y)
            return false;
    }
    return true;
}

// ================================================================ 3. Windows texts to Linux paths

bool isWindowsPathText(std::string_view t) {
    // One backslash anywhere is enough, so "a\b" counts while "a/b" does not. "c:" counts with
    // nothing after it.
    if (t.find('\\') != std::string_view::npos)
        return true;
    return t.size() >= 2 && isDriveLetter(t[0]) && t[1] == ':';
}

// Maps by text and environment alone, without looking at the disk, so letter case stays as
// written; toLinuxPath adjusts it afterwards. The branches are ordered by prefix: the long-path
// and device forms also start with two backslashes and must be handled before network names.
bool mapPath(std::string_view text, std::string& out) {
    // The result is later passed on through c_str(), where an embedded null would cut the path
    // short.
    if (text.find('\0') != std::string_view::npos)
        return failWith(EINVAL);
    if (text.empty())
        return failWith(ENOENT);
    // Only a coarse bound on the input, since normalising may shorten a long text; join checks the
    // final length.
    if (text.size() >= PATH_MAX * 2)
        return failWith(ENAMETOOLONG);

    // This branch does not normalise: "." and ".." and doubled slashes stay. "//server/share" also
    // lands here and is not taken as a network name.
    if (text[0] == '/') {  // a Linux path; separators the logic appended become "/"
        std::string r(text);
        for (char& c : r)
            if (c == '\\')
                c = '/';
        if (r.size() >= PATH_MAX)
            return failWith(ENAMETOOLONG);
        out = std::move(r);
        return true;
    }

    std::string w(text);
    for (char& c : w)
        if (c == '/')
            c = '\\';
    std::string_view s = w;

    if (s.substr(0, 4) == "\\\\?\\") {  // long-path prefix
        s.remove_prefix(4);
        if (s.size() >= 4 && equalsIgnoreCase(s.substr(0, 4), "UNC\\")) {
            // "\\?\UNC\srv\pub\a" becomes "\\srv\pub\a", so the network branch below handles it.
            // Assigning `w` invalidates the view `s`, which is therefore set again.
            w = "\\\\" + std::string(s.substr(4));
            s = w;
        }
    }
    if (s.substr(0, 4) == "\\\\.\\")
        return failWith(EINVAL);  // device names

    if (s.substr(0, 2) == "\\\\") {  // network name \\server\share\rest
        s.remove_prefix(2);
        auto parts = splitComponents(s);
        // splitComponents skips empty pieces, so a third leading backslash would go unnoticed
        // without this position.
        std::size_t firstSep = s.find('\\');
        if (parts.size() < 2 || firstSep == 0)
            return failWith(EINVAL);
        std::string_view server = parts[0], share = parts[1];
        // Server and share bypass normalise, so a ".." here would otherwise reach the result and
        // climb out of the network root.
        for (auto n : {server, share})
            if (n == "." || n == ".." || n.find(':') != std::string_view::npos)
                return failWith(EINVAL);
        // `share` is a view into `s`, so the pointer difference is its offset: in "srv\pub\a" it
        // is 4, plus length 3 gives 7, and the rest is "\a".
        std::size_t restAt = static_cast<std::size_t>(share.data() - s.data()) + share.size();
        std::string root = uncRoot();
        std::vector<std::string_view> all{server, share};
        // Only the rest is normalised, so ".." cannot remove the share: "\\srv\pub\..\x" ends in
        // srv/pub/x.
        for (auto c : normalise(s.substr(restAt), true))
            all.push_back(c);
        return join(root, all, out);
    }

    if (s.size() >= 2 && isDriveLetter(s[0]) && s[1] == ':') {
        std::string root;
        if (!driveRoot(s[0], root))
            return failWith(ENOENT);
        // No current folder is kept per drive: "C:a" means the same as "C:\a".
        return join(root, normalise(s.substr(2), true), out);
    }

    if (s[0] == '\\') {  // root of the current drive
        std::string root;
        driveRoot('C', root);
        return join(root, normalise(s, true), out);
    }

    return join("", normalise(s, false), out);
}

// True means the text could be mapped, not that the file exists; a missing target still yields a
// path, for example for creating it.
bool toLinuxPath(std::string_view text, std::string& out) {
    std::string mapped;
    if (!mapPath(text, mapped))
        return false;
    struct ::stat st;
    // An exact name wins without reading folders. lstat does not follow links, so a dangling link
    // counts as present.
    if (sys::lstat(mapped.c_str(), &st) == 0) {
        out = std::move(mapped);
        return true;
    }
    // Walk the components; take a case-insensitive match where the exact name is missing.
    bool absolute = mapped[0] == '/';
    std::string cur = absolute ? "/" : "";
    std::string_view rest = mapped;
    std::vector<std::string_view> parts;
    for (std::size_t i = 0; i <= rest.size();) {
        std::size_t j = rest.find('/', i);
        if (j == std::string_view::npos)
            j = rest.size();
        if (j > i)
            parts.push_back(rest.substr(i, j - i));
        i = j + 1;
    }
    // Once a component has no match, nothing below it can be looked up, so the remaining names are
    // appended as written. With only "docs" on disk, "/Docs/New/x" becomes "/docs/New/x".
    bool walking = true;
    for (auto p : parts) {
        std::string next = cur;
        if (!next.empty() && next.back() != '/')
            next += '/';
        std::string exact = next + std::string(p);
        if (walking && p != "." && p != ".." && sys::lstat(exact.c_str(), &st) != 0) {
            std::string best;
            if (DIR* d = sys::opendir(cur.empty() ? "." : cur.c_str())) {
                while (struct dirent* e = sys::readdir(d)) {
                    std::string_view name = e->d_name;
                    if (name == "." || name == "..")
                        continue;
                    // Among several matches the smallest in byte order is taken, so the answer
                    // does not depend on the folder's listing order: "readme" picks "README"
                    // before "Readme".
                    if (equalsIgnoreCase(name, p) && (best.empty() || name < best))
                        best = name;
                }
                sys::closedir(d);
            }
            if (best.empty()) {
                walking = false;
            } else {
                exact = next + best;
            }
        }
        cur = std::move(exact);
    }
    if (cur.empty())
        cur.assign(1, '.');
    out = std::move(cur);
    return true;
}

// An empty result means failure, since a mapped path is never empty.
std::string toLinuxPath(std::string_view text) {
    std::string out;
    return toLinuxPath(text, out) ? out : std::string();
}

// ================================================================ 4. Linux paths to Windows texts

std::string toWindowsPath(std::string_view linuxPath) {
    std::string p(linuxPath);
    if (p.empty() || p[0] != '/') {
        char buf[PATH_MAX];
        std::string cwd = sys::getcwd(buf, sizeof buf) ? buf : "/";
        p = p.empty() ? cwd : (cwd == "/" ? "/" + p : cwd + "/" + p);
    }
    char bestLetter = 0;
    std::size_t bestLen = 0;
    for (char l = 'A'; l <= 'Z'; ++l) {
        std::string root;
        if (!driveRoot(l, root))
            continue;
        std::size_t len = root == "/" ? 0 : root.size();
        // The root must end at a separator: with D at "/mnt/d", "/mnt/d/a" matches but "/mnt/data"
        // does not.
        bool prefix = root == "/" || (p.compare(0, root.size(), root) == 0 &&
                                      (p.size() == root.size() || p[root.size()] == '/'));
        // The longest root wins, so a drive at "/" (length 0) yields to deeper ones; on equal
        // length the earlier letter stays.
        if (prefix && (bestLetter == 0 || len > bestLen)) {
            bestLetter = l;
            bestLen = len;
        }
    }
    std::string rest = bestLetter ? p.substr(bestLen) : p;
    if (!bestLetter)
        bestLetter = 'C';
    // A path equal to the drive's folder leaves nothing, and becomes "D:\" instead of a bare "D:".
    if (rest.empty())
        rest.assign(1, '/');
    for (char& c : rest)
        if (c == '/')
            c = '\\';
    return std::string(1, bestLetter) + ":" + rest;
}

}  // namespace winshim

// ================================================================ 5. simple case folding

namespace winshim::detail {

std::u16string foldSimple(std::u16string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = s[i++];
        // Joins a surrogate pair so that letters above U+FFFF fold too: D801 DC00 is U+10400,
        // which folds to U+10428 and is written back as D801 DC28.
        if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
        char32_t f =
            static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
        if (f >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((f - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((f - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(f);
        }
    }
    return out;
}

}  // namespace winshim::detail
