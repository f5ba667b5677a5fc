// btkUnzip: testing, listing and extracting archives through UnZip's
// in-process entry.
//
// Divisions, in order:
//   1. UnZip runs (vector, message function, result codes)
//   2. opening and listing
//   3. testing and extracting
#include "wld/btkzip.h"

#include "btk/stream.h"
#include "unzip/unzip.h"

#include <cstdlib>

namespace {

// The listing of the run in progress on this thread, if it lists.
thread_local btkMemStream* tListing = nullptr;

int keepText(void*, unsigned char* text, unsigned long size, int) {
    if (tListing)
        tListing->Write(reinterpret_cast<const char*>(text), size);
    return 0;
}

int dropText(void*, unsigned char*, unsigned long, int) { return 0; }

// UnZip's results -> our error codes (0: none).
int errorForResult(int result) {
    if (result == 0)
        return 0;
    if (result == 50)
        return btkUnzip::ERR_DISK_FULL;
    if ((result >= 1 && result <= 3) || result == 51)
        return btkUnzip::ERR_ARCHIVE;
    if (result == 11)
        return btkUnzip::ERR_NO_MATCH;
    if (result >= 4 && result <= 8)
        return btkUnzip::ERR_MEMORY;
    return btkUnzip::ERR_OTHER;
}

// A path for UnZip's vector: one that begins with "-" goes as "./path".
std::string pathArg(const btkFSEntry& path) {
    const std::string& text = path.GetPath();
    return !text.empty() && text[0] == '-' ? "./" + text : text;
}

// One line of UnZip's listing: the size, date and time columns, then three
// blanks and the name to the line's end. The name is taken whole: blanks at
// its ends or inside belong to it.
bool entryOfLine(const std::string& line, btkZipEntry& entry) {
    size_t at = line.find_first_not_of(' ');
    for (int column = 0; column < 3 && at != std::string::npos; ++column) {
        size_t end = line.find(' ', at);
        if (column == 0)
            entry.Size = std::atoi(line.substr(at, end - at).c_str());
        at = column < 2 ? line.find_first_not_of(' ', end) : end;
    }
    if (at == std::string::npos || line.compare(at, 3, "   ") != 0 || at + 3 >= line.size())
        return false;
    entry.Name = btkFSEntry(line.substr(at + 3));
    return true;
}

}  // namespace

// ================================================================ 1. runs

btkUnzip::~btkUnzip() = default;

// One UnZip run with `args` after the empty first argument; with `listing`,
// its text goes to the listing of this thread. A non-zero result sets the
// error code.
bool btkUnzip::Run(std::vector<std::string> args, bool listing) {
    args.insert(args.begin(), "");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    UzpInit init{sizeof(UzpInit), listing ? keepText : dropText, nullptr, nullptr, nullptr};
    int result = UzpAltMain(static_cast<int>(args.size()), argv.data(), &init);
    if (int error = errorForResult(result)) {
        SetError(error);
        return false;
    }
    return true;
}

// ================================================================ 2. open, list

bool btkUnzip::Open(const btkFSEntry& archive) {
    if (!archive.Exists()) {
        SetError(ERR_NO_ARCHIVE);
        return false;
    }
    mArchive = archive;
    return true;
}

bool btkUnzip::List(btkClassXArray<btkZipEntry>& out) {
    out.RemoveAll();
    btkMemStream listing;
    listing.Open(btkGetAsciiSerializer());
    tListing = &listing;
    bool ok = Run({"-lqq", pathArg(mArchive)}, true);
    tListing = nullptr;
    if (!ok)
        return false;
    btkString text;
    while (!listing.Read(text).IsFail()) {
        btkZipEntry entry;
        if (!entryOfLine(text, entry))
            continue;  // not an entry line (size, date, time, name)
        out.Add(entry);
    }
    listing.Close();
    return true;
}

// ================================================================ 3. test, extract

bool btkUnzip::Test(const btkFSEntry& entry) {
    return Run({"-tqq", pathArg(mArchive), UzpPattern(entry.GetPath())}, false);
}

bool btkUnzip::TestAll() {
    btkClassXArray<btkZipEntry> entries;
    if (!List(entries))
        return false;
    for (const auto& e : entries)
        if (OnTest(e.Name) != 1 || !Test(e.Name))
            return false;
    return true;
}

bool btkUnzip::Extract(const btkFSEntry& entry, const btkFSEntry& folder) {
    return Run({"-uoqq", pathArg(mArchive), UzpPattern(entry.GetPath()), "-d", pathArg(folder)},
               false);
}

void btkUnzip::ExtractAll(const btkFSEntry& folder, Progress* progress) {
    UzpSetProgress(progress);
    Run({"-uoqq", pathArg(mArchive), "-d", pathArg(folder)}, false);
}

bool btkUnzip::ExtractList(const btkFSList& entries, const btkFSEntry& folder) {
    for (int i = 0; i < entries.GetCount(); ++i)
        if (OnExtract(entries[i], folder) != 1 || !Extract(entries[i], folder))
            return false;
    return true;
}

bool btkUnzip::ExtractEach(const btkFSEntry& folder) {
    btkClassXArray<btkZipEntry> entries;
    if (!List(entries))
        return false;
    bool all = true;
    for (const auto& e : entries)
        if (OnExtract(e.Name, folder) == 1 && !Extract(e.Name, folder))
            all = false;
    return all;
}

int btkUnzip::OnTest(const btkFSEntry&) { return 1; }

int btkUnzip::OnExtract(const btkFSEntry&, const btkFSEntry&) { return 1; }

int btkUnzip::CheckTarget(const btkFSEntry& folder) {
    if (!folder.IsDirectory()) {
        SetError(ERR_NO_TARGET);
        return 0;
    }
    if (!folder.CanWrite()) {
        SetError(ERR_TARGET_LOCKED);
        return 0;
    }
    return 1;
}
