#pragma once
// File-system entries of the base library.
//
// A btkFSEntry is a path text, in Windows form ("C:\a\b", "rel\x") or Linux
// form ("/tmp/x"); both "\" and "/" separate components. Joining keeps the
// text's own form: a Linux path is joined with "/", any other with "\". The
// text reaches the file system only through the path boundary.

#include "btk/string.h"
#include "btk/time.h"

#include <string>
#include <string_view>
#include <vector>

// The last part of a path: the text after its last separator (all of it when
// it has none; "" when the path ends with one). `separators` is "/\\" for a
// workspace text and "/" for a Linux name, where a backslash belongs to the
// name. The one place a path's last part is cut: btkFSEntry::GetTail skips
// the separators that end the path, then asks it.
std::string_view btkPathTail(std::string_view path, std::string_view separators = "/\\");

class btkFSEntry {
public:
    btkFSEntry() = default;
    btkFSEntry(const char* path) : mPath(path ? path : "") {}
    btkFSEntry(const std::string& path) : mPath(path) {}

    const btkString& GetPath() const { return mPath; }
    const char* c_str() const { return mPath.c_str(); }
    bool IsEmpty() const { return mPath.empty(); }

    // Appends `name` as a new last component (an empty entry becomes `name`).
    btkFSEntry& operator/=(const std::string& name);
    friend btkFSEntry operator/(btkFSEntry a, const std::string& name) { return a /= name; }

    btkFSEntry GetHead() const;      // everything before the last component ("" when none)
    btkString GetTail() const;       // the last component
    btkString GetExtension() const;  // text after the last '.' of the last component ("" when none)
    btkFSEntry DropExtension() const;
    bool IsAbsolute() const;  // "/x", "\x", "C:\x", "\\server\share"
    bool EndsWith(const std::string& suffix) const { return mPath.EndsWith(suffix); }

    bool Exists() const;
    bool IsFile() const;
    bool IsDirectory() const;
    bool IsLinkToDirectory() const;  // a folder, or a link that leads to one
    bool CanRead() const;
    bool CanWrite() const;
    bool Access(int mode) const;  // access(2) modes: 0 exists, 2 write, 4 read

    // Creates the folder; with `withParents` the missing parents too. True
    // when the folder exists afterwards (also when it existed before).
    bool CreateDir(bool withParents = true) const;
    // Erases a file, or a folder with everything in it (links are removed,
    // never followed). True when nothing is left.
    bool Erase() const;
    // Moves to `target`, which must not exist (never overwritten).
    bool Move(const btkFSEntry& target) const;
    // Copies a file's bytes to `target`; with `overwrite` false an existing
    // target is left alone and the answer is false.
    bool Copy(const btkFSEntry& target, bool overwrite = false) const;

    // Per-user application data folder: $APPDATA, else $XDG_CONFIG_HOME, else
    // ~/.config.
    static btkFSEntry GetApplicationDataDir();
    // Temporary folder: $TMPDIR, else /tmp.
    static btkFSEntry GetTmpDir();
    static bool GetCurrentDir(btkFSEntry& out);

    // A new, unique name in the temporary folder made from `stem`, reserved
    // atomically: MakeTempFile creates an empty file (no one else can have
    // it), MakeTempDir creates the folder. False when none could be made.
    static bool MakeTempFile(const char* stem, btkFSEntry& out);
    static bool MakeTempDir(const char* stem, btkFSEntry& out);

    friend bool operator==(const btkFSEntry& a, const btkFSEntry& b) { return a.mPath == b.mPath; }

private:
    btkString mPath;
};

// Existence and modification time of an entry (whole seconds).
class btkFSEntryInfo {
public:
    explicit btkFSEntryInfo(const btkFSEntry& entry);
    bool Exists() const { return mExists; }
    bool IsDirectory() const { return mIsDirectory; }
    btkTime GetModificationTime() const { return mModified; }
    long long GetSize() const { return mSize; }

private:
    bool mExists = false;
    bool mIsDirectory = false;
    btkTime mModified;
    long long mSize = 0;
};

// One level of a folder: the entries whose names match a glob pattern ("*",
// "?", "[...]"; letters match either case: the Windows rule), sorted by name
// (byte order). "." and ".." are never listed.
class btkFSList {
public:
    enum : int { FILES = 1, FOLDERS = 2, ALL = 3 };

    btkFSList() = default;
    btkFSList(const btkFSEntry& folder, const char* pattern = "*", int kinds = ALL);

    bool IsValid() const { return mValid; }  // false when the folder could not be read
    int GetCount() const { return static_cast<int>(mEntries.size()); }
    const btkFSEntry& operator[](int i) const { return mEntries[static_cast<size_t>(i)]; }
    btkString GetName(int i) const { return mEntries[static_cast<size_t>(i)].GetTail(); }
    void Add(const btkFSEntry& e) { mEntries.push_back(e); }

private:
    bool mValid = false;
    std::vector<btkFSEntry> mEntries;
};
