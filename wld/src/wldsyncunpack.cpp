// A zipped content moved into the workspace within a sync-down: its folder
// made as journalled, its archive unpacked into the call's private folder,
// its link members judged where they will stand, and its members moved in
// one by one, each change journalled first (wld/wldeditor.h,
// wld/syncjournal.h rules 5 and 6). The rest of the call's journal is in
// wldsync.cpp.
//
// Divisions, in order:
//   1. the content folder
//   2. judging link members
//   3. the call's private folder and the moves in

#include "wld/wldeditor.h"

#include <coretools/msgids.h>

#include <winshim/linkwalk.h>
#include <winshim/path.h>
#include <winshim/syscall.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// 1. the content folder
// ---------------------------------------------------------------------------

bool mhvxWLDEditorImpl::makeFolderJournalled(
    const std::string& linuxFolder, const xrchandle<CMDBModelOneContent_X12>& modelContent) {
    const std::string root = winshim::toLinuxPath(mAdapter->getCachedPath().str());
    if (root.empty() || linuxFolder.compare(0, root.size(), root) != 0 ||
        (linuxFolder.size() > root.size() && linuxFolder[root.size()] != '/'))
        return false;
    std::string walk = root;
    for (size_t from = root.size() + 1; from < linuxFolder.size();) {
        size_t cut = linuxFolder.find('/', from);
        if (cut == std::string::npos)
            cut = linuxFolder.size();
        const std::string step = linuxFolder.substr(from, cut - from);
        from = cut + 1;
        if (step.empty() || step == ".")
            continue;
        walk.append("/").append(step);
        struct ::stat st;
        if (winshim::sys::lstat(walk.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        if (errno != ENOENT ||
            journalled(mDisk.fetch(walk), modelContent, walk, std::string()).isRefused())
            return false;
        if (winshim::sys::mkdir(walk.c_str(), 0777) != 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// 2. judging link members
// ---------------------------------------------------------------------------

namespace {

// A zipped content's link members judged where they will stand, before
// any moves in: from their places in the content folder, through the links
// standing there and the members moved in over them (a member replaces
// only an older file, as moveMembersIn does), as the kernel resolves a
// path, holding the walk as steps below the content folder. A walk leads
// out when a target is absolute, climbs above the content folder, or runs
// through more links than the kernel follows. Paths are Linux paths.
class ContentLinks : winshim::LinkSteps<ContentLinks> {
    friend class winshim::LinkSteps<ContentLinks>;

public:
    ContentLinks(std::string unpacked, std::string folder)
        : mUnpacked(std::move(unpacked)), mFolder(std::move(folder)) {}

    // True when every link member below `rel` ("": all) stays inside.
    bool stayInside(const std::string& rel = std::string()) {
        std::vector<std::string> names;
        const std::string from = mUnpacked + (rel.empty() ? "" : "/" + rel);
        DIR* dir = winshim::sys::opendir(from.c_str());
        if (!dir)
            return false;
        while (const struct dirent* e = winshim::sys::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        (void)winshim::sys::closedir(dir);
        for (const std::string& name : names) {
            const std::string member = rel.empty() ? name : rel + "/" + name;
            struct ::stat st;
            if (winshim::sys::lstat((mUnpacked + "/" + member).c_str(), &st) != 0)
                return false;
            if (S_ISDIR(st.st_mode) ? !stayInside(member)
                                    : S_ISLNK(st.st_mode) && !memberStaysInside(member))
                return false;
        }
        return true;
    }

private:
    static std::string joined(const std::vector<std::string>& steps) {
        std::string out;
        for (const std::string& s : steps)
            out.append(out.empty() ? "" : "/").append(s);
        return out;
    }

    // The target of the link member at `rel`, judged from where the links
    // above it lead and from the folder its name names.
    bool memberStaysInside(const std::string& rel) {
        std::vector<std::string> parts;
        for (size_t from = 0; from <= rel.size();) {
            const size_t cut = std::min(rel.find('/', from), rel.size());
            parts.push_back(rel.substr(from, cut - from));
            from = cut + 1;
        }
        std::string target;
        if (!readTarget(mUnpacked + "/" + rel, target))
            return false;
        parts.pop_back();
        mLinks = 0;
        std::vector<std::string> at;
        for (const std::string& part : parts)
            if (!step(at, part))
                return false;
        const bool named = at != parts;
        return walk(at, target) && (!named || walk(parts, target));
    }

    static bool readTarget(const std::string& path, std::string& target) {
        char buf[4096];
        const ssize_t n = winshim::sys::readlink(path.c_str(), buf, sizeof buf);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
            return false;  // unreadable: taken as leading out
        target.assign(buf, static_cast<size_t>(n));
        return true;
    }

    // What stands at `rel` once the members moved in: -1 a refusal (a
    // member folder over a file or link, which the move in refuses too),
    // 1 a link (its target), 0 anything else.
    int linkAt(const std::string& rel, std::string& target) const {
        struct ::stat ms, ps;
        const std::string member = mUnpacked + "/" + rel;
        const std::string place = mFolder + "/" + rel;
        const bool isMember = winshim::sys::lstat(member.c_str(), &ms) == 0;
        const bool isPlaced = winshim::sys::lstat(place.c_str(), &ps) == 0;
        if (!isMember && !isPlaced)
            return 0;
        if (isMember && isPlaced && S_ISDIR(ms.st_mode) != S_ISDIR(ps.st_mode))
            return S_ISDIR(ms.st_mode) ? -1 : 0;
        const bool replaced =
            isMember &&
            (!isPlaced || ps.st_mtim.tv_sec < ms.st_mtim.tv_sec ||
             (ps.st_mtim.tv_sec == ms.st_mtim.tv_sec && ps.st_mtim.tv_nsec < ms.st_mtim.tv_nsec));
        const bool link = S_ISLNK(replaced ? ms.st_mode : ps.st_mode);
        if (!link)
            return 0;
        return readTarget(replaced ? member : place, target) ? 1 : -1;
    }

    int linkAtSteps(const std::vector<std::string>& at, std::string& target) const {
        return linkAt(joined(at), target);
    }

    std::string mUnpacked, mFolder;
};

}  // namespace

// ---------------------------------------------------------------------------
// 3. the call's private folder and the moves in
// ---------------------------------------------------------------------------

mhvxWLDEditorImpl::PrivateFolder::PrivateFolder(
    mhvxWLDEditorImpl& editor, const std::string& folder,
    const xrchandle<CMDBModelOneContent_X12>& modelContent)
    : disk(editor.mDisk) {
    // Journalled before it is made, so a recovery removes it when the call
    // dies with it.
    if (!claimFreeName([&] { return folder + "/" + wldUnpackFolderName(); },
                       [&](const std::string& name) {
                           line = editor.journalled(editor.mDisk.fetch(name), modelContent, name,
                                                    std::string());
                           if (line.isRefused())
                               return mhvxNameTry::Failed;
                           if (winshim::sys::mkdir(name.c_str(), 0700) != 0)
                               return errno == EEXIST ? mhvxNameTry::Taken : mhvxNameTry::Failed;
                           path = name;
                           return mhvxNameTry::Claimed;
                       }))
        raiseContentEditorError(msgid::kPackFailed);
}

mhvxWLDEditorImpl::PrivateFolder::~PrivateFolder() {
    if (removeWldPrivateTree(path))
        (void)disk.undone(line.line());
}

xrchandle<xanysequence> mhvxWLDEditorImpl::unpackAndMoveIn(
    const xstring& archive, const xstring& folder, bool wantList,
    xrchandle<CMDBModelOneContent_X12> modelContent) {
    const std::string target = folder.isText() ? winshim::toLinuxPath(folder.str()) : std::string();
    if (!makeFolderJournalled(target, modelContent))
        raiseContentEditorError(msgid::kPackFailed);
    const PrivateFolder unpacked(*this, target, modelContent);
    // Each member's data reaches the disk before its `done` record (rule
    // 5): one syncfs(2) for them all (it measures far faster than an
    // fsync(2) each, bench/wld_bench.cpp), of a descriptor opened before
    // the first member is written, so that it hears of a write-back error
    // of any; where it cannot stand for them, each member is flushed by
    // its `done`.
    mhvxFolderFlush flush(mDisk, unpacked.path);
    const xrchandle<xanysequence> listed = unzipContent(archive, xstring(unpacked.path), wantList);
    // Unzip judged the links in the private folder; they will stand in the
    // content folder, among the links there.
    if (!ContentLinks(unpacked.path, target).stayInside())
        raiseContentEditorError(msgid::kPackFailed);
    const bool flushed = flush.flush();
    moveMembersIn(unpacked.path, target, modelContent, flushed);
    return listed;
}

void mhvxWLDEditorImpl::moveMembersIn(const std::string& from, const std::string& to,
                                      const xrchandle<CMDBModelOneContent_X12>& modelContent,
                                      bool flushed) {
    std::vector<std::string> names;
    if (DIR* dir = winshim::sys::opendir(from.c_str())) {
        while (const struct dirent* e = winshim::sys::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        (void)winshim::sys::closedir(dir);
    } else {
        raiseContentEditorError(msgid::kPackFailed);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string member = from + "/" + name;
        const std::string place = to + "/" + name;
        struct ::stat ms, ps;
        if (winshim::sys::lstat(member.c_str(), &ms) != 0)
            raiseContentEditorError(msgid::kPackFailed);
        const bool standingThere = winshim::sys::lstat(place.c_str(), &ps) == 0;
        if (!standingThere && errno != ENOENT)
            raiseContentEditorError(msgid::kPackFailed);
        if (S_ISDIR(ms.st_mode)) {
            if (!standingThere) {
                if (journalled(mDisk.fetch(place), modelContent, place, std::string()).isRefused())
                    raiseContentEditorError(msgid::kPackFailed);
                if (winshim::sys::mkdir(place.c_str(), 0777) != 0)
                    raiseContentEditorError(msgid::kPackFailed);
            } else if (!S_ISDIR(ps.st_mode)) {
                raiseContentEditorError(msgid::kPackFailed);
            }
            moveMembersIn(member, place, modelContent, flushed);
            continue;
        }
        if (standingThere) {
            if (S_ISDIR(ps.st_mode))
                raiseContentEditorError(msgid::kPackFailed);
            // Unpacking's update rule: only an older file is replaced.
            const bool older =
                ps.st_mtim.tv_sec < ms.st_mtim.tv_sec ||
                (ps.st_mtim.tv_sec == ms.st_mtim.tv_sec && ps.st_mtim.tv_nsec < ms.st_mtim.tv_nsec);
            if (!older)
                continue;
            if (!setAside(xstring(place), modelContent))
                raiseContentEditorError(msgid::kPlaceFailed, xstring(name).wstr());
        }
        // The member as unpacked is recorded, its data flushed, before the
        // rename that publishes it (rule 5): the recovery removes it only
        // while it is so (rule 6).
        const mhvxJournalLine line =
            journalled(mDisk.fetch(place), modelContent, place, std::string());
        if (line.isRefused() || mDisk.done(place, member, flushed).isRefused())
            raiseContentEditorError(msgid::kPackFailed);
        if (winshim::sys::renameat2(AT_FDCWD, member.c_str(), AT_FDCWD, place.c_str(),
                                    RENAME_NOREPLACE) != 0) {
            // Whatever got there first is not the call's.
            (void)mDisk.undone(line.line());
            raiseContentEditorError(msgid::kPackFailed);
        }
    }
}
